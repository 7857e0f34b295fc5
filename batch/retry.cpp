#include "batch/retry.h"

#include <windows.h>

#include <optional>
#include <set>
#include <string_view>

#include "batch/options.h"
#include "common/error.h"
#include "common/filebytes.h"
#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/csvlog.h"

namespace vt::batch {

namespace {

// A log larger than this is no log of a run: 32767 parts of six outputs, each line well under 4 KiB.
constexpr ULONGLONG kMostLogBytes = 1024ULL * 1024 * 1024;

constexpr char kBom[] = "\xEF\xBB\xBF";

// The record of an RFC 4180 text that starts at `at`, its fields unquoted; `at` then points past
// its CRLF, and `lines` counts the line ends read. Nothing when the text there is not a record.
std::optional<std::vector<std::string>> ReadRecord(std::string_view text, size_t& at, size_t& lines) {
    std::vector<std::string> fields(1);
    // Once `closed` is set, only a comma or CRLF may follow: "a"b is refused.
    bool quoted = false, closed = false;
    while (at < text.size()) {
        const char c = text[at++];
        if (quoted) {
            if (c != '"') {
                if (c == '\n') ++lines;
                // Commas and line breaks inside quotes are data. Only the LF is counted, so a
                // quoted CRLF adds one line.
                fields.back() += c;
            } else if (at < text.size() && text[at] == '"') {
                // A doubled quote stands for one: "a""b" gives a"b.
                fields.back() += '"';
                ++at;
            } else {
                quoted = false;
                closed = true;
            }
            continue;
        }
        if (c == ',') {
            fields.emplace_back();
            closed = false;
        } else if (c == '\r' && at < text.size() && text[at] == '\n') {
            ++at;
            ++lines;
            return fields;
        } else if (c == '"' && fields.back().empty() && !closed) {
            quoted = true;
        } else if (c == '"' || c == '\r' || c == '\n' || closed) {
            return std::nullopt;
        } else {
            fields.back() += c;
        }
    }
    return std::nullopt;  // a record that does not end with CRLF, or a quote not closed
}

}  // namespace

std::vector<LoggedPart> PartsToRetry(const std::string& text, const std::wstring& logName) {
    const std::string_view all(text);
    const std::string header = std::string(kBom) + kCsvLogHeader + "\r\n";
    if (!all.starts_with(header))
        throw UsageError{L"not a log of vortaline-batch (its first line is not \"" + FromUtf8(kCsvLogHeader) +
                         L"\" after a UTF-8 byte-order mark): " + logName};
    std::vector<LoggedPart> parts;
    std::set<std::wstring> seen;
    size_t at = header.size(), lines = 1;
    while (at < all.size()) {
        const size_t line = lines + 1;
        const auto record = ReadRecord(all, at, lines);
        const std::wstring where = L"line " + std::to_wstring(line) + L" of " + logName + L": ";
        // A blank line parses as one empty field, so it is refused here too.
        if (!record || record->size() != 5) throw UsageError{where + L"not a line of a vortaline-batch log"};
        const std::string& result = (*record)[2];
        if (result != "converted" && result != "failed" && result != "skipped" && result != "not-run")
            throw UsageError{where + L"not a result of a vortaline-batch log: " + FromUtf8(result)};
        // Converted and skipped records leave before the path check, so their paths are not
        // validated.
        if (result != "failed" && result != "not-run") continue;
        const std::optional<std::wstring> path = FromStrictUtf8((*record)[0]);
        if (!path || !IsWholePath(*path))
            throw UsageError{where + L"not the whole path of a part: " + FromUtf8((*record)[0])};
        // The key serves only to compare; the path is kept as first logged, with that record's
        // line.
        if (seen.insert(CaseKey(*path)).second) parts.push_back({*path, line});
    }
    return parts;
}

std::vector<LoggedPart> PartsToRetryIn(const std::wstring& log) {
    const auto unreadable = [&](DWORD error) {
        return UsageError{L"the --retry log cannot be read: " + log + L": " + SystemMessage(error)};
    };
    const FileBytes read = ReadFileBytes(FullPath(log), kMostLogBytes);
    if (read.tooLarge) throw UsageError{L"the --retry log is too large to be a log: " + log};
    if (!read.ok()) throw unreadable(read.error);
    return PartsToRetry(read.bytes, log);
}

}  // namespace vt::batch
