// The time limit of an instance's spans of calls: one file's calls, or one start of the
// application. Its watchdog gives the verdict at the deadline, while the run's thread still
// waits inside its call: an instance that the run started is ended, and the run goes on once the
// call returns; otherwise the run is given over, through the ledger. Its state is the instance's.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "convert/instanceprocess.h"
#include "convert/watchdog.h"

namespace vt::run {

// What a span of calls is: the calls of a file being converted, or a start.
enum class Span { File, Start };

// Thrown on the run's thread when its call returns after the run was given over (see
// RunView::RunAbandoned): the run then does nothing more.
struct Abandoned {};

class TimeLimit {
public:
    // Gives the run over, on the watchdog's thread: the file under way fails for the first
    // reason, the rest are not run for the second.
    using AbandonRun = std::function<void(const std::wstring& reason, const std::wstring& rest)>;

    // `limitMs` 0: no limit. `process` is the instance's process, which the verdict may end; it
    // and `abandon` outlive the limit.
    TimeLimit(ULONGLONG limitMs, InstanceProcess& process, AbandonRun abandon);
    TimeLimit(const TimeLimit&) = delete;
    TimeLimit& operator=(const TimeLimit&) = delete;

    ULONGLONG LimitMs() const { return watchdog_.LimitMs(); }
    // A span of calls begins, on an instance that the run started or not (the user's own).
    void Watch(Span span, bool startedByRun);
    // The span has ended: whether it ran past the limit, and the instance was ended (Reason()
    // then says how the span ended). Throws Abandoned when the run was given over meanwhile.
    bool TimedOut();
    const std::wstring& Reason() const { return reason_; }

private:
    void OnDeadline();

    InstanceProcess& process_;
    const AbandonRun abandon_;
    // What is watched, and how the last span that ran past the limit ended: written by the
    // watchdog's thread, read on the run's once the span is disarmed.
    Span watched_ = Span::File;
    bool watchedStartedByRun_ = false;
    std::wstring reason_;
    std::atomic<bool> abandoned_{false};
    Watchdog watchdog_;  // the last member: its thread ends before the others go
};

}  // namespace vt::run
