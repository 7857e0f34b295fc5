// A failure as the tool reports it: a number, a description and where it came from.
#pragma once

#include <windows.h>

#include <exception>
#include <new>
#include <string>

namespace vt {

struct Failure {
    long number = 0;
    std::wstring description;
    std::wstring source;
};

// The error numbers that the tool's own procedures raise; a Win32 failure carries the system's code.
inline constexpr long kInvalidArgument = 5;  // "Invalid procedure call or argument"
inline constexpr long kOutOfMemory = 7;      // "Out of memory"

// A code as the tool's texts write it: 0x and eight upper-case hex digits.
inline std::wstring HexCode(DWORD code) {
    wchar_t text[16];
    ::wsprintfW(text, L"0x%08X", static_cast<unsigned>(code));
    return text;
}

// The system's text for a Win32 error or HRESULT, without the trailing line break.
std::wstring SystemMessage(DWORD code);

// A Failure for the Win32 error `code`, raised from `source`.
inline Failure Win32Failure(DWORD code, const std::wstring& source) {
    return Failure{static_cast<long>(code), SystemMessage(code), source};
}

// What an exception says, for a message box: a Failure's description, number and source; the
// text of a standard exception (its what(), read as UTF-8); or that something unexpected happened.
std::wstring DescribeException(const std::exception_ptr& error);

}  // namespace vt
