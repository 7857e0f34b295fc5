#include "batch/parts.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "batch/retry.h"
#include "common/error.h"
#include "common/filebytes.h"
#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/convertfiles.h"
#include "convert/kinds.h"
#include "discovery/folderscan.h"
#include "discovery/parsecount.h"

namespace vt::batch {

namespace {

// A list of paths larger than this is not a list of parts.
constexpr ULONGLONG kMostListBytes = 64ULL * 1024 * 1024;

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
    const FileBytes read = ReadFileBytes(FullPath(listFile), kMostListBytes);
    if (read.tooLarge) throw UsageError{L"the list file is too large to be a list of parts: " + listFile};
    if (!read.ok()) throw unreadable(read.error);

    std::string_view utf8(read.bytes);
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    std::optional<std::wstring> text = FromStrictUtf8(utf8);
    if (!text) throw UsageError{L"the list file is not UTF-8 text: " + listFile};
    return std::move(*text);
}

// The part of the batch at `path` (whole): shown relative to `folder` (which ends with a
// backslash) when inside it, else whole. With `inside`, a part outside the folder is refused,
// `where` naming its place: it has no place under --out.
Part PartAt(const std::wstring& path, const std::wstring& folder, bool inside, const std::wstring& where) {
    if (StartsWithIgnoringCase(path, folder)) return {path, path.substr(folder.size())};
    if (inside) throw UsageError{where + L"outside the folder, so it has no place under --out: " + path};
    return {path, path};
}

// Whether `path` is a document of one of `kinds`.
bool OfKinds(const std::wstring& path, const std::vector<DocumentKind>& kinds) {
    const std::optional<DocumentKind> kind = KindOfPath(path);
    return kind && std::find(kinds.begin(), kinds.end(), *kind) != kinds.end();
}

// The parts that the list file names, one path a line; `folder` ends with a backslash. Each must be
// a document of one of `kinds`.
std::vector<Part> ReadList(const std::wstring& listFile, const std::wstring& folder, bool inside,
                           const std::vector<DocumentKind>& kinds) {
    const std::wstring text = ListText(listFile);
    std::vector<Part> parts;
    size_t lineNumber = 0;
    FieldReader lines(text, L"\n");
    for (std::wstring entry; lines.Next(entry);) {
        ++lineNumber;
        if (!entry.empty() && entry.back() == L'\r') entry.pop_back();
        if (entry.find_first_not_of(L" \t") == std::wstring::npos) continue;
        const std::wstring where = L"line " + std::to_wstring(lineNumber) + L" of " + listFile + L": ";
        // No path holds a quote, nor any of these; the file calls would take them for wildcards.
        if (entry.find_first_of(L"\"*?<>|") != std::wstring::npos)
            throw UsageError{where + L"no file name holds \", *, ?, <, > or |: " + entry};
        const std::wstring path = FullPath(IsRelativePath(entry) ? folder + entry : entry);
        const std::wstring suffixes = KindSuffixes(kinds);
        if (!OfKinds(path, kinds)) throw UsageError{where + L"not a " + suffixes + L" file: " + entry};
        const auto attributes = AttributesOf(path);
        if (!attributes) throw UsageError{where + L"no such file: " + entry};
        if (IsFolder(*attributes)) throw UsageError{where + L"a folder, not a " + suffixes + L" file: " + entry};
        parts.push_back(PartAt(path, folder, inside, where));
    }
    return parts;
}

// The parts that the --retry log records as failed or not run, of those that are documents of
// `kinds`; each must still be a file.
std::vector<Part> RetryParts(const std::wstring& log, const std::wstring& folder, bool inside,
                             const std::vector<DocumentKind>& kinds) {
    std::vector<Part> parts;
    for (const LoggedPart& logged : PartsToRetryIn(log)) {
        if (!OfKinds(logged.path, kinds)) continue;
        const std::wstring where = L"line " + std::to_wstring(logged.line) + L" of " + log + L": ";
        const auto attributes = AttributesOf(logged.path);
        if (!attributes || IsFolder(*attributes))
            throw UsageError{where + L"the part no longer exists: " + logged.path};
        parts.push_back(PartAt(logged.path, folder, inside, where));
    }
    if (parts.empty())
        throw NothingToDo{L"nothing to retry: " + log + L" records no " + KindSuffixes(kinds) +
                          L" file as failed or not-run"};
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

std::wstring OutputFolder(const std::wstring& given) {
    std::wstring folder = FullPath(given);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    if (const auto attributes = AttributesOf(folder); attributes && !IsFolder(*attributes))
        throw UsageError{L"--out names a file, not a folder: " + given};
    std::wstring failed;
    if (const DWORD error = MakeFolders(folder, failed); error != ERROR_SUCCESS)
        throw UsageError{L"the --out folder cannot be created: " + given + L": " + SystemMessage(error)};
    return WithTrailingSeparator(folder);
}

std::uint32_t ShardHash(std::wstring_view key) {
    std::uint32_t hash = 2166136261u;
    for (const wchar_t unit : key) {
        for (const unsigned byte : {static_cast<unsigned>(unit) & 0xFFu, (static_cast<unsigned>(unit) >> 8) & 0xFFu}) {
            hash ^= byte;
            hash *= 16777619u;
        }
    }
    return hash;
}

std::wstring ShardKey(const Part& part) {
    std::wstring key = part.shown;
    if (key.empty()) return key;
    const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, part.shown.c_str(),
                                     static_cast<int>(part.shown.size()), key.data(), static_cast<int>(key.size()),
                                     nullptr, nullptr, 0);
    if (size <= 0) {
        for (wchar_t& c : key) c = AsciiLower(c);
    } else {
        key.resize(static_cast<size_t>(size));
    }
    return key;
}

std::int32_t ShardOf(const Part& part, std::int32_t shards) {
    return static_cast<std::int32_t>(ShardHash(ShardKey(part)) % static_cast<std::uint32_t>(shards));
}

std::vector<Part> GatherParts(const Options& options) {
    const std::wstring folder = BatchFolder(options.folder);
    const bool inside = !options.outFolder.empty();
    std::wstring out;
    if (inside) {
        // Checked, not yet made: a usage error found later leaves no folder behind.
        out = WithTrailingSeparator(FullPath(options.outFolder));
        if (const auto attributes = AttributesOf(out.substr(0, out.size() - 1)); attributes && !IsFolder(*attributes))
            throw UsageError{L"--out names a file, not a folder: " + options.outFolder};
    }
    // A scan of a shard reads the whole tree, and the shard is a part of it.
    const std::int32_t shards = std::max<std::int32_t>(options.shards, 1);
    const size_t most = static_cast<size_t>(kMaxListedFiles) * static_cast<size_t>(shards);
    std::vector<Part> parts;
    if (!options.retryLog.empty()) {
        parts = RetryParts(options.retryLog, folder, inside, options.kinds);
    } else if (!options.listFile.empty()) {
        parts = ReadList(options.listFile, folder, inside, options.kinds);
    } else {
        std::vector<std::wstring> patterns;
        for (const DocumentKind kind : options.kinds)
            patterns.push_back(L"*." + std::wstring(KindInfo(kind).extension));
        try {
            parts = ListDocuments(folder, patterns, options.recursive, most, out);
        } catch (const Failure& failure) {
            throw UsageError{failure.description};
        }
    }
    if (options.shards > 0) {
        std::erase_if(parts, [&](const Part& part) { return ShardOf(part, options.shards) != options.shard - 1; });
    }
    if (parts.size() > static_cast<size_t>(kMaxListedFiles))
        throw UsageError{L"more than " + std::to_wstring(kMaxListedFiles) +
                         L" part files: one run takes at most that many; split them with --list or --shard"};
    return parts;
}

}  // namespace vt::batch
