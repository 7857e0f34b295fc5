#include "convert/runledger.h"

#include "common/error.h"
#include "common/text.h"

namespace vt::run {

namespace {

// A file's end as a whole: failed when an output failed, else not run when one was not run,
// else converted when one was written, else skipped; with the reason of its first such output.
Result WholeResult(const std::vector<Result>& results) {
    for (const FileEnd how : {FileEnd::Failed, FileEnd::NotRun, FileEnd::Converted})
        for (const Result& result : results)
            if (result.how == how) return result;
    return {FileEnd::Skipped, L""};
}

}  // namespace

Ledger::Ledger(const Plan& plan, RunView& view)
    : plan_(plan), view_(view), ended_(static_cast<std::size_t>(plan.Listed()), false) {
    outcome_.listed = plan.Listed();
}

void Ledger::NeverReached(const std::wstring& why) {
    const std::lock_guard<std::mutex> hold(lock_);
    outcome_.unreachable = why;
    outcome_.neverReached = true;
}

void Ledger::RunStarted() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!abandoned_) RunStartedLocked();
}

void Ledger::RunStartedLocked() {
    if (runStarted_) return;
    runStarted_ = true;
    view_.RunStarted();
}

void Ledger::FileStarted(std::int32_t index, const std::wstring& name) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (abandoned_) return;
    started_[index] = std::chrono::steady_clock::now();
    view_.FileStarted(index, name);
}

void Ledger::FileDone(std::int32_t index, const std::vector<Result>& results) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!abandoned_) FileDoneLocked(index, results);
}

void Ledger::FileDoneLocked(std::int32_t index, const std::vector<Result>& results) {
    // A file ends once: a turn that was given over, and ended for it, ends no more.
    if (ended_[static_cast<std::size_t>(index)]) return;
    const std::wstring& name = plan_.Name(index);
    FileResult file;
    file.index = index;
    std::vector<Result> taken;  // of the formats that the file takes
    for (std::size_t format = 0; format < results.size(); ++format) {
        if (!plan_.Takes(index, format)) continue;
        const Result& result = results[format];
        taken.push_back(result);
        const std::wstring output = plan_.OutputPath(index, format);
        switch (result.how) {
            case FileEnd::Converted: ++outcome_.converted; break;
            case FileEnd::Skipped: ++outcome_.skipped; break;
            case FileEnd::Failed: outcome_.failed.push_back({name, result.reason, output}); break;
            case FileEnd::NotRun:
                outcome_.failed.push_back({name, result.reason, output});
                ++outcome_.notRun;
                if (result.reason == kStoppedReason) outcome_.stopped = true;
                break;
        }
        file.outputs.push_back({format, output, result.how, result.reason});
    }
    ended_[static_cast<std::size_t>(index)] = true;
    const Result whole = WholeResult(taken);
    file.how = whole.how;
    file.reason = whole.reason;
    if (const auto started = started_.find(index); started != started_.end()) {
        file.time = std::chrono::steady_clock::now() - started->second;
        started_.erase(started);
    }
    view_.FileDone(file);
}

std::int32_t Ledger::FirstUnendedLocked() const {
    std::int32_t index = 0;
    while (index < plan_.Listed() && ended_[static_cast<std::size_t>(index)]) ++index;
    return index;
}

void Ledger::EndUnreachedLocked(const std::wstring& reason) {
    for (std::int32_t index = 0; index < plan_.Listed(); ++index)
        if (!ended_[static_cast<std::size_t>(index)])
            FileDoneLocked(index, std::vector<Result>(plan_.Formats(), Result{FileEnd::NotRun, reason}));
}

void Ledger::EndUnreached(const std::wstring& reason) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!abandoned_) EndUnreachedLocked(reason);
}

void Ledger::EndGivenOverLocked(std::int32_t index, const std::wstring& reason,
                                const std::function<void(std::vector<Result>&)>& keepEnded) {
    if (index < 0 || index >= plan_.Listed() || ended_[static_cast<std::size_t>(index)]) return;
    std::vector<Result> results = plan_.Untried(index, {FileEnd::Failed, reason});
    keepEnded(results);
    FileDoneLocked(index, results);
}

void Ledger::TellAbandonedLocked() {
    abandoned_ = true;
    try {
        view_.RunAbandoned(outcome_);
    } catch (...) {
        // The program ends without this view; the outcome says what the run did.
    }
}

void Ledger::AbandonFile(std::int32_t index, const std::wstring& reason,
                         const std::function<void(std::vector<Result>&)>& keepEnded) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (abandoned_) return;
    try {
        EndGivenOverLocked(index, reason, keepEnded);
    } catch (...) {
        if (!outcome_.error) outcome_.error = std::current_exception();
    }
}

void Ledger::TellAbandoned() {
    const std::lock_guard<std::mutex> hold(lock_);
    TellAbandonedLocked();
}

void Ledger::SetInstances(std::int32_t instances) {
    const std::lock_guard<std::mutex> hold(lock_);
    outcome_.instances = instances;
}

void Ledger::CadBusy(bool busy) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!abandoned_) view_.CadBusy(busy);
}

void Ledger::Note(const std::wstring& note) {
    const std::lock_guard<std::mutex> hold(lock_);
    outcome_.notes.push_back(note);
}

void Ledger::RunEnded() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!abandoned_) view_.RunEnded(outcome_);
}

void Ledger::ShowReport() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (abandoned_) return;
    if (!outcome_.failed.empty() || !outcome_.notes.empty()) view_.ShowReport(outcome_);
}

void Ledger::EndedEarly(const std::exception_ptr& error) {
    const std::lock_guard<std::mutex> hold(lock_);
    outcome_.error = error;
    if (abandoned_) return;
    try {
        EndUnreachedLocked(L"the run ended early: " + DescribeException(error));
    } catch (...) {
        // A view that cannot take them: the outcome still says what ended the run.
    }
}

void Ledger::Abandon(std::int32_t index, const std::wstring& reason, const std::wstring& rest,
                     const std::function<void(std::vector<Result>&)>& keepEnded) {
    const std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
    try {
        RunStartedLocked();
        EndGivenOverLocked(index < 0 ? FirstUnendedLocked() : index, reason, keepEnded);
        EndUnreachedLocked(rest);
        view_.RunEnded(outcome_);
        view_.ShowReport(outcome_);
    } catch (...) {
        if (!outcome_.error) outcome_.error = std::current_exception();
    }
    TellAbandonedLocked();
}

RunOutcome Ledger::Outcome() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return outcome_;
}

}  // namespace vt::run
