// The waits of a conversion run, which the environment may shorten, read in one place for both
// programs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace vt {

// How long one call may stay busy before it counts as failed, from VORTALINE_BUSY_PATIENCE_MS
// (milliseconds) when it is set, else kBusyPatienceMs.
DWORD BusyPatienceFromEnvironment();

// How long one file's calls may take, by default: 30 minutes.
inline constexpr DWORD kFileTimeLimitMinutes = 30;
// The most minutes that a limit may be given as: a year.
inline constexpr DWORD kMostFileTimeLimitMinutes = 525600;

// Where the window and the console read the user's own time limit: the DWORD value
// FileTimeLimitMinutes under HKEY_CURRENT_USER\Software\Vortaline Converter.
inline constexpr wchar_t kSettingsKey[] = L"Software\\Vortaline Converter";
inline constexpr wchar_t kFileTimeLimitValue[] = L"FileTimeLimitMinutes";

// The time limit per file, in milliseconds, 0 for none. VORTALINE_FILE_TIMEOUT_MS (milliseconds)
// wins when it is set; then `minutes`, when given (the console's --timeout); then the registry
// value FileTimeLimitMinutes, when present; else kFileTimeLimitMinutes. Minutes beyond
// kMostFileTimeLimitMinutes count as that many.
ULONGLONG FileTimeLimitFromSettings(std::optional<DWORD> minutes = std::nullopt);

// A limit as the reasons write it: "30 min", "2 s", "1500 ms".
std::wstring TimeLimitText(ULONGLONG ms);

}  // namespace vt
