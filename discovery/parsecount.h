// The delimited list: file names joined by a one-character delimiter, with no leading or
// trailing delimiter; empty text for no names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The number of positions at which `delimiter` starts in `text`; overlapping occurrences all count,
// and an empty delimiter matches at every position.
std::int32_t CountDelimiters(std::wstring_view text, std::wstring_view delimiter);

// Field `n` of `text`, counted from 1, split at the first character of `delimiter`; the last field
// when `n` exceeds the number of fields. Throws Failure (invalid argument) when `n` is below 1.
std::wstring GetField(std::wstring_view text, std::wstring_view delimiter, std::int32_t n);

// Reads the fields of a delimited text in order, in one pass: the fields that GetField gives for
// n = 1, 2, ... up to the number of fields (CountDelimiters + 1), without searching from the start
// for each one.
class FieldReader {
public:
    FieldReader(std::wstring_view text, std::wstring_view delimiter) : text_(text), delimiter_(delimiter) {}
    // Stores the next field in `field`; false once every field has been read.
    bool Next(std::wstring& field);

private:
    std::wstring_view text_;
    std::wstring_view delimiter_;
    std::size_t position_ = 0;
    bool done_ = false;
};

}  // namespace vt
