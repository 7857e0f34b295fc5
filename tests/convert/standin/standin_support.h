// Small helpers shared by the stand-in server: string conversion, the registry
// configuration and the journal. The owners of handles, keys, BSTRs, VARIANTs and
// the apartment are the project's header-only ones in common/raii.h.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/raii.h"

namespace standin {

// Takes over a newly created COM object whose reference count starts at 1.
// mingw-w64's ComPtr::Attach adds a reference of its own (the Windows SDK's
// does not), so Attach would leak the object here.
template <typename T>
Microsoft::WRL::ComPtr<T> Adopt(T* object) {
    Microsoft::WRL::ComPtr<T> owner;
    *owner.GetAddressOf() = object;
    return owner;
}

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// An HRESULT as the journal writes it: 0x followed by eight upper-case hex
// digits.
std::wstring HresultText(HRESULT hr);

// The system's text for a Win32 error code or HRESULT, without the trailing
// line break; empty when the system has none.
std::wstring SystemText(DWORD error);
// As SystemText, with "Windows error <n>." when the system has no text.
std::wstring SystemMessage(DWORD error);

// Case-insensitive (ordinal) comparison of two strings.
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Last component of a Windows or Unix style path.
std::wstring FileNameOf(std::wstring_view path);

// Extension of the last path component without its dot, lower case; empty when
// the name has none.
std::wstring ExtensionOf(std::wstring_view path);

// Folder of this executable, with a trailing backslash.
std::wstring ModuleFolder();
std::wstring ModulePath();

// Values under HKCU\Software\Vortaline Test\Standin. Each call reads the
// registry afresh so a test can change them while the server runs.
namespace config {
std::optional<std::wstring> String(const wchar_t* name);
DWORD Dword(const wchar_t* name, DWORD fallback);
std::vector<std::wstring> MultiString(const wchar_t* name);
LSTATUS Delete(const wchar_t* name);
bool ListContainsName(const wchar_t* name, std::wstring_view fileName);
}  // namespace config

// Writes a message and a line break to the standard error handle, if any.
void ReportError(std::wstring_view message);

// Appends one line (a line break is added) to the journal file named by the
// "Journal" configuration value; does nothing when no journal is configured.
void Journal(std::wstring_view line);

}  // namespace standin
