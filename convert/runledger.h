// The ledger of a run: its one outcome and its one view. Every call on the view goes through the
// ledger, one at a time, from whichever thread makes it: the run's, or the time limit's when it
// gives the run over. Its state is the run's, shared by every instance that the run uses.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "convert/convertfiles.h"
#include "convert/runplan.h"

namespace vt::run {

class Ledger {
public:
    // `plan` and `view` outlive the ledger.
    Ledger(const Plan& plan, RunView& view);
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // The application could not be attached to or started, for `why`.
    void NeverReached(const std::wstring& why);
    // The run is under way; told once.
    void RunStarted();
    // File `index`, named `name`, has its turn from now: its time runs from here.
    void FileStarted(std::int32_t index, const std::wstring& name);
    // File `index` has ended, its outputs as `results` (one per format, in order): counted, and
    // told at once with its outputs and its time, those of the formats that it takes. With one
    // instance the files end in list order; with several, in the order in which they end.
    void FileDone(std::int32_t index, const std::vector<Result>& results);
    // The files that have not ended, when no instance will reach them: not run for `reason`.
    void EndUnreached(const std::wstring& reason);
    // The application turned a call away as busy (true), or takes calls again (false).
    void CadBusy(bool busy);
    // What else the user must know.
    void Note(const std::wstring& note);
    // Every file has ended.
    void RunEnded();
    // Once the application is let go: the report, when a file was not converted or a note made.
    void ShowReport();
    // Something ended the run early: the files not reached end as not run, as far as the view
    // takes them, and the outcome carries `error`.
    void EndedEarly(const std::exception_ptr& error);

    // From the time limit's thread, while the run's thread waits in a call that may never return:
    // the run is given over. The file under way, `index` (-1 for the first that has not ended,
    // when no turn is under way), ends, its outputs failing for `reason` but for those that
    // `keepEnded` fills in (the ones its turn has ended); the rest are not run for `rest`; the
    // view is told the run's end, its report and that the run is abandoned. From here on the
    // ledger tells the view nothing more.
    void Abandon(std::int32_t index, const std::wstring& reason, const std::wstring& rest,
                 const std::function<void(std::vector<Result>&)>& keepEnded);

    // From the time limit's thread, in a run of several instances, while the thread of one of
    // them waits in a call that may never return: that instance is given over, and the others go
    // on. Its file under way, `index` (none when -1), ends as Abandon ends it; the run's view is
    // told that the run is abandoned only at its end (TellAbandoned).
    void AbandonFile(std::int32_t index, const std::wstring& reason,
                     const std::function<void(std::vector<Result>&)>& keepEnded);
    // At the end of a run of several instances, of which one was given over: the view is told.
    void TellAbandoned();
    // How many instances the run used at once.
    void SetInstances(std::int32_t instances);

    RunOutcome Outcome() const;

private:
    void RunStartedLocked();
    void FileDoneLocked(std::int32_t index, const std::vector<Result>& results);
    void EndUnreachedLocked(const std::wstring& reason);
    // File `index`, whose turn was given over, ends: its outputs fail for `reason`, but for those
    // that `keepEnded` fills in. Nothing when it has ended, or is no file of the run.
    void EndGivenOverLocked(std::int32_t index, const std::wstring& reason,
                            const std::function<void(std::vector<Result>&)>& keepEnded);
    // The view is told that the run is abandoned, and told nothing more.
    void TellAbandonedLocked();
    std::int32_t FirstUnendedLocked() const;

    mutable std::mutex lock_;
    const Plan& plan_;
    RunView& view_;
    RunOutcome outcome_;
    bool runStarted_ = false;
    bool abandoned_ = false;
    std::vector<bool> ended_;                                                // per file
    std::map<std::int32_t, std::chrono::steady_clock::time_point> started_;  // the files under way, since when
};

}  // namespace vt::run
