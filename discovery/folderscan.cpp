#include "discovery/folderscan.h"

#include <windows.h>
#include <shlwapi.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// The patterns of one listing, each with its plain suffix when it has one.
struct Patterns {
    std::vector<std::wstring> patterns;
    std::vector<std::optional<std::wstring_view>> suffixes;  // of each pattern
    bool allPlain = true;                                    // every pattern has a plain suffix

    explicit Patterns(std::vector<std::wstring> given) : patterns(std::move(given)) {
        for (const std::wstring& pattern : patterns) {
            suffixes.push_back(PlainSuffix(pattern));
            allPlain = allPlain && suffixes.back().has_value();
        }
    }
};

// The enumeration also matches the pattern against 8.3 short names, so "*.par" finds
// "gear.part" through "GEAR~1.PAR"; only a long name that matches itself is a part file.
// The plain suffix test settles the usual name at a fraction of PathMatchSpecW's cost;
// PathMatchSpecW decides the rest. A name is listed when it matches any of the patterns.
bool Listed(DWORD attributes, std::wstring_view name, const Patterns& patterns) {
    if ((attributes & kNotListed) != 0) return false;
    for (const std::optional<std::wstring_view>& suffix : patterns.suffixes)
        if (suffix && EndsWithIgnoringAsciiCase(name, *suffix)) return true;
    const std::wstring text(name);
    for (const std::wstring& pattern : patterns.patterns)
        if (::PathMatchSpecW(text.c_str(), pattern.c_str()) != FALSE) return true;
    return false;
}

// ListFiles for patterns of '*' and plain text, reading the folder's entries many to a call:
// under Wine that takes about a tenth less time than FindFirstFileW and FindNextFileW, one name
// a call. It looks at every entry, not only those the patterns pick, and lists those whose long
// name passes Listed: the names the enumeration lists, in its order, since the folder gives its
// entries to both in one order and the enumeration keeps each entry whose long name matches.
// One reading of the folder serves every pattern. False, with `joined` untouched, when the folder
// cannot be read this way; the enumeration then lists it, and says why when it cannot either.
bool ReadFolderListing(const std::wstring& folder, const Patterns& patterns, const std::wstring& delimiter,
                       std::wstring& joined) {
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
            if (Listed(entry->FileAttributes, name, patterns)) {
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
// followed by `delimiter`; throws Failure when the enumeration fails. One pattern is the search's
// own; several are matched against every name of one search of the whole folder.
void ListByEnumeration(const std::wstring& folder, const Patterns& patterns, const std::wstring& delimiter,
                       std::wstring& joined) {
    // The folder text stays as the user sees it; only the search may take the long form.
    const std::wstring search = FileCallPath(folder + (patterns.patterns.size() == 1 ? patterns.patterns[0] : L"*"));

    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW(search.c_str(), &found));
    if (!find) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return;
        throw Win32Failure(error, L"Parsecount:ListFiles");
    }
    do {
        if (!Listed(found.dwFileAttributes, found.cFileName, patterns)) continue;
        joined += found.cFileName;
        joined += delimiter;
    } while (::FindNextFileW(find.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw Win32Failure(error, L"Parsecount:ListFiles");
}

// ListFiles of `patterns`.
std::wstring ListMatching(std::wstring& folder, const Patterns& patterns, const std::wstring& delimiter) {
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    std::wstring joined;
    if (!patterns.allPlain || !ReadFolderListing(folder, patterns, delimiter, joined)) {
        joined.clear();
        ListByEnumeration(folder, patterns, delimiter, joined);
    }
    if (joined.size() < 2) return std::wstring();
    joined.pop_back();
    return joined;
}

}  // namespace

std::wstring ListFiles(std::wstring& folder, const std::wstring& pattern, const std::wstring& delimiter) {
    return ListMatching(folder, Patterns({pattern}), delimiter);
}

std::wstring ListFiles(std::wstring& folder, const std::vector<std::wstring>& patterns, const std::wstring& delimiter) {
    return ListMatching(folder, Patterns(patterns), delimiter);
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
    return ListDocuments(folder, {kPartFilePattern}, recursive, most, notEntered);
}

std::vector<Part> ListDocuments(const std::wstring& folder, const std::vector<std::wstring>& patterns, bool recursive,
                                std::size_t most, const std::wstring& notEntered) {
    const Patterns matched(patterns);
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
            listed = ListMatching(here, matched, kScanDelimiter);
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
