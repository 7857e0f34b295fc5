// The window's taskbar button as the progress bar of a run (ITaskbarList3): the share of files
// done, the error state once a file has failed, the paused state while the CAD application stays
// busy, and nothing between runs. A taskbar that is missing or fails costs nothing: every call
// that fails leaves the button as it is, and is not an error.
#pragma once

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstdint>

namespace vt {

// The message that tells a window that its taskbar button has been made (again, after the
// shell restarted); 0 when it cannot be registered.
UINT TaskbarButtonCreatedMessage();

// For one window, on its own thread.
class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window = nullptr) : window_(window) {}
    void SetWindow(HWND window) { window_ = window; }

    // A run of `total` files begins: none done yet.
    void Begin(std::int32_t total);
    // A file has ended; `failed` when it was tried and not converted.
    void FileDone(bool failed);
    // The CAD application turns calls away (true), or takes them again (false).
    void Busy(bool busy);
    // The run has ended: the button shows no progress.
    void End();
    // The taskbar made the window's button: during a run, it is shown where the run stands.
    void ButtonCreated();

private:
    void Connect();
    TBPFLAG State() const;
    void ShowState();
    void ShowValue();

    HWND window_;
    Microsoft::WRL::ComPtr<ITaskbarList3> taskbar_;  // none when the taskbar cannot be had
    bool active_ = false;
    bool failed_ = false;
    bool busy_ = false;
    std::int32_t done_ = 0;
    std::int32_t total_ = 0;
    TBPFLAG shown_ = TBPF_NOPROGRESS;  // the state last given to the taskbar
};

}  // namespace vt
