/*
 * Converts text between UTF-16 and UTF-8 and compares, folds and joins strings, without keeping
 * state between calls. The conversions ask the system twice, once for the size and once to fill a
 * string of exactly that size. The prefix and suffix tests cut out a piece as long as `part` and
 * leave the verdict to the one ordinal comparison, so that all three treat case alike.
 */
#include "common/text.h"

#include <windows.h>

namespace vt {

namespace {

int Length(size_t size) { return static_cast<int>(size); }

}  // namespace

std::string ToUtf8(std::wstring_view text) {
    // The system call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::string();
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), Length(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), Length(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring FromUtf8(std::string_view bytes) {
    if (bytes.empty()) return std::wstring();
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), Length(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), Length(bytes.size()), text.data(), size);
    return text;
}

std::optional<std::wstring> FromStrictUtf8(std::string_view bytes) {
    if (bytes.empty()) return std::wstring();
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), Length(bytes.size()), nullptr,
                                           0);
    // Empty input has returned above, so 0 can only mean failure, such as a sequence that
    // MB_ERR_INVALID_CHARS rejects.
    if (size == 0) return std::nullopt;
    std::wstring text(static_cast<size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), Length(bytes.size()), text.data(), size);
    return text;
}

bool EqualIgnoringCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return ::CompareStringOrdinal(a.data(), Length(a.size()), b.data(), Length(b.size()), TRUE) == CSTR_EQUAL;
}

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view part) {
    return text.size() >= part.size() && EqualIgnoringCase(text.substr(0, part.size()), part);
}

bool EndsWithIgnoringCase(std::wstring_view text, std::wstring_view part) {
    return text.size() >= part.size() && EqualIgnoringCase(text.substr(text.size() - part.size()), part);
}

std::wstring CaseKey(std::wstring_view text) {
    std::wstring key(text);
    if (!key.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.data(), Length(text.size()), key.data(),
                        Length(key.size()), nullptr, nullptr, 0);
    return key;
}

std::wstring JoinedList(const std::vector<std::wstring>& items, std::wstring_view separator, std::wstring_view last) {
    std::wstring list;
    for (size_t i = 0; i < items.size(); ++i) {
        // With a, b and c, i = 1 adds `separator` and i = 2 adds `last`. Two items get `last`
        // alone, and a single item gets neither.
        if (i != 0) list += i + 1 == items.size() ? last : separator;
        list += items[i];
    }
    return list;
}

}  // namespace vt
