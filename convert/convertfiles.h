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
    std::wstring folder;              // ends with '\': a name appended to it is a full path
    std::vector<std::wstring> names;  // the listed names, in list order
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
    std::int32_t converted = 0;      // files written
    std::int32_t listed = 0;         // files the run was given
    std::vector<FailedFile> failed;  // in list order
    bool neverReached = false;       // the application could not be attached to or started
    std::wstring unreachable;        // why, when it could not
    bool stopped = false;            // the run was asked to stop before its last file

    // The status line: "Converted N files in : ", or "Converted N of M files in : " when some failed.
    std::wstring StatusText() const;
    // The report of the files that failed, naming the first few; empty when none failed.
    std::wstring ReportText() const;
};

// Where a run shows what it does. The window is one view; a test's fake is another.
class RunView {
public:
    // The application is connected; the first file comes next.
    virtual void RunStarted() = 0;
    // File `index` (0-based, in list order) named `name` is being converted.
    virtual void FileStarted(std::int32_t index, const std::wstring& name) = 0;
    // Every file has had its turn; the application is not yet let go.
    virtual void RunEnded(const RunOutcome& outcome) = 0;
    // The report of the failed files, once the application is let go; only when some failed.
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
// settings back.
void ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control);
void ConvertFiles(const RunInput& input, RunState& state, RunView& view);

// The output path for `source`: its last three characters replaced by `targetExt`.
std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt);

}  // namespace vt
