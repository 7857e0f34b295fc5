#include "common/error.h"

#include <new>

#include "common/raii.h"
#include "common/text.h"

namespace vt {

std::wstring SystemMessage(DWORD code) {
    UniqueLocalText text;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument receives the address of the text.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(text.put()), 0, nullptr);
    std::wstring result;
    if (n != 0 && text) {
        result.assign(text.get(), n);
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    if (result.empty()) result = L"Error " + HexCode(code);
    return result;
}

std::wstring DescribeException(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.description + L" (error " + std::to_wstring(failure.number) + L" in " + failure.source + L")";
    } catch (const std::bad_alloc&) {
        return L"There is not enough memory.";
    } catch (const std::exception& other) {
        // what() is taken as UTF-8, so a path in another script reads as it was written.
        return L"An internal error occurred: " + FromUtf8(other.what());
    } catch (...) {
    }
    return L"An unexpected internal error occurred.";
}

}  // namespace vt
