#include "app/windowrun.h"

#include <shellapi.h>

#include <utility>

#include "app/form1.h"
#include "app/report.h"
#include "common/error.h"
#include "common/path.h"
#include "common/worker.h"
#include "convert/csvlog.h"
#include "convert/waits.h"

namespace vt {

namespace {

// What the system shows while a run holds off the end of the session.
constexpr wchar_t kShutdownReason[] = L"Converting part files";

}  // namespace

void WindowTimer::Start(UINT ms) {
    // Started again, the timer counts from now.
    running_ = ::SetTimer(window_, id_, ms, nullptr) != 0;
    if (!running_) throw Win32Failure(::GetLastError(), L"Form1:SetTimer");
}

void WindowTimer::Stop() {
    if (running_) ::KillTimer(window_, id_);
    running_ = false;
}

WindowRun::WindowRun(Form1& form, TaskbarProgress& taskbar, RunInput input, DWORD busyPatienceMs, DWORD notRespondingMs)
    : form_(form),
      taskbar_(taskbar),
      input_(std::move(input)),
      control_(busyPatienceMs),
      notRespondingMs_(notRespondingMs),
      shutdownBlock_(form.hwnd(), kShutdownReason),
      notResponding_(form.hwnd(), kNotRespondingTimer) {}

void WindowRun::Convert(RunState& state) {
    control_.SetFileTimeLimitMs(FileTimeLimitFromSettings());
    taskbar_.Begin(static_cast<std::int32_t>(input_.names.size()));
    RunOutcome outcome;
    RunOnWorker([&] { outcome = ConvertFiles(input_, state, *this, control_); }, L"Form1:ConvertFiles",
                [this](MSG& msg) { return form_.PreTranslate(msg); }, [this](HANDLE worker) { worker_ = worker; });
    worker_ = nullptr;
    taskbar_.End();
    if (outcome.error) std::rethrow_exception(outcome.error);
    if (stopRequested_) ::ExitProcess(0);
}

void WindowRun::RequestStop(bool silent) {
    stopRequested_ = true;
    silentStop_ = silentStop_ || silent;
    control_.RequestStop();
    // A call in flight may never return: after a while the user is asked, on each request anew.
    if (!silentStop_) notResponding_.Start(notRespondingMs_);
}

void WindowRun::AskToEndNow() {
    notResponding_.Stop();
    if (asking_ || silentStop_) return;
    // The run stays on while the question is up: the frame that ends it is further out.
    asking_ = true;
    const int answer = form_.ShowMessage(
        L"The CAD application is not responding. End Vortaline now? The file being "
        L"converted will not be finished.",
        MB_YESNO | MB_ICONWARNING);
    asking_ = false;
    // At once: the run's thread waits in a call that may never return.
    if (answer == IDYES) ::TerminateProcess(::GetCurrentProcess(), 0);
}

void WindowRun::EndSession() {
    if (worker_ == nullptr) return;
    RequestStop(true);
    WaitServingMessages(worker_, notRespondingMs_, [this](MSG& m) { return form_.PreTranslate(m); });
    ::ExitProcess(0);
}

// The run under way: the folder text shows each file, and takes no typing meanwhile.
void WindowRun::RunStarted() {
    RunOnWindowThread(form_.hwnd(), [&] { ::EnableWindow(form_.Control(Text1), FALSE); });
}

// A file's turn: its entry is selected and its name shown.
void WindowRun::FileStarted(std::int32_t index, const std::wstring& name) {
    RunOnWindowThread(form_.hwnd(), [&] {
        ::SendMessageW(form_.Control(List1), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SetWindowTextW(form_.Control(Label1), L"Converting file...");
        ::SetWindowTextW(form_.Control(Text1), name.c_str());
    });
}

// A file has ended: its outputs' lines of the full list, and one more done on the taskbar.
void WindowRun::FileDone(const FileResult& file) {
    const std::wstring part = input_.folder + input_.names[static_cast<size_t>(file.index)];
    for (const OutputResult& output : file.outputs) list_.push_back(LogRowOf(part, output, file.time));
    RunOnWindowThread(form_.hwnd(), [&] { taskbar_.FileDone(file.how == FileEnd::Failed); });
}

// The CAD application turns the run's calls away, or takes them again: paused on the taskbar.
void WindowRun::CadBusy(bool busy) {
    RunOnWindowThread(form_.hwnd(), [&] { taskbar_.Busy(busy); });
}

// The run's end: how many were converted, in the folder shown below.
void WindowRun::RunEnded(const RunOutcome& outcome) {
    RunOnWindowThread(form_.hwnd(), [&] {
        ::EnableWindow(form_.Control(Text1), TRUE);
        ::SetWindowTextW(form_.Control(Label1), outcome.StatusText().c_str());
        ::SetWindowTextW(form_.Control(Text1), form_.FolderPath.c_str());
    });
}

// The report: the run's full list saved among the reports, then the box, unless the session is
// ending: then nobody is there to read it, and the list alone tells what became of the files.
void WindowRun::ShowReport(const RunOutcome& outcome) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const SavedReport saved = SaveRunList(ReportsFolder(), input_.folder, now, list_);
    RunOnWindowThread(form_.hwnd(), [&] {
        if (!silentStop_) ShowReportBox(outcome, saved);
    });
}

void WindowRun::ShowReportBox(const RunOutcome& outcome, const SavedReport& saved) {
    const ListSaved list{LastPartOf(saved.path), saved.problem, saved.cleanup};
    const std::wstring text = ReportText(outcome, input_.folder, &list, input_.names);
    const bool ask = saved.problem.empty();
    if (form_.ShowMessage(text, (ask ? MB_YESNO : MB_OK) | MB_ICONWARNING) == IDYES) OpenList(saved.path);
}

void WindowRun::OpenList(const std::wstring& path) {
    SHELLEXECUTEINFOW open{};
    open.cbSize = sizeof open;
    // The tool may end right after this (a stopped run): the shell's work is done before it returns.
    open.fMask = SEE_MASK_NOASYNC;
    open.hwnd = form_.hwnd();
    open.lpFile = path.c_str();
    open.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&open)) return;
    const DWORD error = ::GetLastError();
    // The shell asked the user which program to take, and the user took none.
    if (error == ERROR_CANCELLED) return;
    form_.ShowMessage(L"The full list could not be opened: " + SystemMessage(error) + L"\n\nIt is saved as " + path,
                      MB_OK | MB_ICONWARNING);
}

// A call on the CAD application ran past the time limit and still waits, on an instance that the
// run could not end: once the report has been read, the tool ends without waiting for it.
void WindowRun::RunAbandoned(const RunOutcome&) { ::TerminateProcess(::GetCurrentProcess(), 0); }

}  // namespace vt
