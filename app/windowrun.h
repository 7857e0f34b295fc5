// The window's side of a conversion run: the run on a thread of its own while the window serves
// its messages, what the run shows in the window, its full list, the stop, the question when a
// stopped run does not end, and the end of the session.
#pragma once

#include <windows.h>

#include <vector>

#include "app/reportlist.h"
#include "app/taskbar.h"
#include "convert/convertfiles.h"

namespace vt {

class Form1;

// A timer of a window, killed when it goes.
class WindowTimer {
public:
    WindowTimer(HWND window, UINT_PTR id) : window_(window), id_(id) {}
    ~WindowTimer() { Stop(); }
    WindowTimer(const WindowTimer&) = delete;
    WindowTimer& operator=(const WindowTimer&) = delete;

    // The window gets WM_TIMER with the timer's id every `ms`, from now on.
    void Start(UINT ms);
    void Stop();

private:
    HWND window_;
    UINT_PTR id_;
    bool running_ = false;
};

// The end of the session held off, for as long as it lives, with a reason that the system shows.
// Where the system cannot show one (Wine has no such call), the answer to WM_QUERYENDSESSION
// holds the session off alone.
class ShutdownBlock {
public:
    ShutdownBlock(HWND window, const wchar_t* reason)
        : window_(window), made_(::ShutdownBlockReasonCreate(window, reason) != FALSE) {}
    ~ShutdownBlock() {
        if (made_) ::ShutdownBlockReasonDestroy(window_);
    }
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;

private:
    HWND window_;
    bool made_;
};

// One run of the window. It holds the window, which takes no commands meanwhile but Quit and
// closing, which stop it; the tool ends once a stopped run has ended.
class WindowRun final : private RunView {
public:
    // The timer of the question whether to end the tool, on the form's window.
    static constexpr UINT_PTR kNotRespondingTimer = 1;

    // `busyPatienceMs`: how long a busy CAD application is waited for; `notRespondingMs`: how long
    // a stopped run may take before the user is asked.
    WindowRun(Form1& form, TaskbarProgress& taskbar, RunInput input, DWORD busyPatienceMs, DWORD notRespondingMs);

    // Converts the input on a thread of its own, writing `state`, while the window's thread serves
    // its messages; returns once the run has ended. Rethrows what ended the run early; a stopped
    // run ends the tool, as Quit ends it.
    void Convert(RunState& state);

    // A stop of the run: after the call in flight, then the tool ends. `silent`: the session is
    // ending, so no question and no report.
    void RequestStop(bool silent);
    // The not-responding timer: the run has not stopped within a few seconds of a stop request,
    // and the user may end the tool.
    void AskToEndNow();
    // The session ends all the same: the run stops after its call in flight, without asking, and
    // the tool ends with it, without waiting longer for that call than the user would be asked.
    void EndSession();

private:
    // What the run shows in the window. The run calls them from its own thread.
    void RunStarted() override;
    void FileStarted(std::int32_t index, const std::wstring& name) override;
    void FileDone(const FileResult& file) override;
    void CadBusy(bool busy) override;
    void RunEnded(const RunOutcome& outcome) override;
    void ShowReport(const RunOutcome& outcome) override;
    void RunAbandoned(const RunOutcome& outcome) override;
    // The report's box, on the window thread, for `outcome` and what became of the run's full list.
    void ShowReportBox(const RunOutcome& outcome, const SavedReport& saved);
    // The run's full list, opened as the shell opens a CSV file.
    void OpenList(const std::wstring& path);

    Form1& form_;
    TaskbarProgress& taskbar_;
    const RunInput input_;
    RunControl control_;
    const DWORD notRespondingMs_;
    ShutdownBlock shutdownBlock_;
    WindowTimer notResponding_;
    HANDLE worker_ = nullptr;     // the run's thread, once it runs
    bool stopRequested_ = false;  // Quit, closing or the session's end asked for a stop
    bool silentStop_ = false;     // the session is ending: no question and no report
    bool asking_ = false;         // the question whether to end the tool is up
    std::vector<ListRow> list_;   // the run's full list as its files end, from the run's thread
};

}  // namespace vt
