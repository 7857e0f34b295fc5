// The conversion run over the files that the last scan listed. It reads its input, writes the
// state it is given, and shows its progress and its outcome through a view.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/raii.h"
#include "convert/automation.h"

namespace vt {

// The most names that one conversion run takes: its file counter is 16 bits wide.
inline constexpr std::int32_t kMaxListedFiles = 32767;

// What a run reads.
struct RunInput {
    std::wstring folder;              // ends with '\' (or is empty): a name appended to it is a full path
    std::vector<std::wstring> names;  // the listed names, in list order; a name may hold subfolders
    std::wstring targetExt;           // three characters, no dot
};

// The state a run writes: its owner keeps these, the run fills them in as it goes.
struct RunState {
    Microsoft::WRL::ComPtr<IDispatch>& CadApp;
    Microsoft::WRL::ComPtr<IDispatch>& CadDoc;
    std::wstring& SourcePath;
    std::wstring& TargetPath;
    std::int16_t& FileIndex;
};

// A file that was not converted, and why.
struct FailedFile {
    std::wstring name;
    std::wstring reason;
};

// How a run ended.
struct RunOutcome {
    std::int32_t converted = 0;         // files written
    std::int32_t listed = 0;            // files the run was given
    std::vector<FailedFile> failed;     // in list order
    bool neverReached = false;          // the application could not be attached to or started
    std::wstring unreachable;           // why, when it could not
    bool stopped = false;               // the run was asked to stop before its last file
    std::vector<std::wstring> notes{};  // what else the user must know: a setting not put back

    // The status line: "Converted N files in : ", or "Converted N of M files in : " when some failed.
    std::wstring StatusText() const;
    // The report: the files that failed, grouped by their reason, and the notes; short enough for
    // a message box on a small screen whatever the names. Empty when there is nothing to report.
    std::wstring ReportText() const;
};

// How one file's turn ended.
enum class FileEnd {
    Converted,  // its output was written
    Failed,     // it was tried, or refused before any call, and not converted
    NotRun,     // the run was stopped, or gave the application up, before or during its turn
};

// Where a run shows what it does. The window and the console program are views; a test's fake is another.
class RunView {
public:
    // The application is connected; the first file comes next.
    virtual void RunStarted() = 0;
    // File `index` (0-based, in list order) named `name` is being converted.
    virtual void FileStarted(std::int32_t index, const std::wstring& name) = 0;
    // File `index` has had its turn; `reason` says why it was not converted. Every file of the run
    // ends once, in list order, those the run never reached included (without FileStarted).
    virtual void FileEnded(std::int32_t /*index*/, FileEnd /*how*/, const std::wstring& /*reason*/) {}
    // Every file has had its turn; the application is not yet let go.
    virtual void RunEnded(const RunOutcome& outcome) = 0;
    // The report, once the application is let go; only when a file failed or a note was made.
    virtual void ShowReport(const std::wstring& text) = 0;

protected:
    ~RunView() = default;
};

// How a run is stopped from outside, and how long it waits for a busy application.
class RunControl {
public:
    explicit RunControl(DWORD busyPatienceMs = kBusyPatienceMs)
        : stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), busyPatienceMs_(busyPatienceMs) {}

    // From any thread: the run stops once the call in flight returns, and opens no further file.
    void RequestStop() {
        requested_ = true;
        if (stop_) ::SetEvent(stop_.get());
    }
    bool StopRequested() const { return requested_; }
    // Signalled once a stop is requested; waits for a busy application end on it.
    HANDLE StopEvent() const { return stop_.get(); }
    DWORD BusyPatienceMs() const { return busyPatienceMs_; }

private:
    UniqueHandle stop_;
    std::atomic<bool> requested_{false};
    DWORD busyPatienceMs_;
};

// Converts every file of `input` to its target format, through the CAD application's automation,
// on the calling thread; `control` may stop it. However it ends, an exception included, the
// application is let go first: an instance the run started is shut down, the user's own gets its
// settings back. Returns how the run ended, the notes made while letting the application go included.
RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control);
RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view);

// Whether `name` is a device of Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in
// any case, with or without an extension): a path to it reaches the device, not a file.
bool IsDeviceName(const std::wstring& name);

// `text` cut to at most `most` characters by taking out its middle, marked with "...".
std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most);

// The output path for `source`: its last three characters replaced by `targetExt`.
std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt);

}  // namespace vt
