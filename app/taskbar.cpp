#include "app/taskbar.h"

namespace vt {

UINT TaskbarButtonCreatedMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}

void TaskbarProgress::Connect() {
    taskbar_.Reset();
    Microsoft::WRL::ComPtr<ITaskbarList3> taskbar;
    if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&taskbar))) ||
        !taskbar)
        return;
    if (FAILED(taskbar->HrInit())) return;
    taskbar_ = taskbar;
}

TBPFLAG TaskbarProgress::State() const {
    if (!active_) return TBPF_NOPROGRESS;
    if (busy_) return TBPF_PAUSED;
    return failed_ ? TBPF_ERROR : TBPF_NORMAL;
}

// Each call's result is left alone: a taskbar that takes none of them shows nothing, which is
// all that is lost.
void TaskbarProgress::ShowState() {
    shown_ = State();
    if (taskbar_ && window_ != nullptr) static_cast<void>(taskbar_->SetProgressState(window_, shown_));
}

void TaskbarProgress::ShowValue() {
    if (taskbar_ && window_ != nullptr && total_ > 0)
        static_cast<void>(
            taskbar_->SetProgressValue(window_, static_cast<ULONGLONG>(done_), static_cast<ULONGLONG>(total_)));
}

void TaskbarProgress::Begin(std::int32_t total) {
    // Windows tells of the button once it is there; Wine may never do so, so the taskbar is
    // asked for at each run, whether or not it told.
    Connect();
    active_ = true;
    failed_ = false;
    busy_ = false;
    done_ = 0;
    total_ = total;
    ShowState();
    ShowValue();
}

void TaskbarProgress::FileDone(bool failed) {
    if (!active_) return;
    ++done_;
    failed_ = failed_ || failed;
    if (State() != shown_) ShowState();
    ShowValue();
}

void TaskbarProgress::Busy(bool busy) {
    if (!active_) return;
    busy_ = busy;
    if (State() != shown_) ShowState();
}

void TaskbarProgress::End() {
    if (!active_) return;
    active_ = false;
    ShowState();
    taskbar_.Reset();
}

void TaskbarProgress::ButtonCreated() {
    if (!active_) return;
    Connect();
    ShowState();
    ShowValue();
}

}  // namespace vt
