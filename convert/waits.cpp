#include "convert/waits.h"

#include "common/environment.h"
#include "convert/automation.h"

namespace vt {

DWORD BusyPatienceFromEnvironment() {
    return MillisecondsFromEnvironment(L"VORTALINE_BUSY_PATIENCE_MS", kBusyPatienceMs);
}

}  // namespace vt
