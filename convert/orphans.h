// The CAD instances that runs started and left behind: their program was ended from outside (a
// scheduled task's time limit, taskkill, a crash) before it let them go, and they run on, hidden.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vt {

// Ends every instance that a record of `folder` names whose owner has gone, as an instance that
// ran past the time limit is ended: its windows are told to close, and its process is ended when
// it has not exited after `closeWaitMs`. Each is named by its process id and start time, and no
// other process is touched: not an instance whose owner runs (another copy's), nor one whose
// owner or instance cannot be asked, nor the user's own, which has no record. The record of each
// instance ended, or found gone, goes. What could not be ended is told, one line each, for the
// run's notes; its record stays for a later run.
std::vector<std::wstring> EndInstancesLeftBehind(const std::wstring& folder, DWORD closeWaitMs);

}  // namespace vt
