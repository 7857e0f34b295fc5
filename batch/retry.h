// What --retry takes from the log of an earlier run: the parts that it did not convert.
#pragma once

#include <string>
#include <vector>

namespace vt::batch {

// A part that a log records as failed or not run.
struct LoggedPart {
    std::wstring path;  // as the log's part column has it: a full path
    size_t line = 0;    // the line of the log where it first comes, from 1
};

// The parts that the CSV log `text` (its bytes, a log that this program wrote: a UTF-8 byte-order
// mark, then kCsvLogHeader) records as failed or not-run, each once (ignoring case), in the log's
// order. Throws UsageError, naming `logName` and the line, for a text that is no such log.
std::vector<LoggedPart> PartsToRetry(const std::string& text, const std::wstring& logName);

// PartsToRetry of the file `log`. Throws UsageError when it cannot be read.
std::vector<LoggedPart> PartsToRetryIn(const std::wstring& log);

}  // namespace vt::batch
