// Settings that the tool's programs read from their environment: the lengths of their waits.
#pragma once

#include <windows.h>

namespace vt {

// A length of time from the environment variable `name`, in milliseconds; `fallback` when it is
// not set or not a number.
DWORD MillisecondsFromEnvironment(const wchar_t* name, DWORD fallback);

}  // namespace vt
