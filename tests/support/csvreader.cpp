/*
 * Reads CSV one character at a time, with a flag for being inside quotes, and stops at the first
 * text that breaks the format. ReadCsv calls ReadCsvRecord repeatedly, and the shared position
 * carries each call to the start of the next record.
 */
#include "tests/support/csvreader.h"

#include <utility>

namespace vt::test {

std::optional<CsvRecord> ReadCsvRecord(const std::string& text, size_t& at, std::string& problem) {
    // One empty field exists from the start, so a line with only CRLF is a record of one empty
    // string.
    CsvRecord fields(1);
    bool quoted = false, wasQuoted = false;
    while (at < text.size()) {
        const char c = text[at];
        if (quoted) {
            if (c == '"') {
                // A doubled quote stands for one: "a""b" reads as a"b.
                if (at + 1 < text.size() && text[at + 1] == '"') {
                    fields.back() += '"';
                    at += 2;
                    continue;
                }
                quoted = false;
                ++at;
                // A CR is let through here and checked for its LF on the next pass.
                if (at < text.size() && text[at] != ',' && text[at] != '\r') {
                    problem = "text after a closing quote";
                    return std::nullopt;
                }
                continue;
            }
            fields.back() += c;
            ++at;
            continue;
        }
        if (c == '"') {
            if (!fields.back().empty() || wasQuoted) {
                problem = "a quote inside a field that is not quoted: " + fields.back();
                return std::nullopt;
            }
            quoted = wasQuoted = true;
            ++at;
        } else if (c == ',') {
            fields.emplace_back();
            wasQuoted = false;
            ++at;
        } else if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
            at += 2;
            return fields;
        } else if (c == '\r' || c == '\n') {
            problem = "a line end that is not CRLF, outside quotes";
            return std::nullopt;
        } else {
            fields.back() += c;
            ++at;
        }
    }
    problem = quoted ? "a quote that is not closed" : "the last line has no CRLF";
    return std::nullopt;
}

CsvText ReadCsv(const std::string& text, size_t from) {
    CsvText csv;
    // No step in the loop header: each record read moves the position by at least the two bytes of
    // its CRLF.
    for (size_t at = from; at < text.size();) {
        std::optional<CsvRecord> record = ReadCsvRecord(text, at, csv.problem);
        if (!record) {
            csv.problemAt = at;
            break;
        }
        csv.records.push_back(std::move(*record));
    }
    return csv;
}

}  // namespace vt::test
