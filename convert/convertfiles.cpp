#include "convert/convertfiles.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "common/error.h"
#include "common/path.h"
#include "common/text.h"
#include "convert/automation.h"
#include "convert/cadapp.h"
#include "convert/instanceprocess.h"
#include "convert/instancerecord.h"
#include "convert/outputfile.h"
#include "convert/waits.h"
#include "convert/watchdog.h"

namespace vt {

namespace {

// Why a file was not converted when the run ended before it.
constexpr wchar_t kStoppedReason[] = L"the run was stopped";
constexpr wchar_t kGivenUpReason[] =
    L"not tried: the CAD application stayed busy for two calls in a row, so the run gave it up";

// After so many files in a row that each lost the application, the run gives it up.
constexpr size_t kMostLostInARow = 3;

// How often, and how far apart, a start that finds the class unknown is tried again.
constexpr int kStartRetries = 3;
constexpr DWORD kStartRetryMs = 300;
// After so many files in a row that ran past the time limit, the run gives the application up.
constexpr int kMostTimeOutsInARow = 3;
// How long an instance that ran past the time limit is given to exit once its windows are told
// to close, before its process is ended.
constexpr DWORD kCloseWaitMs = 5000;

// Thrown on the run's thread when its call returns after the run was given over (see
// RunView::RunAbandoned): the run then does nothing more.
struct GivenOver {};

// A setting of an attached instance, as the user had it, to be put back at the end.
struct SavedSetting {
    DISPID setting;
    VARIANT_BOOL value;
};

// The last component of `path`: the name itself, without the folders before it.
std::wstring LeafName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// How one file's turn ended, and why when it was not converted.
struct FileEnding {
    FileEnd end = FileEnd::Converted;
    std::wstring reason;
};

// One output of a file, through the file's turn.
struct OutputTurn {
    std::size_t format = 0;  // the format's place in RunInput::targetExts
    std::wstring path;
    OutputState before{};  // what stood at the path before the turn's first call
    FileEnding ending{};   // how it ended, once `ended`
    bool ended = false;
};

// What became of one try at a file's calls, for the outputs that it did not end itself.
enum class TryResult {
    Done,      // every output has ended
    Failed,    // the file could not be opened: the outputs not ended fail for `reason`
    Stopped,   // the run was stopped: the outputs not ended are not run
    Lost,      // the application went away: the outputs not ended are tried again on the next one
    TimedOut,  // a span of the file's calls ran past the time limit, and the instance was ended
};

struct TryOutcome {
    TryResult result = TryResult::Failed;
    std::wstring reason;  // why the outputs not ended were not written
};

// The state fields of a run whose owner keeps none.
struct OwnState {
    Microsoft::WRL::ComPtr<IDispatch> CadApp;
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;
    std::wstring SourcePath;
    std::wstring TargetPath;
    std::int16_t FileIndex = 0;
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};
};

class ConversionRun {
public:
    ConversionRun(const RunInput& input, RunState& state, RunView& view, RunControl& control)
        : input_(input), state_(state), view_(view), control_(control) {
        outcome_.listed = static_cast<std::int32_t>(std::min<size_t>(input.names.size(), kMaxListedFiles));
    }

    RunOutcome Execute() {
        {
            BusyRetryFilter busyRetry(control_.BusyPatienceMs(), control_.StopEvent(),
                                      [this](bool busy) { view_.CadBusy(busy); });
            busyRetry_ = &busyRetry;
            try {
                ConvertAll();
            } catch (const GivenOver&) {
                // The outcome and the view were finished on the watchdog's thread, which is done
                // with them by now; the application is not let go.
                state_.CadDoc.Reset();
                state_.CadApp.Reset();
                return outcome_;
            } catch (...) {
                outcome_.error = std::current_exception();
            }
            try {
                LetGo();
            } catch (...) {
                if (!outcome_.error) outcome_.error = std::current_exception();
            }
        }
        if (outcome_.error) {
            // The files not reached end as not run, so that every file has its end.
            try {
                EndUnreached(L"the run ended early: " + DescribeException(outcome_.error));
            } catch (...) {
                // A view that cannot take them: the outcome still says what ended the run.
            }
            return outcome_;
        }
        // Shown once the application is let go, so that it is not held while the user reads.
        if (!outcome_.failed.empty() || !outcome_.notes.empty()) view_.ShowReport(outcome_);
        return outcome_;
    }

private:
    void ConvertAll() {
        // Which outputs are skipped is settled before any call, so that a file whose outputs are
        // all up to date is not opened, and a run whose files all are does not call the
        // application at all.
        const size_t formats = input_.targetExts.size();
        skipped_.assign(static_cast<size_t>(outcome_.listed) * formats, false);
        bool needsApplication = false;
        for (std::int32_t index = 0; index < outcome_.listed; ++index) {
            const size_t i = static_cast<size_t>(index);
            const std::wstring source = input_.folder + input_.names[i];
            for (size_t format = 0; format < formats; ++format) {
                const bool skip = input_.skipUpToDate && IsUpToDate(source, OutputPathOf(input_, i, format));
                skipped_[i * formats + format] = skip;
                needsApplication = needsApplication || !skip;
            }
        }
        // A stop before the run began asks nothing of the application.
        if (needsApplication && !control_.StopRequested()) {
            std::wstring why;
            if (!Connect(why)) {
                outcome_.unreachable = why;
                outcome_.neverReached = true;
            }
        }
        view_.RunStarted();
        runStarted_ = true;
        for (std::int32_t index = 0; index < outcome_.listed; ++index) {
            state_.FileIndex = static_cast<std::int16_t>(index);
            std::vector<FileEnding> endings;
            if (AllSkipped(index)) {
                endings.assign(formats, FileEnding{FileEnd::Skipped, L""});
            } else if (control_.StopRequested() || givenUp_) {
                endings = EndingsOf(index, {FileEnd::NotRun, NotRunReason()});
            } else {
                endings = ConvertFile(index);
            }
            End(index, endings);
        }
        // One past the last file; the counter never goes past its top.
        state_.FileIndex = static_cast<std::int16_t>(std::min<std::int32_t>(outcome_.listed, kMaxListedFiles));
        view_.RunEnded(outcome_);
    }

    bool Skipped(std::int32_t index, size_t format) const {
        return skipped_[static_cast<size_t>(index) * input_.targetExts.size() + format];
    }
    bool AllSkipped(std::int32_t index) const {
        for (size_t format = 0; format < input_.targetExts.size(); ++format)
            if (!Skipped(index, format)) return false;
        return true;
    }

    // The ends of file `index`'s outputs when none of them is tried: those up to date are
    // skipped, the others end as `ending`.
    std::vector<FileEnding> EndingsOf(std::int32_t index, const FileEnding& ending) const {
        std::vector<FileEnding> endings;
        for (size_t format = 0; format < input_.targetExts.size(); ++format)
            endings.push_back(Skipped(index, format) ? FileEnding{FileEnd::Skipped, L""} : ending);
        return endings;
    }

    // File `index` has ended, its outputs as `endings` (one per format, in order): counted, and
    // told, each output and then the file as a whole.
    void End(std::int32_t index, const std::vector<FileEnding>& endings) {
        const std::wstring& name = input_.names[static_cast<size_t>(index)];
        FileResult result;
        result.index = index;
        for (size_t format = 0; format < endings.size(); ++format) {
            const FileEnding& ending = endings[format];
            const std::wstring output = OutputPathOf(input_, static_cast<size_t>(index), format);
            switch (ending.end) {
                case FileEnd::Converted: ++outcome_.converted; break;
                case FileEnd::Skipped: ++outcome_.skipped; break;
                case FileEnd::Failed: outcome_.failed.push_back({name, ending.reason, output}); break;
                case FileEnd::NotRun:
                    outcome_.failed.push_back({name, ending.reason, output});
                    ++outcome_.notRun;
                    if (ending.reason == kStoppedReason) outcome_.stopped = true;
                    break;
            }
            result.outputs.push_back({format, output, ending.end, ending.reason});
        }
        ended_ = index + 1;
        const FileEnding whole = WholeEnding(endings);
        result.how = whole.end;
        result.reason = whole.reason;
        if (index == startedIndex_) result.time = std::chrono::steady_clock::now() - startTime_;
        view_.FileDone(result);
    }

    // A file's end as a whole: failed when an output failed, else not run when one was not run,
    // else converted when one was written, else skipped; with the reason of its first such output.
    static FileEnding WholeEnding(const std::vector<FileEnding>& endings) {
        for (const FileEnd end : {FileEnd::Failed, FileEnd::NotRun, FileEnd::Converted})
            for (const FileEnding& ending : endings)
                if (ending.end == end) return ending;
        return {FileEnd::Skipped, L""};
    }

    // The files from the first that has not ended on are not run, for `reason`.
    void EndUnreached(const std::wstring& reason) {
        for (std::int32_t index = ended_; index < outcome_.listed; ++index)
            End(index, std::vector<FileEnding>(input_.targetExts.size(), FileEnding{FileEnd::NotRun, reason}));
    }

    // Why a file is not run once the run has stopped, or given the application up.
    std::wstring NotRunReason() const {
        if (givenUp_) return *givenUp_;
        return kStoppedReason;
    }

    // Attach to a running instance, or else start one, and turn its settings off. A running
    // instance is the user's own, unless it is one that an earlier run started and left behind:
    // only the settings that could be read are turned off, to be put back at the end. False when
    // neither worked; `why` says why.
    bool Connect(std::wstring& why) {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        saved_.clear();
        startedByRun_ = false;
        record_.LetGo();
        // The records of instances that have gone are cleared on the way.
        const std::vector<FoundRecord> records = ScanInstanceRecords(record_.Folder());
        if (cad::Attach(state_.CadApp).ok()) {
            if (TakeOver(records)) {
                for (DISPID setting : cad::kSettings)
                    CountBusy(cad::PutSetting(state_.CadApp.Get(), setting, VARIANT_FALSE));
                startedByRun_ = true;
                return true;
            }
            for (DISPID setting : cad::kSettings) {
                VARIANT_BOOL value = VARIANT_FALSE;
                if (CountBusy(cad::GetSetting(state_.CadApp.Get(), setting, value)).ok())
                    saved_.push_back({setting, value});
            }
            for (const SavedSetting& saved : saved_)
                CountBusy(cad::PutSetting(state_.CadApp.Get(), saved.setting, VARIANT_FALSE));
            return true;
        }
        state_.CadApp.Reset();
        return StartOwn(why);
    }

    // Starts an instance of the run's own and turns its settings off. False when it could not be
    // started; `why` says why.
    bool StartOwn(std::wstring& why) {
        // The start, and the settings of the new instance, are held to the time limit.
        instance_.Note(cad::kProgId);
        Watch(Span::Start, true);
        CallOutcome started = cad::Start(state_.CadApp);
        // Just after an instance has gone away, the system may not know the class for a moment
        // (Wine's does so now and then): the start is tried again a few times before it fails.
        for (int again = 0; again < kStartRetries && started.hr == REGDB_E_CLASSNOTREG; ++again) {
            if (::WaitForSingleObject(control_.StopEvent(), kStartRetryMs) == WAIT_OBJECT_0) break;
            state_.CadApp.Reset();
            started = cad::Start(state_.CadApp);
        }
        instance_.Settle();
        if (started.ok()) {
            for (DISPID setting : cad::kSettings)
                CountBusy(cad::PutSetting(state_.CadApp.Get(), setting, VARIANT_FALSE));
        }
        if (TimedOut()) {
            state_.CadApp.Reset();
            why = timedOutReason_;
            return false;
        }
        if (!started.ok()) {
            state_.CadApp.Reset();
            why = started.error;
            return false;
        }
        startedByRun_ = true;
        record_.Own(instance_.Id());
        return true;
    }

    // Whether the instance just attached to is one that a run started and left behind without
    // letting it go (its program was ended from outside, or crashed): the run then takes it over
    // as its own. Its settings are the ones that run turned off, not the user's, and it is shut
    // down at the end. Its record becomes this run's, written before the old one goes, so that
    // an end of this run between the two leaves a record of it still; when this run's cannot be
    // written, the old one stays for the next run.
    bool TakeOver(const std::vector<FoundRecord>& records) {
        if (records.empty()) return false;
        std::wstring why;
        const std::wstring image = LocalServerImage(cad::kProgId, why);
        if (image.empty()) return false;
        const std::vector<InstanceRecord> left = AttachedOrphan(records, ProcessesRunning(image));
        if (left.empty()) return false;
        const DWORD id = left.front().instance.id;
        instance_.Take(id);
        if (record_.Own(id))
            for (const InstanceRecord& old : left) RemoveInstanceRecord(record_.Folder(), old.owner);
        return true;
    }

    // What the watchdog watches: the calls of the file being converted, or a start.
    enum class Span { File, Start };

    // A span of calls begins, held to the time limit: on an instance that the run started or
    // not (the user's own).
    void Watch(Span span, bool startedByRun) {
        watchedSpan_ = span;
        watchedStartedByRun_ = startedByRun;
        watchdog_.Arm();
    }

    // The span of calls has ended: whether it ran past the time limit (timedOutReason_ then says
    // how it ended). When the run was given over meanwhile, the run does nothing more.
    bool TimedOut() {
        if (!watchdog_.Disarm()) return false;
        if (givenOver_) throw GivenOver{};
        return true;
    }

    // On the watchdog's thread, while the run's thread waits in a call that has run past the
    // limit. An instance that the run started is ended, as Windows ends a hung program, and the
    // run goes on once the call returns; the user's own is left running, and so is one whose
    // process cannot be told for certain, and the run is given over.
    void OnDeadline() {
        const std::wstring limit = TimeLimitText(watchdog_.LimitMs());
        const std::wstring late = watchedSpan_ == Span::File ? L"did not finish within " + limit
                                                             : L"the CAD application did not start within " + limit;
        if (!watchedStartedByRun_) {
            GiveOver(late + L"; the CAD session is the user's own and was left running",
                     L"not tried: the CAD session did not answer, and as it is the user's own it was left running");
            return;
        }
        std::wstring why;
        if (instance_.End(kCloseWaitMs, why) != Ending::NotEnded) {
            timedOutReason_ = late + L"; the CAD application was ended";
            return;
        }
        GiveOver(late + L"; the CAD application was left running, as " + why,
                 L"not tried: the CAD application did not answer and could not be ended");
    }

    // The run cannot go on: the file under way ends with `reason`, the rest are not run for
    // `rest`, the view is told, and the run's thread, once its call returns, does nothing more.
    void GiveOver(const std::wstring& reason, const std::wstring& rest) {
        givenOver_ = true;
        busyRetry_->RefuseCalls();
        try {
            if (!runStarted_) {
                view_.RunStarted();
                runStarted_ = true;
            }
            if (ended_ < outcome_.listed) End(ended_, GivenOverEndings(reason));
            EndUnreached(rest);
            view_.RunEnded(outcome_);
            view_.ShowReport(outcome_);
        } catch (...) {
            if (!outcome_.error) outcome_.error = std::current_exception();
        }
        try {
            view_.RunAbandoned(outcome_);
        } catch (...) {
            // The program ends without this view; the outcome says what the run did.
        }
    }

    // The ends of the outputs of the file under way when the run is given over in its calls: those
    // that have ended keep their ends, the others fail for `reason`. The run's thread wrote the
    // ends before it armed the watchdog for the span that ran past the limit.
    std::vector<FileEnding> GivenOverEndings(const std::wstring& reason) {
        std::vector<FileEnding> endings = EndingsOf(ended_, {FileEnd::Failed, reason});
        const std::lock_guard<std::mutex> lock(turnLock_);
        for (const OutputTurn& turn : turn_)
            if (turn.ended) endings[turn.format] = turn.ending;
        return endings;
    }

    // A file ran past the time limit and its instance was ended: a new one is started for the
    // files after it, unless files ran past it so often in a row that the application is given up.
    void TimedOutFile() {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        startedByRun_ = false;
        // The instance started here has had no file yet: the count of this turn brings it to 0.
        filesOnInstance_ = -1;
        record_.LetGo();
        if (++timeOutsInARow_ == kMostTimeOutsInARow) {
            givenUp_ = L"not tried: " + std::to_wstring(timeOutsInARow_) + L" files in a row did not finish within " +
                       TimeLimitText(watchdog_.LimitMs()) + L", so the run gave the CAD application up";
            return;
        }
        std::wstring why;
        if (!Connect(why))
            outcome_.unreachable = L"The CAD application was ended and could not be started again: " + why;
    }

    // Once an instance that the run started has had `restartEvery` files, it is shut down as at the
    // end of a run and a new one is started for the next file. The user's own session is never
    // restarted: a note says so, once.
    void RestartIfDue() {
        if (input_.restartEvery <= 0 || filesOnInstance_ < input_.restartEvery || !state_.CadApp ||
            control_.StopRequested())
            return;
        const std::wstring every = input_.restartEvery == 1 ? std::wstring(L"file")
                                                            : std::to_wstring(input_.restartEvery) + L" files";
        if (!startedByRun_) {
            if (!restartNoted_)
                outcome_.notes.push_back(
                    L"The CAD application is your own CAD session, so it was not restarted every " + every + L".");
            restartNoted_ = true;
            return;
        }
        filesOnInstance_ = 0;
        ShutDown();
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        std::wstring why;
        if (!StartOwn(why))
            outcome_.unreachable = L"The CAD application was shut down after " + every +
                                   L" and could not be started again: " + why;
    }

    // Keeps count of the calls in a row that a busy application turned away for the whole
    // patience: after two, it is given up for the rest of the run.
    const CallOutcome& CountBusy(const CallOutcome& outcome) {
        busyInARow_ = IsBusy(outcome.hr) ? busyInARow_ + 1 : 0;
        if (busyInARow_ >= 2 && !givenUp_) {
            givenUp_ = kGivenUpReason;
            busyRetry_->StopRetrying();  // letting go must not wait a whole patience per call again
        }
        return outcome;
    }

    // Whether `outcome` means that the application is gone. A failure that a live server gives
    // too is settled by one cheap call on the application.
    bool Lost(const CallOutcome& outcome) {
        if (IsServerLost(outcome.hr)) return true;
        if (!IsPerhapsLost(outcome.hr) || !state_.CadApp) return false;
        VARIANT_BOOL value = VARIANT_FALSE;
        const CallOutcome probe = cad::GetSetting(state_.CadApp.Get(), cad::kSettings[0], value);
        return IsServerLost(probe.hr) || IsPerhapsLost(probe.hr);
    }

    // The instance that went away is forgotten: its references, its settings and its record.
    void ForgetInstance() {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        saved_.clear();  // the instance whose settings they were is gone
        startedByRun_ = false;
        filesOnInstance_ = 0;
        record_.LetGo();
    }

    // The application went away: attach to one that runs, or else start one. False when there
    // is none to go on with.
    bool Restart() {
        ForgetInstance();
        std::wstring why;
        if (Connect(why)) return true;
        outcome_.unreachable = L"The CAD application stopped and could not be started again: " + why;
        return false;
    }

    // The application is let go: shut down or given its settings back, and every reference
    // dropped, whatever the shutting down threw; that goes on to the caller.
    void LetGo() {
        std::exception_ptr failed;
        try {
            ShutDown();
        } catch (...) {
            failed = std::current_exception();
        }
        state_.CadApp.Reset();
        state_.CadDoc.Reset();
        record_.LetGo();
        if (failed) std::rethrow_exception(failed);
    }

    // File `index`'s turn: its outputs that are not up to date, from one open of it.
    std::vector<FileEnding> ConvertFile(std::int32_t index) {
        const size_t i = static_cast<size_t>(index);
        const std::wstring& name = input_.names[i];
        state_.SourcePath = input_.folder + name;
        for (size_t format = 0; format < input_.targetExts.size(); ++format)
            if (!Skipped(index, format)) {
                state_.TargetPath = OutputPathOf(input_, i, format);
                break;
            }
        startedIndex_ = index;
        startTime_ = std::chrono::steady_clock::now();
        view_.FileStarted(index, name);
        // A failed open must leave nothing for the writes and the close to act on.
        state_.CadDoc.Reset();

        if (control_.StopRequested()) return EndingsOf(index, {FileEnd::NotRun, kStoppedReason});
        if (IsDeviceName(LeafName(name)))
            return EndingsOf(index, {FileEnd::Failed,
                                     L"not opened: the name is a device of Windows, so its "
                                     L"output would go to the device"});
        std::vector<FileEnding> endings = EndingsOf(index, {});
        turn_.clear();
        for (size_t format = 0; format < input_.targetExts.size(); ++format) {
            if (Skipped(index, format)) continue;
            OutputTurn turn{format, OutputPathOf(input_, i, format)};
            // Two names that differ only in case have one output where case does not count.
            const auto [first, isNew] = outputs_.try_emplace(CaseKey(turn.path), name);
            if (!isNew) {
                endings[format] = {FileEnd::Failed,
                                   L"not converted: its output would overwrite that of " + first->second};
                continue;
            }
            if (!input_.outputFolder.empty()) {
                const std::wstring unmade = MakeOutputFolders(turn.path);
                if (!unmade.empty()) {
                    endings[format] = {FileEnd::Failed, L"not converted: " + unmade};
                    continue;
                }
            }
            turn_.push_back(std::move(turn));
        }
        if (turn_.empty()) return endings;

        RestartIfDue();
        // What stands at each output before the turn's first call: a turn that does not write an
        // output leaves nothing there that it made or changed, and a write counts only if it wrote
        // a file.
        for (OutputTurn& turn : turn_) turn.before = NoteOutput(turn.path);
        TakeTurn();
        ++filesOnInstance_;
        for (OutputTurn& turn : turn_) {
            FileEnding& ending = turn.ending;
            if (ending.end == FileEnd::Converted) {
                const std::wstring unwritten = CheckWrittenOutput(turn.path, turn.before);
                if (!unwritten.empty()) ending = {FileEnd::Failed, unwritten};
            }
            if (ending.end != FileEnd::Converted) {
                const std::wstring left = RemoveTouchedOutput(turn.path, turn.before);
                // A stopped output keeps the reason that marks the run as stopped.
                if (!left.empty() && ending.end == FileEnd::Failed) ending.reason += L"; " + left;
                if (!left.empty() && ending.end != FileEnd::Failed)
                    outcome_.notes.push_back(name + L": " + turn.path + L": " + left);
            }
            endings[turn.format] = ending;
        }
        turn_.clear();
        return endings;
    }

    // An output of the turn ends as `ending`. The watchdog's thread may read the turn's ends
    // meanwhile, when the run is given over.
    void EndOutput(OutputTurn& turn, const FileEnding& ending) {
        const std::lock_guard<std::mutex> lock(turnLock_);
        turn.ending = ending;
        turn.ended = true;
    }

    // The outputs of the turn that have not ended yet end as `ending`.
    void EndRest(const FileEnding& ending) {
        for (OutputTurn& turn : turn_)
            if (!turn.ended) EndOutput(turn, ending);
    }

    // The current file's calls, until every output of the turn has ended: written, failed, or
    // not run because the run stopped.
    void TakeTurn() {
        // A file whose calls the loss of the application cut off is tried once more on the next
        // one, for the outputs that were not written yet.
        for (int attempt = 1;; ++attempt) {
            if (control_.StopRequested()) return EndRest({FileEnd::NotRun, kStoppedReason});
            if (!state_.CadApp) return EndRest({FileEnd::Failed, outcome_.unreachable});
            LateSpan late;
            const TryOutcome tried = TryFile(late);
            if (tried.result == TryResult::TimedOut) {
                // The output whose span it was fails for the time limit. The others that it kept
                // from being written fail with it: for the same reason when the span held the
                // open, else as the instance was ended under them.
                const std::wstring kept = late.withOpen
                                              ? timedOutReason_
                                              : L"not written: the CAD application was ended while it wrote " +
                                                    LeafName(turn_[late.output].path) + L": " + timedOutReason_;
                EndOutput(turn_[late.output], {FileEnd::Failed, timedOutReason_});
                EndRest({FileEnd::Failed, kept});
                lostInARow_.clear();
                TimedOutFile();
                return;
            }
            timeOutsInARow_ = 0;
            switch (tried.result) {
                case TryResult::Done:
                case TryResult::TimedOut: lostInARow_.clear(); return;
                case TryResult::Stopped: return EndRest({FileEnd::NotRun, kStoppedReason});
                case TryResult::Failed: lostInARow_.clear(); return EndRest({FileEnd::Failed, tried.reason});
                case TryResult::Lost: break;
            }
            if (attempt == 1) {
                if (Restart()) continue;
                return EndRest({FileEnd::Failed, L"the CAD application was lost: " + tried.reason});
            }
            // Lost on its second try too: the file counts once in the row of files that lost
            // the application, and the next file gets a new instance unless the row is too long.
            EndRest({FileEnd::Failed, L"the CAD application was lost twice on this file: " + tried.reason});
            lostInARow_.push_back(LeafName(input_.names[static_cast<size_t>(state_.FileIndex)]));
            if (lostInARow_.size() < kMostLostInARow) {
                Restart();
                return;
            }
            ForgetInstance();
            std::wstring names;
            for (const std::wstring& name : lostInARow_) names += (names.empty() ? L"" : L", ") + name;
            givenUp_ = L"not tried: the CAD application was lost on " + std::to_wstring(lostInARow_.size()) +
                       L" files in a row (" + names + L"), and the run gave it up";
            return;
        }
    }

    // The span of calls that ran past the time limit: the turn's output whose span it was, and
    // whether the span held the file's open.
    struct LateSpan {
        size_t output = 0;
        bool withOpen = true;
    };

    // Open the current file, write each output of the turn that has not ended, in format order,
    // and close it. Each output's calls are held to the time limit on their own: the first
    // output's from getting the opener, the last's to the close. When a span runs past it,
    // `late` tells whose span it was.
    TryOutcome TryFile(LateSpan& late) {
        size_t current = 0;
        while (current < turn_.size() && turn_[current].ended) ++current;
        late = {current, true};
        Watch(Span::File, startedByRun_);
        Microsoft::WRL::ComPtr<IDispatch> opener;
        const CallOutcome found = CountBusy(cad::GetOpener(state_.CadApp.Get(), opener));
        const CallOutcome open = found.ok() && !control_.StopRequested()
                                     ? CountBusy(cad::Open(opener.Get(), state_.SourcePath, state_.CadDoc))
                                     : found;
        opener.Reset();
        if (!open.ok()) {
            state_.CadDoc.Reset();
            if (TimedOut()) return {TryResult::TimedOut, L""};
            if (open.hr == kStoppedWaiting) return {TryResult::Stopped, open.error};
            return {Lost(open) ? TryResult::Lost : TryResult::Failed, open.error};
        }
        // A stop that came while the file was opened, or during the call before: the file is
        // not opened, or closed unwritten as it was found.
        if (!state_.CadDoc || control_.StopRequested()) return CloseStopped();

        bool wroteAny = false;  // a write of this try came back, so a span has ended
        for (; current < turn_.size(); ++current) {
            OutputTurn& turn = turn_[current];
            if (turn.ended) continue;
            if (wroteAny) {
                // The next output's span begins once the last one's write has come back in time.
                if (TimedOut()) return {TryResult::TimedOut, L""};
                late = {current, false};
                Watch(Span::File, startedByRun_);
                if (control_.StopRequested()) return CloseStopped();
            }
            if (givenUp_) {
                EndRest({FileEnd::NotRun, *givenUp_});
                break;
            }
            state_.TargetPath = turn.path;
            const CallOutcome write = CountBusy(cad::SaveAs(state_.CadDoc.Get(), turn.path));
            wroteAny = true;
            if (write.ok()) {
                EndOutput(turn, {FileEnd::Converted, L""});
                continue;
            }
            if (Lost(write)) {
                state_.CadDoc.Reset();
                if (TimedOut()) return {TryResult::TimedOut, L""};
                return {TryResult::Lost, write.error};
            }
            EndOutput(turn, {FileEnd::Failed, write.error});
        }
        const CallOutcome close = CountBusy(cad::Close(state_.CadDoc.Get()));
        state_.CadDoc.Reset();
        if (TimedOut()) return {TryResult::TimedOut, L""};
        // Only the writes decide whether the outputs count. A loss at the close, once every output
        // is written, is met by the next file's first call; an output whose write failed is tried
        // again on the next instance.
        if (IsServerLost(close.hr)) {
            bool retry = false;
            const std::lock_guard<std::mutex> lock(turnLock_);
            for (OutputTurn& turn : turn_) {
                if (turn.ending.end != FileEnd::Failed) continue;
                turn.ended = false;
                retry = true;
            }
            if (retry) return {TryResult::Lost, close.error};
        }
        return {TryResult::Done, L""};
    }

    // The run was stopped with the file open, or before it was: it is closed unwritten, and the
    // outputs not ended are not run.
    TryOutcome CloseStopped() {
        if (state_.CadDoc) CountBusy(cad::Close(state_.CadDoc.Get()));
        state_.CadDoc.Reset();
        if (TimedOut()) return {TryResult::TimedOut, L""};
        return {TryResult::Stopped, L""};
    }

    // An instance that the run started is shut down; the user's own gets its settings back.
    // What could not be done is a note of the run.
    void ShutDown() {
        if (!state_.CadApp) return;
        if (startedByRun_) {
            const CallOutcome quit = cad::Quit(state_.CadApp.Get());
            if (!quit.ok())
                outcome_.notes.push_back(
                    L"The CAD application that the run started did not shut down, and may still be running "
                    L"without a window: " +
                    quit.error);
            record_.LetGo();
            return;
        }
        for (const SavedSetting& saved : saved_) {
            const CallOutcome put = cad::PutSetting(state_.CadApp.Get(), saved.setting, saved.value);
            if (!put.ok())
                outcome_.notes.push_back(L"The setting " + std::to_wstring(saved.setting) +
                                         L" of your CAD session could not be put back as it was: " + put.error);
        }
    }

    const RunInput& input_;
    RunState& state_;
    RunView& view_;
    RunControl& control_;
    BusyRetryFilter* busyRetry_ = nullptr;
    RunOutcome outcome_;
    std::int32_t ended_ = 0;          // the files before this one have ended
    std::int32_t startedIndex_ = -1;  // the file last told FileStarted, and when
    std::chrono::steady_clock::time_point startTime_{};
    int busyInARow_ = 0;
    std::vector<std::wstring>
        lostInARow_;  // the names of the files in a row, up to the one at hand, that lost the application
    std::int32_t filesOnInstance_ = 0;     // the files that the instance at hand has had
    bool restartNoted_ = false;            // the note that the user's session is not restarted is made
    std::optional<std::wstring> givenUp_;  // why, once the run has given the application up
    bool startedByRun_ = false;
    bool runStarted_ = false;  // the view was told RunStarted
    // The time limit: the process of the instance that the run started, what is watched, and how
    // the last span that ran past the limit ended (written by the watchdog, read after Disarm).
    InstanceProcess instance_;
    Span watchedSpan_ = Span::File;
    bool watchedStartedByRun_ = false;
    std::wstring timedOutReason_;
    std::atomic<bool> givenOver_{false};
    int timeOutsInARow_ = 0;
    Watchdog watchdog_{control_.FileTimeLimitMs(), [this] { OnDeadline(); }};
    // The record of the instance that the run owns, while it owns one that it started or took over.
    InstanceRecordKeeper record_{InstanceRecordFolder()};
    std::vector<SavedSetting> saved_;
    std::map<std::wstring, std::wstring> outputs_;  // output path's case key -> the name that has it
    std::vector<bool> skipped_;                     // per file and format, in that order: the output is up to date
    std::vector<OutputTurn> turn_;                  // the outputs of the file under way that its turn writes
    std::mutex turnLock_;                           // the ends in turn_, which the watchdog's thread reads
};

}  // namespace

bool IsDeviceName(const std::wstring& name) {
    // The device is the part before the first dot, less trailing spaces.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    stem = CaseKey(stem);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt) {
    return source.substr(0, source.size() >= 3 ? source.size() - 3 : 0) + targetExt;
}

std::wstring RunOutcome::StatusText() const {
    const std::wstring counted = failed.empty() ? std::to_wstring(converted)
                                                : std::to_wstring(converted) + L" of " + std::to_wstring(listed);
    return L"Converted " + counted + L" files in : ";
}

std::wstring OutputPathOf(const RunInput& input, std::size_t index, std::size_t output) {
    const std::wstring& base = input.outputFolder.empty() ? input.folder : input.outputFolder;
    return TargetPathFor(base + input.names[index], input.targetExts[output]);
}

bool IsUpToDate(const std::wstring& source, const std::wstring& target) {
    WIN32_FILE_ATTRIBUTE_DATA output{};
    if (!::GetFileAttributesExW(FileCallPath(target).c_str(), GetFileExInfoStandard, &output)) return false;
    if ((output.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    WIN32_FILE_ATTRIBUTE_DATA part{};
    if (!::GetFileAttributesExW(FileCallPath(source).c_str(), GetFileExInfoStandard, &part)) return false;
    return ::CompareFileTime(&output.ftLastWriteTime, &part.ftLastWriteTime) >= 0;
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
