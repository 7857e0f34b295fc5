// The conversion run over the files that the last scan listed. It reads its input, writes the
// state it is given, and shows its progress and its outcome through a view.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"
#include "convert/automation.h"
#include "convert/kinds.h"
#include "convert/waits.h"

namespace vt {

// The most names that one conversion run takes: its file counter is 16 bits wide.
inline constexpr std::int32_t kMaxListedFiles = 32767;

// What a run reads.
struct RunInput {
    std::wstring folder;              // ends with '\' (or is empty): a name appended to it is a full path
    std::vector<std::wstring> names;  // the listed names, in list order; a name may hold subfolders
    // The formats written, by their output extensions (no dot), each once, in the order given:
    // each file is opened once, saved once per format that its kind takes, in this order, and
    // closed once.
    std::vector<std::wstring> targetExts;
    // An output that exists and is not older than its file is skipped; a file whose outputs are
    // all skipped is not opened, and when every file is, the application is not called at all.
    bool skipUpToDate = false;
    // After this many files, an instance that the run started is shut down and a new one started
    // for the next file; the user's own session is never restarted. 0: never.
    std::int32_t restartEvery = 0;
    // Where the outputs go. Empty: beside each file. Otherwise a folder ending with '\': the
    // output of `folder + name` is `outputFolder + name` with the format's extension, and the
    // folders it needs are made; one that cannot be made fails the outputs that need it.
    std::wstring outputFolder{};
    // The kind of each name, in list order; empty: every name is a part. A file is saved only in
    // the formats of targetExts that its kind takes, and is called as a document of its kind.
    std::vector<DocumentKind> kinds{};
    // How many instances of the application convert the files at once, from one queue in list
    // order, each on a thread of its own (1 to kMostJobs). With one, the run's calls are made on
    // the calling thread. With several, the first attaches to a running session or starts one, as
    // a run of one does; every other starts one of its own, one start at a time, and so does each
    // after a loss or a time-out. Each has its own time limit, busy patience, restarts and rows of
    // failures: one that gives its instance up retires, and the run gives the application up only
    // once every one has.
    std::int32_t jobs = 1;
};

// The most instances that a run uses at once.
inline constexpr std::int32_t kMostJobs = 16;

// The state a run writes: its owner keeps these, the run fills them in as it goes.
struct RunState {
    Microsoft::WRL::ComPtr<IDispatch>& CadApp;
    Microsoft::WRL::ComPtr<IDispatch>& CadDoc;
    std::wstring& SourcePath;
    std::wstring& TargetPath;  // the output being written
    std::int16_t& FileIndex;
};

// An output that was not written, failed or not run, and why.
struct FailedFile {
    std::wstring name;  // the file's name, as the input lists it
    std::wstring reason;
    std::wstring output{};  // the output's path
};

// How a run ended. Its counts are of outputs, one per file and format: with one format, of files.
struct RunOutcome {
    std::int32_t converted = 0;         // outputs written
    std::int32_t listed = 0;            // files the run was given
    std::vector<FailedFile> failed;     // the outputs not written, failed or not run, in list and format order
    bool neverReached = false;          // the application could not be attached to or started
    std::wstring unreachable;           // why, when it could not
    bool stopped = false;               // the run was asked to stop before its last file
    std::vector<std::wstring> notes{};  // what else the user must know: a setting not put back
    std::int32_t skipped = 0;           // outputs skipped as up to date
    std::int32_t notRun = 0;            // of `failed`, those that the run never tried to the end
    std::int32_t instances = 0;         // the instances that the run used at once: 1 with one job
    // What ended the run early, when something threw: the files it did not reach are not run,
    // and the application has been let go.
    std::exception_ptr error{};

    // The outputs that were tried and failed.
    std::int32_t FailedCount() const { return static_cast<std::int32_t>(failed.size()) - notRun; }
    // The status line: "Converted N files in : ", or "Converted N of M files in : " when some failed.
    std::wstring StatusText() const;
};

// How one output, or one file's turn as a whole, ended.
enum class FileEnd {
    Converted,  // the output was written
    Failed,     // it was tried, or refused before any call, and not written
    Skipped,    // the output was up to date
    NotRun,     // the run was stopped, gave the application up, or ended early, before or during its turn
};

// An output's end, as its file's end carries it.
struct OutputResult {
    std::size_t output = 0;  // its format's place in RunInput::targetExts
    std::wstring path;
    FileEnd how = FileEnd::NotRun;
    std::wstring reason;  // why it was not written
};

// A file's end, whole: how it ended (as RunView::FileEnded tells it), each of its outputs, and
// how long its turn took.
struct FileResult {
    std::int32_t index = 0;
    FileEnd how = FileEnd::NotRun;
    std::wstring reason;
    std::vector<OutputResult> outputs;  // every output, in format order
    // From the file's FileStarted to its end; nothing for a file that had no turn (skipped, or
    // not reached).
    std::optional<std::chrono::steady_clock::duration> time;
};

// Where a run shows what it does: the window and the console program are views.
class RunView {
public:
    // The run is under way: the application is connected, when a file needs it; the first file comes next.
    virtual void RunStarted() = 0;
    // File `index` (0-based, in list order) named `name` is being converted.
    virtual void FileStarted(std::int32_t index, const std::wstring& name) = 0;
    // Output `output` (its format's place in RunInput::targetExts) of file `index`, at `path`, has
    // ended; `reason` says why it was not written. Called for every output of every file (each
    // format that the file takes, see TakesOutput), in format order, before that file's FileEnded.
    virtual void OutputEnded(std::int32_t /*index*/, std::size_t /*output*/, const std::wstring& /*path*/,
                             FileEnd /*how*/, const std::wstring& /*reason*/) {}
    // File `index` has had its turn; `reason` says why it was not converted. Every file of the run
    // ends once, in list order: those skipped and those the run never reached without FileStarted.
    // Its end as a whole: Failed when an output failed, else NotRun when one was not run, else
    // Converted when one was written, else Skipped; the reason is that of its first such output.
    virtual void FileEnded(std::int32_t /*index*/, FileEnd /*how*/, const std::wstring& /*reason*/) {}
    // File `file.index` has had its turn, told at once with its outputs and its time. A view that
    // takes it tells no OutputEnded or FileEnded; by default it is told as those.
    virtual void FileDone(const FileResult& file) {
        for (const OutputResult& output : file.outputs)
            OutputEnded(file.index, output.output, output.path, output.how, output.reason);
        FileEnded(file.index, file.how, file.reason);
    }
    // The application turned a call away as busy and the run waits for it (true), or it takes
    // calls again (false). From the run's thread, once per change.
    virtual void CadBusy(bool /*busy*/) {}
    // Every file has had its turn; the application is not yet let go. Not called when the run ends early.
    virtual void RunEnded(const RunOutcome& outcome) = 0;
    // The outcome once the application is let go, for a report; only when a file was not
    // converted or a note was made, and not when the run ended early.
    virtual void ShowReport(const RunOutcome& outcome) = 0;
    // The run cannot go on: a call ran past the time limit on an instance that the run may not
    // end (the user's own) or could not end, and it still waits there. Called on another thread
    // than the run's, once every file has ended, after RunEnded and ShowReport; the run's own
    // thread, when its call returns, makes no further call on the application or the view, and
    // the application is not let go. The program ends here without waiting for that call. With
    // several instances, only the one whose call hangs is given over: the others go on to the end,
    // and this is called from the run's thread once they have been let go.
    virtual void RunAbandoned(const RunOutcome& /*outcome*/) {}

protected:
    ~RunView() = default;
};

// A request to stop, raised from any thread and never taken back. A run's owner may keep one
// for longer than the run: a console's control handler, which may fire while the process ends,
// raises one that lives as long as the process.
class StopSignal {
public:
    StopSignal() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise() {
        raised_ = true;
        if (event_) ::SetEvent(event_.get());
    }
    bool Raised() const { return raised_; }
    // A manual-reset event, signalled once the stop is raised.
    HANDLE Event() const { return event_.get(); }

private:
    UniqueHandle event_;
    std::atomic<bool> raised_{false};
};

// How a run is stopped from outside, and how long it waits for a busy application.
class RunControl {
public:
    // A control with a stop of its own.
    explicit RunControl(DWORD busyPatienceMs = kBusyPatienceMs)
        : own_(std::in_place), signal_(*own_), busyPatienceMs_(busyPatienceMs) {}
    // A control that stops once `signal` is raised; `signal` outlives the control.
    RunControl(DWORD busyPatienceMs, StopSignal& signal) : signal_(signal), busyPatienceMs_(busyPatienceMs) {}
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // From any thread: the run stops once the call in flight returns, and opens no further file.
    void RequestStop() { signal_.Raise(); }
    bool StopRequested() const { return signal_.Raised(); }
    // Signalled once a stop is requested; waits for a busy application end on it.
    HANDLE StopEvent() const { return signal_.Event(); }
    DWORD BusyPatienceMs() const { return busyPatienceMs_; }
    // How long one file's calls (from getting the opener to the close), or one start of the
    // application, may take; 0 for no limit. kFileTimeLimitMinutes unless set.
    ULONGLONG FileTimeLimitMs() const { return fileTimeLimitMs_; }
    void SetFileTimeLimitMs(ULONGLONG ms) { fileTimeLimitMs_ = ms; }

private:
    std::optional<StopSignal> own_;  // when no signal is given
    StopSignal& signal_;
    DWORD busyPatienceMs_;
    ULONGLONG fileTimeLimitMs_ = static_cast<ULONGLONG>(kFileTimeLimitMinutes) * 60000;
};

// Converts every file of `input` to its target format, through the CAD application's automation,
// on the calling thread; `control` may stop it. The run writes `state` as it goes, when given
// (the window keeps it); otherwise it keeps its own. However it ends, the application is let go
// first: an instance the run started is shut down, the user's own gets its settings back. An
// exception of the run or of the view does not leave the call: it comes back in the outcome's
// `error`, after the files not reached have ended as not run. Returns how the run ended, the
// notes made while letting the application go included.
RunOutcome ConvertFiles(const RunInput& input, RunView& view, RunControl& control);
RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control);
RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view);

// Whether `name` is a device of Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, with or without an extension): a path to it reaches the device, not a file.
bool IsDeviceName(const std::wstring& name);

// The output path for `source`: its last three characters replaced by `targetExt`.
std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt);

// The kind of file `index` of `input`.
DocumentKind KindOfFile(const RunInput& input, std::size_t index);

// Whether file `index` of `input` is saved in format `output` (its place in targetExts): whether
// its kind takes that format. A run has no output of a file in a format that it does not take.
bool TakesOutput(const RunInput& input, std::size_t index, std::size_t output);

// The path of output `output` (its format's place in targetExts) of file `index` of `input`.
std::wstring OutputPathOf(const RunInput& input, std::size_t index, std::size_t output);

// Whether the output `target` exists, is a file, and is not older than its part `source`.
bool IsUpToDate(const std::wstring& source, const std::wstring& target);

}  // namespace vt
