/*
 * Answers some path questions from the text alone and others by asking the system. FolderExists
 * and MakeFolders send their paths through FileCallPath, so a whole path may reach MAX_PATH
 * characters or more. Both count a file standing at the path as no folder.
 */
#include "common/path.h"

#include <windows.h>

#include <string_view>

namespace vt {

std::wstring FullPath(const std::wstring& path) {
    for (DWORD size = MAX_PATH;;) {
        std::wstring full(size, L'\0');
        const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
        if (length == 0) return path;
        // On success the length leaves out the terminating null and is below size; otherwise it is
        // the size needed, null included, which the next round allocates.
        if (length < size) {
            full.resize(length);
            return full;
        }
        size = length;
    }
}

bool IsRelativePath(const std::wstring& path) {
    if (path.empty()) return true;
    if (path[0] == L'\\' || path[0] == L'/') return false;
    // A drive without a root, such as "C:part", also counts as not relative.
    return !(path.size() >= 2 && path[1] == L':');
}

bool IsWholePath(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') || path.starts_with(L"\\\\");
}

std::wstring LastPartOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring WithTrailingSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

bool FolderExists(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(FileCallPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

unsigned long MakeFolders(const std::wstring& folder, std::wstring& failed) {
    const DWORD attributes = ::GetFileAttributesW(FileCallPath(folder).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_SUCCESS;
        failed = folder;
        return ERROR_DIRECTORY;
    }
    // A drive ("D:") that is not there cannot be made.
    const size_t parent = folder.find_last_of(L"\\/");
    // The recursion ends here; testing for npos first keeps back() from an empty folder.
    if (parent == std::wstring::npos || folder.back() == L':') {
        failed = folder;
        return ERROR_INVALID_DRIVE;
    }
    // With only "D:" present, "D:\a\b" recurses down to "D:", then makes "D:\a" and lastly
    // "D:\a\b".
    if (const DWORD outer = MakeFolders(folder.substr(0, parent), failed); outer != ERROR_SUCCESS) return outer;
    if (::CreateDirectoryW(FileCallPath(folder).c_str(), nullptr)) return ERROR_SUCCESS;
    const DWORD error = ::GetLastError();
    // Made meanwhile, by another process that writes there too.
    if (error == ERROR_ALREADY_EXISTS && FolderExists(folder)) return ERROR_SUCCESS;
    failed = folder;
    return error;
}

std::wstring FileCallPath(const std::wstring& path) {
    if (path.size() < MAX_PATH) return path;
    const std::wstring_view text(path);
    if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return path;
    if (text.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + path.substr(2);
    // The system does not turn slashes into backslashes after \\?\, so a long "C:/..." path goes
    // back unchanged.
    const bool drive = text.size() >= 3 && text[1] == L':' && text[2] == L'\\';
    return drive ? L"\\\\?\\" + path : path;
}

}  // namespace vt
