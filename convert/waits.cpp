/*
 * Settles the wait limits of a run, letting the environment override other settings, and words a
 * limit for messages.
 */
#include "convert/waits.h"

#include <algorithm>

#include "common/environment.h"
#include "convert/automation.h"

namespace vt {

DWORD BusyPatienceFromEnvironment() {
    return MillisecondsFromEnvironment(L"VORTALINE_BUSY_PATIENCE_MS", kBusyPatienceMs);
}

ULONGLONG FileTimeLimitFromSettings(std::optional<DWORD> minutes) {
    // Marks an unset variable, so that a 0 from the environment still counts as a given limit.
    constexpr DWORD kUnset = MAXDWORD;
    const DWORD fromEnvironment = MillisecondsFromEnvironment(L"VORTALINE_FILE_TIMEOUT_MS", kUnset);
    if (fromEnvironment != kUnset) return fromEnvironment;
    if (!minutes) {
        DWORD value = 0;
        DWORD size = sizeof value;
        if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, kFileTimeLimitValue, RRF_RT_REG_DWORD, nullptr, &value,
                           &size) == ERROR_SUCCESS)
            minutes = value;
    }
    // The widening below matters: the largest limit is 31536000000 ms, beyond 32 bits.
    const DWORD taken = std::min(minutes.value_or(kFileTimeLimitMinutes), kMostFileTimeLimitMinutes);
    return static_cast<ULONGLONG>(taken) * 60000;
}

std::wstring TimeLimitText(ULONGLONG ms) {
    // 120000 gives "2 min", 90000 gives "90 s", and 0 gives "0 min".
    if (ms % 60000 == 0) return std::to_wstring(ms / 60000) + L" min";
    if (ms % 1000 == 0) return std::to_wstring(ms / 1000) + L" s";
    return std::to_wstring(ms) + L" ms";
}

}  // namespace vt
