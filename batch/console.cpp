#include "batch/console.h"

#include <atomic>
#include <mutex>

#include "batch/options.h"
#include "common/raii.h"
#include "common/text.h"

namespace vt::batch {

namespace {

// How long closing the console waits for the run to let the CAD application go; Windows ends the
// process some 5 s after the close.
constexpr DWORD kConsoleCloseWaitMs = 4500;

// What the console's handler touches. The handler runs on a thread of its own, and may run while
// the process ends: none of this is ever destroyed, and the event is never closed.
struct ConsoleStops {
    StopSignal stop;
    UniqueHandle finished{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};  // set once the last line is written
    std::atomic<bool> handling{false};  // between HandleConsoleStops and ReleaseConsoleStops
    std::atomic<int> requests{0};
};

ConsoleStops& Stops() {
    static ConsoleStops* const stops = new ConsoleStops;
    return *stops;
}

// One lock for the lines of every stream: the handler's stop line does not cut into another.
std::mutex& LinesLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

void RequestStop() {
    ConsoleStops& stops = Stops();
    if (!stops.handling) return;
    if (stops.requests++ == 0) StandardError().Line(L"Stopping after the current step of the CAD application...");
    stops.stop.Raise();
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // The second request does not wait for a CAD application that may never answer.
            if (Stops().requests > 0 && Stops().handling) ::TerminateProcess(::GetCurrentProcess(), kStopped);
            RequestStop();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RequestStop();
            ::WaitForSingleObject(Stops().finished.get(), kConsoleCloseWaitMs);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

Stream::Stream(DWORD which) : handle_(::GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle_, &mode);
}

void Stream::Write(const std::wstring& text) {
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE || text.empty()) return;
    std::lock_guard<std::mutex> lock(LinesLock());
    DWORD written = 0;
    if (console_) {
        ::WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    const std::string bytes = ToUtf8(text);
    ::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

Stream& StandardError() {
    static Stream* const err = new Stream(STD_ERROR_HANDLE);
    return *err;
}

StopSignal& ConsoleStop() { return Stops().stop; }

void HandleConsoleStops() {
    Stops().handling = true;
    // A parent may have started this program with Ctrl+C ignored (a new process group does that).
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

void ReleaseConsoleStops() {
    Stops().handling = false;
    ::SetEvent(Stops().finished.get());
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

}  // namespace vt::batch
