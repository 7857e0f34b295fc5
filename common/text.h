// Text helpers that both programs share: UTF-8 both ways, and comparisons that
// ignore case as the file system does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// `text` as UTF-8. A lone surrogate becomes U+FFFD.
std::string ToUtf8(std::wstring_view text);
// UTF-8 `bytes` as UTF-16; an invalid sequence becomes U+FFFD.
std::wstring FromUtf8(std::string_view bytes);
// UTF-8 `bytes` as UTF-16, or nothing when they are not valid UTF-8.
std::optional<std::wstring> FromStrictUtf8(std::string_view bytes);

// Whether `a` and `b` are the same, ignoring case as the file system compares names.
bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b);
// Whether `text` starts, or ends, with `part`, ignoring case as the file system does.
bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view part);
bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view part);
// `text` in capitals as the file system folds it when it ignores case: two names that it takes
// for the same have the same key.
std::wstring CaseKey(std::wstring_view text);

// `items` joined by `separator`, the last two by `last`: "a, b or c" of a, b and c with ", " and " or ".
std::wstring JoinedList(const std::vector<std::wstring>& items, std::wstring_view separator, std::wstring_view last);

// The number that `text` writes in decimal digits alone, at least one: a larger number than
// `most` gives `most`. Nothing for an empty text, a sign, a space or any other character.
template <typename Char>
std::optional<std::uint64_t> DecimalNumber(std::basic_string_view<Char> text, std::uint64_t most) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const Char c : text) {
        if (c < Char('0') || c > Char('9')) return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - Char('0'));
        value = digit > most || value > (most - digit) / 10 ? most : value * 10 + digit;
    }
    return value;
}
inline std::optional<std::uint64_t> DecimalNumber(std::wstring_view text, std::uint64_t most) {
    return DecimalNumber<wchar_t>(text, most);
}

// `c` with an ASCII letter in lower or upper case; every other character as it is.
constexpr wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }
constexpr wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

}  // namespace vt
