// The CSV log of a run: one line per output, as each one ends. The console program writes it
// when asked (--log), and the window writes one of every run it reports.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"
#include "convert/convertfiles.h"

namespace vt {

// The log's first line, after the byte-order mark, without its line end.
inline constexpr char kCsvLogHeader[] = "part,output,result,reason,seconds";

// How the log's result column names each end: converted, failed, skipped or not-run.
const wchar_t* LoggedResult(FileEnd how);

// A file's time in the log's seconds column: whole seconds, a dot and one decimal ("3.2").
std::wstring LoggedSeconds(std::chrono::steady_clock::duration elapsed);

// One line of the log: an output of a file and how it ended.
struct LogRow {
    std::wstring part;    // the file's full path
    std::wstring output;  // its output's full path
    FileEnd how = FileEnd::NotRun;
    std::wstring reason;   // as the run gave it, for an output that failed or was not run
    std::wstring seconds;  // the file's time, for an output that was tried (converted or failed)
};

// The line of `output` of the file at `part`, whose turn took `fileTime` (nothing when it had none).
LogRow LogRowOf(const std::wstring& part, const OutputResult& output,
                const std::optional<std::chrono::steady_clock::duration>& fileTime);

// `text` as one field of a CSV line: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::wstring CsvField(const std::wstring& text);

// The CSV log: UTF-8 with a byte-order mark and a header line, one line per part, each written
// to the file as soon as it is known, so that a batch that ends early leaves a readable log.
class CsvLog {
public:
    // Whether a file that is there already is replaced, or makes the log fail (ERROR_FILE_EXISTS).
    enum class Existing { Replace, Fail };

    // Creates the file, or replaces it. Throws a Failure, whose number is the system's error and
    // whose description says why in one line that names the file, when it cannot be created.
    explicit CsvLog(const std::wstring& path, Existing existing = Existing::Replace);

    // One output's line; `result` is one of LoggedResult's words.
    void Row(const std::wstring& part, const std::wstring& output, const wchar_t* result, const std::wstring& reason,
             const std::wstring& seconds);
    void Row(const std::wstring& part, const std::wstring& output, FileEnd how, const std::wstring& reason,
             const std::wstring& seconds) {
        Row(part, output, LoggedResult(how), reason, seconds);
    }
    void Row(const LogRow& row) { Row(row.part, row.output, row.how, row.reason, row.seconds); }

    // Writes the whole log again, as `rows` in that order, to a new file that then replaces the
    // log, and goes on writing there; the log is never half written. False when it could not be
    // (the log as it was then stays, and the writes go on there).
    bool Rewrite(const std::vector<LogRow>& rows);

    const std::wstring& path() const { return path_; }
    // Whether a write failed, the disk full for example.
    bool failed() const { return failed_; }

private:
    // Opens `path` for writing anew, with its byte-order mark and header; an empty handle when it
    // cannot be, the system's error then in GetLastError().
    static UniqueFile Create(const std::wstring& path, DWORD disposition);
    void Write(const std::string& bytes);

    std::wstring path_;  // full
    UniqueFile file_;
    bool failed_ = false;
};

}  // namespace vt
