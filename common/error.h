// A failure as the tool reports it: a number, a description and where it came from.
#pragma once

#include <windows.h>

#include <exception>
#include <new>
#include <string>

namespace vt {

struct Failure {
    long number = 0;
    std::wstring description;
    std::wstring source;
};

// The error numbers that the tool's own procedures raise; a Win32 failure carries the system's code.
inline constexpr long kInvalidArgument = 5;  // "Invalid procedure call or argument"
inline constexpr long kOutOfMemory = 7;      // "Out of memory"

// A code as the tool's texts write it: 0x and eight upper-case hex digits.
inline std::wstring HexCode(DWORD code) {
    wchar_t text[16];
    ::wsprintfW(text, L"0x%08X", static_cast<unsigned>(code));
    return text;
}

// The system's text for a Win32 error or HRESULT, without the trailing line break.
inline std::wstring SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (n != 0 && text != nullptr) {
        result.assign(text, n);
        while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r' || result.back() == L' '))
            result.pop_back();
    }
    if (text != nullptr) ::LocalFree(text);
    if (result.empty()) result = L"Error " + HexCode(code);
    return result;
}

// A Failure for the Win32 error `code`, raised from `source`.
inline Failure Win32Failure(DWORD code, const std::wstring& source) {
    return Failure{static_cast<long>(code), SystemMessage(code), source};
}

// What an exception says, for a message box: a Failure's description, number and source; the
// text of a standard exception; or that something unexpected happened.
inline std::wstring DescribeException(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.description + L" (error " + std::to_wstring(failure.number) + L" in " + failure.source + L")";
    } catch (const std::bad_alloc&) {
        return L"There is not enough memory.";
    } catch (const std::exception& other) {
        const std::string what = other.what();
        return L"An internal error occurred: " + std::wstring(what.begin(), what.end());
    } catch (...) {
    }
    return L"An unexpected internal error occurred.";
}

}  // namespace vt
