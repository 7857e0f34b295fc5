#include "convert/convertfiles.h"

#include <algorithm>

#include "convert/automation.h"
#include "convert/cadapp.h"

namespace vt {

namespace {

// How many failed files the report names one by one; the rest are counted.
constexpr size_t kListedFailures = 25;

// Why a file was not converted when the run ended before it.
constexpr wchar_t kStoppedReason[] = L"the run was stopped";
constexpr wchar_t kGivenUpReason[] =
    L"not tried: the CAD application stayed busy for two calls in a row, so the run gave it up";

// A setting of an attached instance, as the user had it, to be put back at the end.
struct SavedSetting {
    DISPID setting;
    VARIANT_BOOL value;
};

class ConversionRun {
public:
    ConversionRun(const RunInput& input, RunState& state, RunView& view, RunControl& control)
        : input_(input), state_(state), view_(view), control_(control) {
        outcome_.listed = static_cast<std::int32_t>(std::min<size_t>(input.names.size(), kMaxListedFiles));
    }

    void Execute() {
        {
            BusyRetryFilter busyRetry(control_.BusyPatienceMs(), control_.StopEvent());
            busyRetry_ = &busyRetry;
            try {
                Connect();
                view_.RunStarted();
                for (std::int32_t index = 0; index < outcome_.listed; ++index) {
                    state_.FileIndex = static_cast<std::int16_t>(index);
                    if (control_.StopRequested() || givenUp_) {
                        NotRun(index);
                        break;
                    }
                    ConvertFile(index);
                }
                // One past the last file; the counter never goes past its top.
                state_.FileIndex = static_cast<std::int16_t>(std::min<std::int32_t>(outcome_.listed, kMaxListedFiles));
                view_.RunEnded(outcome_);
            } catch (...) {
                LetGo();
                throw;
            }
            LetGo();
        }
        // Shown once the application is let go, so that it is not held while the user reads.
        if (!outcome_.failed.empty()) view_.ShowReport(outcome_.ReportText());
    }

private:
    // Attach to a running instance, or else start one; then turn its settings off.
    void Connect() {
        if (cad::Attach(state_.CadApp).ok()) {
            // The user's own session: remember its settings to put them back at the end.
            for (DISPID setting : cad::kSettings) {
                VARIANT_BOOL value = VARIANT_FALSE;
                if (Made(cad::GetSetting(state_.CadApp.Get(), setting, value)).ok()) saved_.push_back({setting, value});
            }
        } else {
            state_.CadApp.Reset();
            const CallOutcome started = cad::Start(state_.CadApp);
            if (!started.ok()) {
                state_.CadApp.Reset();
                outcome_.unreachable = started.error;
                outcome_.neverReached = true;
                return;
            }
            startedByRun_ = true;
        }
        TurnSettingsOff();
    }

    void TurnSettingsOff() {
        for (DISPID setting : cad::kSettings) Made(cad::PutSetting(state_.CadApp.Get(), setting, VARIANT_FALSE));
    }

    // Keeps count of the calls in a row that a busy application turned away for the whole
    // patience: after two, it is given up for the rest of the run.
    const CallOutcome& Made(const CallOutcome& outcome) {
        busyInARow_ = IsBusy(outcome.hr) ? busyInARow_ + 1 : 0;
        if (busyInARow_ >= 2 && !givenUp_) {
            givenUp_ = true;
            busyRetry_->StopRetrying();  // letting go must not wait a whole patience per call again
        }
        return outcome;
    }

    // The file `name` is not converted: the run was stopped before its turn was over.
    void Stopped(const std::wstring& name) {
        outcome_.stopped = true;
        outcome_.failed.push_back({name, kStoppedReason});
    }

    // The files from `index` on are not converted: the run stopped, or gave the application up.
    void NotRun(std::int32_t index) {
        const bool stopped = control_.StopRequested() && !givenUp_;
        outcome_.stopped = outcome_.stopped || stopped;
        for (std::int32_t i = index; i < outcome_.listed; ++i)
            outcome_.failed.push_back(
                {input_.names[static_cast<size_t>(i)], stopped ? kStoppedReason : kGivenUpReason});
    }

    // The application is let go: shut down or given its settings back, and every reference dropped.
    void LetGo() {
        try {
            ShutDown();
        } catch (...) {
            // Whatever failed, the references still go.
        }
        state_.CadApp.Reset();
        state_.CadDoc.Reset();
    }

    // The application went away: start it again once, for the files still to come.
    void Reconnect() {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        saved_.clear();  // the instance whose settings they were is gone
        const CallOutcome started = cad::Start(state_.CadApp);
        if (!started.ok()) {
            state_.CadApp.Reset();
            startedByRun_ = false;
            outcome_.unreachable = L"The CAD application stopped and could not be started again: " + started.error;
            return;
        }
        startedByRun_ = true;
        TurnSettingsOff();
    }

    void Fail(const std::wstring& name, const CallOutcome& outcome) {
        outcome_.failed.push_back({name, outcome.error});
        if (IsServerLost(outcome.hr)) Reconnect();
    }

    void ConvertFile(std::int32_t index) {
        const std::wstring& name = input_.names[static_cast<size_t>(index)];
        state_.SourcePath = input_.folder + name;
        state_.TargetPath = TargetPathFor(state_.SourcePath, input_.targetExt);
        view_.FileStarted(index, name);

        // A failed open must leave nothing for the write and close to act on.
        state_.CadDoc.Reset();
        if (control_.StopRequested()) return Stopped(name);
        if (!state_.CadApp) {
            outcome_.failed.push_back({name, outcome_.unreachable});
            return;
        }
        Microsoft::WRL::ComPtr<IDispatch> opener;
        const CallOutcome found = Made(cad::GetOpener(state_.CadApp.Get(), opener));
        // A stop that came during the call: the file is not opened.
        if (found.ok() && control_.StopRequested()) return Stopped(name);
        const CallOutcome open = found.ok() ? Made(cad::Open(opener.Get(), state_.SourcePath, state_.CadDoc)) : found;
        opener.Reset();
        if (!open.ok()) {
            state_.CadDoc.Reset();
            if (open.hr == kStoppedWaiting) return Stopped(name);
            Fail(name, open);
            return;
        }
        if (control_.StopRequested()) {
            // Stopped while the file was opened: it is closed unwritten, as it was found.
            Made(cad::Close(state_.CadDoc.Get()));
            state_.CadDoc.Reset();
            return Stopped(name);
        }
        const CallOutcome write = Made(cad::SaveAs(state_.CadDoc.Get(), state_.TargetPath));
        const CallOutcome close = Made(cad::Close(state_.CadDoc.Get()));
        // Only the write decides whether the file counts; a server lost in either step is started again.
        if (write.ok())
            ++outcome_.converted;
        else
            outcome_.failed.push_back({name, write.error});
        if (IsServerLost(write.hr) || IsServerLost(close.hr)) Reconnect();
    }

    // An instance that the run started is shut down; the user's own gets its settings back.
    void ShutDown() {
        if (!state_.CadApp) return;
        if (startedByRun_) {
            cad::Quit(state_.CadApp.Get());
            return;
        }
        for (const SavedSetting& saved : saved_) cad::PutSetting(state_.CadApp.Get(), saved.setting, saved.value);
    }

    const RunInput& input_;
    RunState& state_;
    RunView& view_;
    RunControl& control_;
    BusyRetryFilter* busyRetry_ = nullptr;
    RunOutcome outcome_;
    int busyInARow_ = 0;
    bool givenUp_ = false;
    bool startedByRun_ = false;
    std::vector<SavedSetting> saved_;
};

}  // namespace

std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt) {
    return source.substr(0, source.size() >= 3 ? source.size() - 3 : 0) + targetExt;
}

std::wstring RunOutcome::StatusText() const {
    const std::wstring counted = failed.empty() ? std::to_wstring(converted)
                                                : std::to_wstring(converted) + L" of " + std::to_wstring(listed);
    return L"Converted " + counted + L" files in : ";
}

std::wstring RunOutcome::ReportText() const {
    if (failed.empty()) return std::wstring();
    std::wstring text;
    if (stopped) text = L"The run was stopped before every file was converted.\n\n";
    if (neverReached)
        text = L"The CAD application could not be reached, so no file was converted.\n\n" + unreachable + L"\n\n";
    text += std::to_wstring(failed.size()) + L" of " + std::to_wstring(listed) + L" files were not converted:\n";
    for (size_t i = 0; i < failed.size() && i < kListedFailures; ++i)
        text += L"\n" + failed[i].name + L": " + failed[i].reason;
    if (failed.size() > kListedFailures)
        text += L"\n... and " + std::to_wstring(failed.size() - kListedFailures) + L" more.";
    return text;
}

void ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control) {
    ConversionRun(input, state, view, control).Execute();
}

void ConvertFiles(const RunInput& input, RunState& state, RunView& view) {
    RunControl control;
    ConvertFiles(input, state, view, control);
}

}  // namespace vt
