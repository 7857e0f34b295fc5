// The CSV log of a batch (--log): one line per part, as each part ends.
#pragma once

#include <string>

#include "common/raii.h"

namespace vt::batch {

// `text` as one field of a CSV line: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::wstring CsvField(const std::wstring& text);

// The CSV log: UTF-8 with a byte-order mark and a header line, one line per part, each written
// to the file as soon as it is known, so that a batch that ends early leaves a readable log.
class CsvLog {
public:
    // Creates or replaces the file. Throws UsageError when it cannot be created.
    explicit CsvLog(const std::wstring& path);

    // One part's line; `result` is converted, failed, skipped or not-run.
    void Row(const std::wstring& part, const std::wstring& output, const wchar_t* result, const std::wstring& reason,
             const std::wstring& seconds);

    // Whether a write failed, the disk full for example.
    bool failed() const { return failed_; }

private:
    void Write(const std::string& bytes);

    UniqueFile file_;
    bool failed_ = false;
};

}  // namespace vt::batch
