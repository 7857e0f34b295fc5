#include "discovery/folderscan.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "discovery/parsecount.h"

namespace vt {

namespace {

constexpr DWORD kNotListed = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// For a pattern of '*' and then plain text ("*.par"), that text: a name ending with it matches.
// None for a pattern with more wildcards, several parts or spaces, which only PathMatchSpecW reads.
std::optional<std::wstring_view> PlainSuffix(const std::wstring& pattern) {
    if (pattern.empty() || pattern.front() != L'*') return std::nullopt;
    const std::wstring_view rest = std::wstring_view(pattern).substr(1);
    if (rest.find_first_of(L"*?; ") != std::wstring_view::npos) return std::nullopt;
    return rest;
}

// Whether `name` ends with `suffix`, each character the same or the same ASCII letter in the
// other case. Whatever else PathMatchSpecW folds, it folds those, so a true here is its answer too.
bool EndsWithIgnoringAsciiCase(std::wstring_view name, std::wstring_view suffix) {
    if (name.size() < suffix.size()) return false;
    const std::wstring_view tail = name.substr(name.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (AsciiUpper(tail[i]) != AsciiUpper(suffix[i])) return false;
    return true;
}

// The enumeration also matches the pattern against 8.3 short names, so "*.par" finds
// "gear.part" through "GEAR~1.PAR"; only a long name that matches itself is a part file.
// The plain suffix test settles the usual name at a fraction of PathMatchSpecW's cost;
// PathMatchSpecW decides the rest.
bool Listed(DWORD attributes, std::wstring_view name, const std::wstring& pattern,
            const std::optional<std::wstring_view>& suffix) {
    if ((attributes & kNotListed) != 0) return false;
    if (suffix && EndsWithIgnoringAsciiCase(name, *suffix)) return true;
    return ::PathMatchSpecW(std::wstring(name).c_str(), pattern.c_str()) != FALSE;
}

// ListFiles for a pattern of '*' and plain text, reading the folder's entries many to a call:
// under Wine that takes about a tenth less time than FindFirstFileW and FindNextFileW, one name
// a call. It looks at every entry, not only those the pattern picks, and lists those whose long
// name passes Listed: the names the enumeration lists, in its order, since the folder gives its
// entries to both in one order and the enumeration keeps each entry whose long name matches.
// False, with `joined` untouched, when the folder cannot be read this way; the enumeration then
// lists it, and says why when it cannot either.
bool ReadFolderListing(const std::wstring& folder, const std::wstring& pattern, std::wstring_view suffix,
                       const std::wstring& delimiter, std::wstring& joined) {
    const UniqueFile directory(::CreateFileW(FileCallPath(folder).c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory) return false;
    // 64 KiB at a time, aligned for the entries' 64-bit fields.
    std::vector<std::uint64_t> block(8192);
    const auto blockBytes = static_cast<DWORD>(block.size() * sizeof(std::uint64_t));
    std::wstring listed;
    FILE_INFO_BY_HANDLE_CLASS request = FileFullDirectoryRestartInfo;
    while (::GetFileInformationByHandleEx(directory.get(), request, block.data(), blockBytes)) {
        request = FileFullDirectoryInfo;
        const auto* at = reinterpret_cast<const unsigned char*>(block.data());
        for (;;) {
            const auto* entry = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
            const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (Listed(entry->FileAttributes, name, pattern, suffix)) {
                listed += name;
                listed += delimiter;
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    if (::GetLastError() != ERROR_NO_MORE_FILES) return false;
    joined = std::move(listed);
    return true;
}

// ListFiles by FindFirstFileW and FindNextFileW: appends the listed names to `joined`, each
// followed by `delimiter`; throws Failure when the enumeration fails.
void ListByEnumeration(const std::wstring& folder, const std::wstring& pattern,
                       const std::optional<std::wstring_view>& suffix, const std::wstring& delimiter,
                       std::wstring& joined) {
    // The folder text stays as the user sees it; only the search may take the long form.
    const std::wstring search = FileCallPath(folder + pattern);

    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW(search.c_str(), &found));
    if (!find) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
        throw Win32Failure(error, L"Parsecount:ListFiles");
    }
    do {
        if (!Listed(found.dwFileAttributes, found.cFileName, pattern, suffix)) continue;
        joined += found.cFileName;
        joined += delimiter;
    } while (::FindNextFileW(find.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw Win32Failure(error, L"Parsecount:ListFiles");
}

}  // namespace

std::wstring ListFiles(std::wstring& folder, const std::wstring& pattern, const std::wstring& delimiter) {
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    const std::optional<std::wstring_view> suffix = PlainSuffix(pattern);
    std::wstring joined;
    if (!suffix || !ReadFolderListing(folder, pattern, *suffix, delimiter, joined)) {
        joined.clear();
        ListByEnumeration(folder, pattern, suffix, delimiter, joined);
    }
    if (joined.size() < 2) return std::wstring();
    joined.pop_back();
    return joined;
}

std::vector<std::wstring> ListFolders(const std::wstring& folder) {
    constexpr DWORD kNotEntered = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
    std::vector<std::wstring> folders;
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW(FileCallPath(folder + L"*").c_str(), &found));
    if (!find) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return folders;
        throw Win32Failure(error, L"Parsecount:ListFolders");
    }
    do {
        const std::wstring_view name(found.cFileName);
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (found.dwFileAttributes & kNotEntered) != 0 ||
            name == L"." || name == L"..")
            continue;
        folders.emplace_back(name);
    } while (::FindNextFileW(find.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw Win32Failure(error, L"Parsecount:ListFolders");
    return folders;
}

std::vector<Part> ListParts(const std::wstring& folder, bool recursive, std::size_t most,
                            const std::wstring& notEntered) {
    const std::wstring top = WithTrailingSeparator(folder);
    const std::wstring skipped = WithTrailingSeparator(notEntered);
    std::vector<Part> parts;
    std::vector<std::wstring> pending{L""};  // prefixes below `top`, the next one last
    while (!pending.empty() && parts.size() <= most) {
        const std::wstring prefix = std::move(pending.back());
        pending.pop_back();
        std::wstring here = top + prefix;
        std::wstring listed;
        std::vector<std::wstring> subfolders;
        try {
            listed = ListFiles(here, kPartFilePattern, kScanDelimiter);
            if (recursive) subfolders = ListFolders(here);
        } catch (Failure& failure) {
            failure.description = L"the folder cannot be searched: " + here + L": " + failure.description;
            throw;
        }
        if (!listed.empty()) {
            FieldReader reader(listed, kScanDelimiter);
            for (std::wstring name; reader.Next(name);) parts.push_back({here + name, prefix + name});
        }
        // Pushed last first, so that the first subfolder is the next one taken.
        for (auto subfolder = subfolders.rbegin(); subfolder != subfolders.rend(); ++subfolder) {
            std::wstring below = prefix + *subfolder + L"\\";
            if (!skipped.empty() && EqualIgnoringCase(top + below, skipped)) continue;
            pending.push_back(std::move(below));
        }
    }
    return parts;
}

}  // namespace vt
