/*
 * Accepts a setting written in decimal digits alone.
 */
#include "common/environment.h"

namespace vt {

DWORD MillisecondsFromEnvironment(const wchar_t* name, DWORD fallback) {
    wchar_t text[16] = {};
    const DWORD length = ::GetEnvironmentVariableW(name, text, 16);
    if (length == 0 || length >= 16) return fallback;
    DWORD value = 0;
    for (const wchar_t* c = text; *c != L'\0'; ++c) {
        // Tested before multiplying: the largest result, 360000000 * 10 + 9 = 3600000009, still
        // fits a DWORD.
        if (*c < L'0' || *c > L'9' || value > 360000000) return fallback;
        value = value * 10 + static_cast<DWORD>(*c - L'0');
    }
    return value;
}

}  // namespace vt
