#include "batch/parts.h"

#include <windows.h>

#include <optional>
#include <string_view>

#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/convertfiles.h"
#include "discovery/folderscan.h"

namespace vt::batch {

namespace {

// The suffix of a part file's name, as the scan's pattern takes it.
constexpr wchar_t kPartSuffix[] = L".par";
// A list of paths larger than this is not a list of parts.
constexpr LONGLONG kMostListBytes = 64LL * 1024 * 1024;

std::optional<WIN32_FILE_ATTRIBUTE_DATA> AttributesOf(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(FileCallPath(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    return data;
}

bool IsFolder(const WIN32_FILE_ATTRIBUTE_DATA& data) { return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }

// The text of the list file: UTF-8, with or without a byte-order mark.
std::wstring ListText(const std::wstring& listFile) {
    const auto unreadable = [&](DWORD error) {
        return UsageError{L"the list file cannot be read: " + listFile + L": " + SystemMessage(error)};
    };
    UniqueFile file(::CreateFileW(FileCallPath(FullPath(listFile)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) throw unreadable(::GetLastError());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) throw unreadable(::GetLastError());
    if (size.QuadPart > kMostListBytes)
        throw UsageError{L"the list file is too large to be a list of parts: " + listFile};
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!bytes.empty() && (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size()))
        throw unreadable(::GetLastError());

    std::string_view utf8(bytes);
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    std::optional<std::wstring> text = FromStrictUtf8(utf8);
    if (!text) throw UsageError{L"the list file is not UTF-8 text: " + listFile};
    return std::move(*text);
}

// The parts that the list file names, one path a line; `folder` ends with a backslash.
std::vector<Part> ReadList(const std::wstring& listFile, const std::wstring& folder) {
    const std::wstring text = ListText(listFile);
    std::vector<Part> parts;
    size_t lineNumber = 0;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring entry = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!entry.empty() && entry.back() == L'\r') entry.pop_back();
        if (entry.find_first_not_of(L" \t") == std::wstring::npos) continue;
        const std::wstring where = L"line " + std::to_wstring(lineNumber) + L" of " + listFile + L": ";
        const std::wstring path = FullPath(IsRelativePath(entry) ? folder + entry : entry);
        if (!EndsWithIgnoringCase(path, kPartSuffix)) throw UsageError{where + L"not a .par file: " + entry};
        const auto attributes = AttributesOf(path);
        if (!attributes) throw UsageError{where + L"no such part file: " + entry};
        if (IsFolder(*attributes)) throw UsageError{where + L"a folder, not a .par file: " + entry};
        parts.push_back({path, StartsWithIgnoringCase(path, folder) ? path.substr(folder.size()) : path});
    }
    return parts;
}

// The folder of the batch, whole and ending with a backslash. Throws UsageError when it is not
// a folder that can be opened.
std::wstring BatchFolder(const std::wstring& given) {
    // No path holds a quote: this one comes from a command line such as "D:\Parts\" --format stp,
    // where the backslash before the closing quote made the quote part of the argument.
    if (given.find(L'"') != std::wstring::npos)
        throw UsageError{L"the folder holds a quote: " + given +
                         L" (write a folder in quotes without its final backslash: \"D:\\Parts\")"};
    const std::wstring folder = FullPath(given);
    const auto attributes = AttributesOf(folder);
    if (!attributes) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
            error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME)
            throw UsageError{L"the folder does not exist: " + given};
        throw UsageError{L"the folder cannot be opened: " + given + L": " + SystemMessage(error)};
    }
    if (!IsFolder(*attributes)) throw UsageError{L"not a folder: " + given};
    return WithTrailingSeparator(folder);
}

}  // namespace

std::vector<Part> GatherParts(const Options& options) {
    const std::wstring folder = BatchFolder(options.folder);
    std::vector<Part> parts;
    if (options.listFile.empty()) {
        try {
            parts = ListParts(folder, options.recursive, static_cast<size_t>(kMaxListedFiles));
        } catch (const Failure& failure) {
            throw UsageError{failure.description};
        }
    } else {
        parts = ReadList(options.listFile, folder);
    }
    if (parts.size() > static_cast<size_t>(kMaxListedFiles))
        throw UsageError{L"more than " + std::to_wstring(kMaxListedFiles) +
                         L" part files: one run takes at most that many; split them with --list"};
    return parts;
}

}  // namespace vt::batch
