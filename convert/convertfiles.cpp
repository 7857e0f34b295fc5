// The loop of a run: it ties the parts together. The plan and the ledger are the run's; an
// instance's side (its thread's message filter, its process, its time limit, its instance and
// its turn) is a Worker's, made on the thread that makes its calls. The files come from one queue,
// in list order. Several instances at once are several workers, each on a thread of its own with
// its own apartment, taking files from the queue, with no interface pointer shared between them:
// everything that they share is in the plan, read only, or in the ledger, under its lock.
#include "convert/convertfiles.h"

#include <windows.h>

#include <algorithm>
#include <exception>

#include "convert/automation.h"
#include "convert/cadinstance.h"
#include "convert/fileturn.h"
#include "convert/instanceprocess.h"
#include "convert/runledger.h"
#include "convert/runplan.h"
#include "convert/timelimit.h"

namespace vt {

namespace {

using run::Ledger;
using run::Plan;
using run::Result;

// The state fields of a run whose owner keeps none.
struct OwnState {
    Microsoft::WRL::ComPtr<IDispatch> CadApp;
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;
    std::wstring SourcePath;
    std::wstring TargetPath;
    std::int16_t FileIndex = 0;
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};
};

// One instance's side of the run, on the thread that makes its calls. Its state is per instance.
struct Worker {
    Worker(const Plan& plan, Ledger& ledger, RunControl& control, RunState& state)
        : filter(control.BusyPatienceMs(), control.StopEvent(), [&ledger](bool busy) { ledger.CadBusy(busy); }),
          limit(control.FileTimeLimitMs(), process,
                [this, &ledger](const std::wstring& reason, const std::wstring& rest) {
                    filter.RefuseCalls();
                    ledger.Abandon(turn.Index(), reason, rest,
                                   [this](std::vector<Result>& results) { turn.KeepEnded(results); });
                }),
          instance(state.CadApp, state.CadDoc, ledger, filter, control, process, limit),
          turn(plan, ledger, instance, limit, control, state) {}

    BusyRetryFilter filter;  // the thread's message filter, for as long as the worker lives
    InstanceProcess process;
    run::TimeLimit limit;
    run::Instance instance;
    run::Turn turn;
};

class ConversionRun {
public:
    ConversionRun(const RunInput& input, RunState& state, RunView& view, RunControl& control)
        : plan_(input), ledger_(plan_, view), state_(state), control_(control) {}

    RunOutcome Execute() {
        std::exception_ptr error;
        {
            Worker worker(plan_, ledger_, control_, state_);
            try {
                RunFiles(worker);
            } catch (const run::Abandoned&) {
                // The outcome and the view were finished on the time limit's thread, which is done
                // with them by now; the application is not let go.
                return ledger_.Outcome();
            } catch (...) {
                error = std::current_exception();
            }
            try {
                worker.instance.LetGo();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        }
        if (error) {
            ledger_.EndedEarly(error);
            return ledger_.Outcome();
        }
        // Shown once the application is let go, so that it is not held while the user reads.
        ledger_.ShowReport();
        return ledger_.Outcome();
    }

private:
    void RunFiles(Worker& worker) {
        // A stop before the run began asks nothing of the application.
        if (plan_.NeedsApplication() && !control_.StopRequested()) {
            std::wstring why;
            if (!worker.instance.Connect(why)) ledger_.NeverReached(why);
        } else {
            worker.instance.EndLeftBehind();
        }
        ledger_.RunStarted();
        for (std::int32_t index = 0; index < plan_.Listed(); ++index) {
            state_.FileIndex = static_cast<std::int16_t>(index);
            std::vector<Result> results;
            if (plan_.AllSkipped(index)) {
                results = plan_.Untried(index, {FileEnd::Skipped, L""});
            } else if (const auto& setAside = worker.instance.SetAside()) {
                results = plan_.Untried(index, {FileEnd::NotRun, *setAside});
            } else if (control_.StopRequested()) {
                results = plan_.Untried(index, {FileEnd::NotRun, run::kStoppedReason});
            } else {
                results = worker.turn.Take(index);
            }
            ledger_.FileDone(index, results);
        }
        // One past the last file; the counter never goes past its top.
        state_.FileIndex = static_cast<std::int16_t>(std::min<std::int32_t>(plan_.Listed(), kMaxListedFiles));
        ledger_.RunEnded();
    }

    const Plan plan_;
    Ledger ledger_;
    RunState& state_;
    RunControl& control_;
};

}  // namespace

std::wstring RunOutcome::StatusText() const {
    const std::wstring counted = failed.empty() ? std::to_wstring(converted)
                                                : std::to_wstring(converted) + L" of " + std::to_wstring(listed);
    return L"Converted " + counted + L" files in : ";
}

RunOutcome ConvertFiles(const RunInput& input, RunView& view, RunControl& control) {
    OwnState own;
    return ConversionRun(input, own.state, view, control).Execute();
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control) {
    return ConversionRun(input, state, view, control).Execute();
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view) {
    RunControl control;
    return ConvertFiles(input, state, view, control);
}

}  // namespace vt
