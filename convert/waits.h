// The waits of a conversion run that tests shorten through the environment, read in one place
// for both programs.
#pragma once

#include <windows.h>

namespace vt {

// How long one call may stay busy before it counts as failed, from VORTALINE_BUSY_PATIENCE_MS
// (milliseconds) when it is set, else kBusyPatienceMs.
DWORD BusyPatienceFromEnvironment();

}  // namespace vt
