// The help window: one fixed picture in place of the main window.
#pragma once

#include <windows.h>

namespace vt {}  // namespace vt
