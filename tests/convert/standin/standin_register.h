// "/regserver" and "/unregserver": the class, its ProgID and the type library
// that lets the three dispinterfaces marshal between processes.
#pragma once

namespace standin::registration {

// Both return the process exit code: 0 on success, 1 after writing the reason
// to standard error.
int Register();
int Unregister();

}  // namespace standin::registration
