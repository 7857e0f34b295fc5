// Reading CSV text as RFC 4180 has it: fields separated by commas, records ended by CRLF, and a
// field that holds a comma, a quote or a line end quoted, with its quotes doubled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vt::test {

using CsvRecord = std::vector<std::string>;

// The record of `text` that starts at `at`, its fields unquoted; `at` then points past its CRLF.
// Nothing when the text there is not such a record (a quote inside a field that is not quoted, text
// after a closing quote, a line end that is not CRLF outside quotes, a quote that is not closed, a
// last record without its CRLF): `problem` then says which, and `at` is where reading stopped.
std::optional<CsvRecord> ReadCsvRecord(const std::string& text, size_t& at, std::string& problem);

// Every record of `text` from `from` to its end.
struct CsvText {
    std::vector<CsvRecord> records;  // those read, up to the first that is not a record
    std::string problem;             // empty when the whole text was read
    size_t problemAt = 0;            // where reading stopped, when there is a problem
    bool ok() const { return problem.empty(); }
};
CsvText ReadCsv(const std::string& text, size_t from = 0);

}  // namespace vt::test
