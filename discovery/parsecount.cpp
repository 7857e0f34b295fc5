#include "discovery/parsecount.h"

#include <windows.h>
#include <shlwapi.h>

#include "common/error.h"
#include "common/raii.h"

namespace vt {

namespace {

constexpr DWORD kNotListed = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The enumeration also matches the pattern against 8.3 short names, so "*.par" finds
// "gear.part" through "GEAR~1.PAR"; only a long name that matches itself is a part file.
bool Listed(const WIN32_FIND_DATAW& found, const std::wstring& pattern) {
    return (found.dwFileAttributes & kNotListed) == 0 && ::PathMatchSpecW(found.cFileName, pattern.c_str());
}

}  // namespace

std::wstring ListFiles(std::wstring& folder, const std::wstring& pattern, const std::wstring& delimiter) {
    if (folder.empty() || folder.back() != L'\\') folder += L'\\';
    const std::wstring search = folder + pattern;

    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW(search.c_str(), &found));
    if (!find) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return std::wstring();
        throw Win32Failure(error, L"Parsecount:ListFiles");
    }

    std::wstring joined;
    do {
        if (!Listed(found, pattern)) continue;
        joined += found.cFileName;
        joined += delimiter;
    } while (::FindNextFileW(find.get(), &found));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw Win32Failure(error, L"Parsecount:ListFiles");

    if (joined.size() < 2) return std::wstring();
    joined.pop_back();
    return joined;
}

std::int32_t CountDelimiters(std::wstring_view text, std::wstring_view delimiter) {
    std::int32_t count = 0;
    for (std::size_t p = 0; p < text.size(); ++p)
        if (text.substr(p, delimiter.size()) == delimiter) ++count;
    return count;
}

std::wstring GetField(std::wstring_view text, std::wstring_view delimiter, std::int32_t n) {
    if (n < 1) throw Failure{kInvalidArgument, L"Invalid procedure call or argument", L"Parsecount:GetField"};

    // Positions count from 1; 0 is "before the text".
    std::size_t previous = 0;
    std::size_t current = 0;
    for (std::int32_t countdown = n; countdown > 0; --countdown) {
        previous = current;
        const std::size_t match =
            delimiter.empty() ? std::wstring_view::npos : text.find(delimiter.front(), current);
        if (match == std::wstring_view::npos) {
            current = text.size() + 1;
            break;
        }
        current = match + 1;
    }
    if (previous >= text.size()) return std::wstring();
    return std::wstring(text.substr(previous, current - previous - 1));
}

bool FieldReader::Next(std::wstring& field) {
    if (done_) return false;
    const std::size_t match =
        delimiter_.empty() ? std::wstring_view::npos : text_.find(delimiter_.front(), position_);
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
