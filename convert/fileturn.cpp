#include "convert/fileturn.h"

#include "common/path.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/cadapp.h"
#include "convert/waits.h"

namespace vt::run {

namespace {

// After so many files in a row that ran past the time limit, the run sets the instance aside.
constexpr int kMostTimeOutsInARow = 3;
// After so many files in a row that each lost the instance, the run sets it aside.
constexpr std::size_t kMostLostInARow = 3;

}  // namespace

Turn::Turn(const Plan& plan, Ledger& ledger, Instance& instance, TimeLimit& limit, const RunControl& control,
           RunState& state)
    : plan_(plan), ledger_(ledger), instance_(instance), limit_(limit), control_(control), state_(state) {}

std::vector<Result> Turn::Take(std::int32_t index) {
    index_ = index;
    const ScopeExit between([this] { index_ = -1; });
    const std::wstring& name = plan_.Name(index);
    state_.SourcePath = plan_.SourcePath(index);
    kind_ = plan_.Kind(index);
    for (std::size_t format = 0; format < plan_.Formats(); ++format)
        if (!plan_.Skipped(index, format)) {
            state_.TargetPath = plan_.OutputPath(index, format);
            break;
        }
    ledger_.FileStarted(index, name);

    if (control_.StopRequested()) return plan_.Untried(index, {FileEnd::NotRun, kStoppedReason});
    if (IsDeviceName(LastPartOf(name)))
        return plan_.Untried(index, {FileEnd::Failed,
                                     L"not opened: the name is a device of Windows, so its "
                                     L"output would go to the device"});
    std::vector<Result> results = plan_.Untried(index, {});
    {
        const std::lock_guard<std::mutex> hold(lock_);
        outputs_.clear();
    }
    for (std::size_t format = 0; format < plan_.Formats(); ++format) {
        if (plan_.Skipped(index, format)) continue;
        Output output{format, plan_.OutputPath(index, format)};
        // Two names that differ only in case have one output where case does not count.
        if (const std::wstring& first = plan_.ClaimedBy(index, format); !first.empty()) {
            results[format] = {FileEnd::Failed, L"not converted: its output would overwrite that of " + first};
            continue;
        }
        if (plan_.OutputsInAFolder()) {
            const std::wstring unmade = MakeOutputFolders(output.path);
            if (!unmade.empty()) {
                results[format] = {FileEnd::Failed, L"not converted: " + unmade};
                continue;
            }
        }
        const std::lock_guard<std::mutex> hold(lock_);
        outputs_.push_back(std::move(output));
    }
    if (outputs_.empty()) return results;

    instance_.RestartIfDue(plan_.RestartEvery());
    // What stands at each output before the turn's first call: a turn that does not write an
    // output leaves nothing there that it made or changed, and a write counts only if it wrote
    // a file.
    for (Output& output : outputs_) output.before = NoteOutput(output.path);
    Run(index);
    for (Output& output : outputs_) {
        Result& result = output.result;
        if (result.how == FileEnd::Converted) {
            const std::wstring unwritten = CheckWrittenOutput(output.path, output.beforeWrite);
            if (!unwritten.empty()) result = {FileEnd::Failed, unwritten};
        }
        if (result.how != FileEnd::Converted) {
            const std::wstring left = RemoveTouchedOutput(output.path, output.before);
            // A stopped output keeps the reason that marks the run as stopped.
            if (!left.empty() && result.how == FileEnd::Failed) result.reason += L"; " + left;
            if (!left.empty() && result.how != FileEnd::Failed) ledger_.Note(name + L": " + output.path + L": " + left);
        }
        results[output.format] = result;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    outputs_.clear();
    return results;
}

void Turn::KeepEnded(std::vector<Result>& results) const {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const Output& output : outputs_)
        if (output.ended) results[output.format] = output.result;
}

void Turn::Finish(Output& output, const Result& result) {
    const std::lock_guard<std::mutex> hold(lock_);
    output.result = result;
    output.ended = true;
}

void Turn::FinishRest(const Result& result) {
    for (Output& output : outputs_)
        if (!output.ended) Finish(output, result);
}

void Turn::Run(std::int32_t index) {
    // A file whose calls the loss of the application cut off is tried once more on the next
    // one, for the outputs that were not written yet.
    for (int attempt = 1;; ++attempt) {
        if (control_.StopRequested()) return FinishRest({FileEnd::NotRun, kStoppedReason});
        if (!instance_.Attached()) return FinishRest({FileEnd::Failed, instance_.Unavailable()});
        instance_.FileTaken();
        LateSpan late;
        const Try tried = TryFile(late);
        if (tried.how == Tried::TimedOut) {
            // The output whose span it was fails for the time limit. The others that it kept
            // from being written fail with it: for the same reason when the span held the
            // open, else as the instance was ended under them.
            const std::wstring& timedOut = limit_.Reason();
            const std::wstring kept = late.withOpen ? timedOut
                                                    : L"not written: the CAD application was ended while it wrote " +
                                                          LastPartOf(outputs_[late.output].path) + L": " + timedOut;
            Finish(outputs_[late.output], {FileEnd::Failed, timedOut});
            FinishRest({FileEnd::Failed, kept});
            lostInARow_.clear();
            TimedOutFile();
            return;
        }
        timeOutsInARow_ = 0;
        switch (tried.how) {
            case Tried::Done:
            case Tried::TimedOut: lostInARow_.clear(); return;
            case Tried::Stopped: return FinishRest({FileEnd::NotRun, kStoppedReason});
            case Tried::Failed: lostInARow_.clear(); return FinishRest({FileEnd::Failed, tried.reason});
            case Tried::Lost: break;
        }
        if (attempt == 1) {
            if (Restart()) continue;
            return FinishRest({FileEnd::Failed, L"the CAD application was lost: " + tried.reason});
        }
        // Lost on its second try too: the file counts once in the row of files that lost the
        // instance, and the next file gets a new one unless the row is too long.
        FinishRest({FileEnd::Failed, L"the CAD application was lost twice on this file: " + tried.reason});
        lostInARow_.push_back(LastPartOf(plan_.Name(index)));
        if (lostInARow_.size() < kMostLostInARow) {
            Restart();
            return;
        }
        instance_.Forget();
        instance_.SetAsideFor(L"not tried: the CAD application was lost on " + std::to_wstring(lostInARow_.size()) +
                              L" files in a row (" + JoinedList(lostInARow_, L", ", L", ") +
                              L"), and the run gave it up");
        return;
    }
}

// Open the file, write each output of the turn that has not ended, in format order, and close
// it. Each output's calls are held to the time limit on their own: the first output's from
// getting the opener, the last's to the close. When a span runs past it, `late` tells whose span
// it was.
Turn::Try Turn::TryFile(LateSpan& late) {
    std::size_t current = 0;
    while (current < outputs_.size() && outputs_[current].ended) ++current;
    late = {current, true};
    limit_.Watch(Span::File, instance_.StartedByRun());
    // The document of this try goes with it, however it ends: a failed open leaves nothing for the
    // writes and the close to act on, and none is held between files.
    Microsoft::WRL::ComPtr<IDispatch>& document = instance_.Document();
    const ScopeExit dropDocument([&document] { document.Reset(); });
    CallOutcome open;
    {
        Microsoft::WRL::ComPtr<IDispatch> opener;
        const CallOutcome found = instance_.Counted(cad::GetOpener(instance_.App(), opener));
        open = found.ok() && !control_.StopRequested()
                   ? instance_.Counted(instance_.Documents().Open(opener.Get(), state_.SourcePath, kind_, document))
                   : found;
    }
    if (!open.ok()) {
        if (limit_.TimedOut()) return {Tried::TimedOut, L""};
        if (open.hr == kStoppedWaiting) return {Tried::Stopped, open.error};
        return {instance_.Lost(open) ? Tried::Lost : Tried::Failed, open.error};
    }
    // A stop that came while the file was opened, or during the call before: the file is not
    // opened, or closed unwritten as it was found.
    if (!document || control_.StopRequested()) return CloseStopped();

    bool wroteAny = false;  // a write of this try came back, so a span has ended
    for (; current < outputs_.size(); ++current) {
        Output& output = outputs_[current];
        if (output.ended) continue;
        if (wroteAny) {
            // The next output's span begins once the last one's write has come back in time.
            if (limit_.TimedOut()) return {Tried::TimedOut, L""};
            late = {current, false};
            limit_.Watch(Span::File, instance_.StartedByRun());
            if (control_.StopRequested()) return CloseStopped();
        }
        if (const auto& setAside = instance_.SetAside()) {
            FinishRest({FileEnd::NotRun, *setAside});
            break;
        }
        state_.TargetPath = output.path;
        output.beforeWrite = NoteOutput(output.path);
        const CallOutcome write = instance_.Counted(instance_.Documents().SaveAs(kind_, document.Get(), output.path));
        wroteAny = true;
        if (write.ok()) {
            Finish(output, {FileEnd::Converted, L""});
            continue;
        }
        if (instance_.Lost(write)) {
            if (limit_.TimedOut()) return {Tried::TimedOut, L""};
            return {Tried::Lost, write.error};
        }
        Finish(output, {FileEnd::Failed, write.error});
    }
    const CallOutcome close = instance_.Counted(instance_.Documents().Close(kind_, document.Get()));
    if (limit_.TimedOut()) return {Tried::TimedOut, L""};
    // Only the writes decide whether the outputs count. A loss at the close, once every output
    // is written, is met by the next file's first call; an output whose write failed is tried
    // again on the next instance.
    if (IsServerLost(close.hr)) {
        bool retry = false;
        const std::lock_guard<std::mutex> hold(lock_);
        for (Output& output : outputs_) {
            if (output.result.how != FileEnd::Failed) continue;
            output.ended = false;
            retry = true;
        }
        if (retry) return {Tried::Lost, close.error};
    }
    return {Tried::Done, L""};
}

Turn::Try Turn::CloseStopped() {
    const Microsoft::WRL::ComPtr<IDispatch>& document = instance_.Document();
    if (document) instance_.Counted(instance_.Documents().Close(kind_, document.Get()));
    if (limit_.TimedOut()) return {Tried::TimedOut, L""};
    return {Tried::Stopped, L""};
}

void Turn::TimedOutFile() {
    instance_.Forget();
    if (++timeOutsInARow_ == kMostTimeOutsInARow) {
        instance_.SetAsideFor(L"not tried: " + std::to_wstring(timeOutsInARow_) +
                              L" files in a row did not finish within " + TimeLimitText(limit_.LimitMs()) +
                              L", so the run gave the CAD application up");
        return;
    }
    std::wstring why;
    if (!instance_.Connect(why))
        instance_.UnavailableFor(L"The CAD application was ended and could not be started again: " + why);
}

bool Turn::Restart() {
    std::wstring why;
    if (instance_.Connect(why)) return true;
    instance_.UnavailableFor(L"The CAD application stopped and could not be started again: " + why);
    return false;
}

}  // namespace vt::run
