#include "convert/timelimit.h"

#include <utility>

#include "convert/waits.h"

namespace vt::run {

namespace {

// How long an instance that ran past the time limit is given to exit once its windows are told
// to close, before its process is ended.
constexpr DWORD kInstanceCloseWaitMs = 5000;

}  // namespace

TimeLimit::TimeLimit(ULONGLONG limitMs, InstanceProcess& process, AbandonRun abandon)
    : process_(process), abandon_(std::move(abandon)), watchdog_(limitMs, [this] { OnDeadline(); }) {}

void TimeLimit::Watch(Span span, bool startedByRun) {
    watched_ = span;
    watchedStartedByRun_ = startedByRun;
    watchdog_.Arm();
}

bool TimeLimit::TimedOut() {
    if (!watchdog_.Disarm()) return false;
    if (abandoned_) throw Abandoned{};
    return true;
}

// An instance that the run started is ended, as Windows ends a hung program; the user's own is
// left running, and so is one whose process cannot be told for certain, and the run is given over.
void TimeLimit::OnDeadline() {
    const std::wstring limit = TimeLimitText(watchdog_.LimitMs());
    const std::wstring late = watched_ == Span::File ? L"did not finish within " + limit
                                                     : L"the CAD application did not start within " + limit;
    if (!watchedStartedByRun_) {
        abandoned_ = true;
        abandon_(late + L"; the CAD session is the user's own and was left running",
                 L"not tried: the CAD session did not answer, and as it is the user's own it was left running");
        return;
    }
    std::wstring why;
    if (process_.End(kInstanceCloseWaitMs, why) != EndedHow::NotEnded) {
        reason_ = late + L"; the CAD application was ended";
        return;
    }
    abandoned_ = true;
    abandon_(late + L"; the CAD application was left running, as " + why,
             L"not tried: the CAD application did not answer and could not be ended");
}

}  // namespace vt::run
