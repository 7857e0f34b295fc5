// One file's turn on an instance: one open, its saves in format order, one close, one try more
// on a new instance when the instance was lost, and the checks of the outputs after it. Its state
// is the instance's: the outputs of the file under way, and the rows of files that ran past the
// time limit or lost the instance, which set the instance aside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "convert/cadinstance.h"
#include "convert/convertfiles.h"
#include "convert/outputfile.h"
#include "convert/runledger.h"
#include "convert/runplan.h"
#include "convert/timelimit.h"

namespace vt::run {

class Turn {
public:
    // The parts outlive the turn; `state` is written as the turn goes.
    Turn(const Plan& plan, Ledger& ledger, Instance& instance, TimeLimit& limit, const RunControl& control,
         RunState& state);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // File `index`'s turn: its outputs that are not up to date, from one open of it. The results,
    // one per format.
    std::vector<Result> Take(std::int32_t index);

    // The file whose turn is under way, -1 between turns; from any thread.
    std::int32_t Index() const { return index_; }
    // From the time limit's thread, when the run is given over during the turn: the outputs that
    // the turn has ended keep their results in `results`.
    void KeepEnded(std::vector<Result>& results) const;

private:
    // One output of the file, through the turn.
    struct Output {
        std::size_t format = 0;  // the format's place in RunInput::targetExts
        std::wstring path;
        OutputState before{};  // what stood at the path before the turn's first call
        // What stood there before its last write: a try cut short may have left part of the output,
        // and a write counts only when it wrote the file itself.
        OutputState beforeWrite{};
        Result result{};  // how it ended, once `ended`
        bool ended = false;
    };

    // What became of one try at the file's calls, for the outputs that it did not end itself.
    enum class Tried {
        Done,      // every output has ended
        Failed,    // the file could not be opened: the outputs not ended fail for `reason`
        Stopped,   // the run was stopped: the outputs not ended are not run
        Lost,      // the application went away: the outputs not ended are tried again on the next one
        TimedOut,  // a span of the file's calls ran past the time limit, and the instance was ended
    };
    struct Try {
        Tried how = Tried::Failed;
        std::wstring reason;  // why the outputs not ended were not written
    };
    // The span of calls that ran past the time limit: the output whose span it was, and whether
    // the span held the file's open.
    struct LateSpan {
        std::size_t output = 0;
        bool withOpen = true;
    };

    // The file's calls, until every output of the turn has ended.
    void Run(std::int32_t index);
    // One open of the file, a write of each output not ended, one close.
    Try TryFile(LateSpan& late);
    // The run was stopped with the file open, or before it was: it is closed unwritten, and
    // TryFile drops it.
    Try CloseStopped();
    // The file ran past the time limit and its instance was ended: a new one for the files after
    // it, unless so many in a row did that the instance is set aside.
    void TimedOutFile();
    // The instance went away: attach to one that runs, or else start one. False when there is
    // none to go on with.
    bool Restart();
    // An output of the turn ends as `result`; the outputs not ended yet, as `result`.
    void Finish(Output& output, const Result& result);
    void FinishRest(const Result& result);

    const Plan& plan_;
    Ledger& ledger_;
    Instance& instance_;
    TimeLimit& limit_;
    const RunControl& control_;
    RunState& state_;
    std::atomic<std::int32_t> index_{-1};
    DocumentKind kind_ = DocumentKind::Part;  // of the file under way
    std::vector<Output> outputs_;             // of the file under way, those that the turn writes
    mutable std::mutex lock_;                 // the results in outputs_, which the time limit's thread reads
    int timeOutsInARow_ = 0;
    std::vector<std::wstring> lostInARow_;  // the files in a row, up to this one, that lost the instance
};

}  // namespace vt::run
