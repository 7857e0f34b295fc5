/*
 * Reads a whole file in one call, checking its size against the caller's limit before any memory
 * is taken for it.
 */
#include "common/filebytes.h"

#include "common/path.h"
#include "common/raii.h"

namespace vt {

FileBytes ReadFileBytes(const std::wstring& path, ULONGLONG mostBytes) {
    FileBytes read;
    const UniqueFile file(::CreateFileW(FileCallPath(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        read.error = ::GetLastError();
        return read;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        read.error = ::GetLastError();
        return read;
    }
    if (static_cast<ULONGLONG>(size.QuadPart) > mostBytes) {
        read.tooLarge = true;
        return read;
    }
    read.bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    // An empty file is a success with no bytes, and needs no read.
    if (read.bytes.empty()) return read;
    if (!::ReadFile(file.get(), read.bytes.data(), static_cast<DWORD>(read.bytes.size()), &got, nullptr))
        read.error = ::GetLastError();
    else if (got != read.bytes.size())
        read.error = ERROR_HANDLE_EOF;  // the file shrank meanwhile
    // A failed or short read hands back the error alone, with none of the bytes that did arrive.
    if (read.error != ERROR_SUCCESS) read.bytes.clear();
    return read;
}

}  // namespace vt
