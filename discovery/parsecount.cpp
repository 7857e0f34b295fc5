#include "discovery/parsecount.h"

#include "common/error.h"

namespace vt {

std::int32_t CountDelimiters(std::wstring_view text, std::wstring_view delimiter) {
    // find would also match an empty delimiter once past the end.
    if (delimiter.empty()) return static_cast<std::int32_t>(text.size());
    std::int32_t count = 0;
    // Each search starts one past the last match, so overlapping occurrences count.
    for (std::size_t p = text.find(delimiter); p != std::wstring_view::npos; p = text.find(delimiter, p + 1)) ++count;
    return count;
}

std::wstring GetField(std::wstring_view text, std::wstring_view delimiter, std::int32_t n) {
    if (n < 1) throw Failure{kInvalidArgument, L"Invalid procedure call or argument", L"Parsecount:GetField"};
    // Field n, or the last one when there are fewer.
    FieldReader reader(text, delimiter);
    std::wstring field;
    std::int32_t read = 0;
    while (read < n && reader.Next(field)) ++read;
    return field;
}

bool FieldReader::Next(std::wstring& field) {
    if (done_) return false;
    const std::size_t match = delimiter_.empty() ? std::wstring_view::npos : text_.find(delimiter_.front(), position_);
    if (match == std::wstring_view::npos) {
        field.assign(text_.substr(position_));
        done_ = true;
    } else {
        field.assign(text_.substr(position_, match - position_));
        position_ = match + 1;
    }
    return true;
}

}  // namespace vt
