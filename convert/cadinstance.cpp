#include "convert/cadinstance.h"

#include <exception>

#include "common/raii.h"
#include "convert/cadapp.h"
#include "convert/orphans.h"

namespace vt::run {

namespace {

// How often, and how far apart, a start that finds the class unknown is tried again.
constexpr int kStartRetries = 3;
constexpr DWORD kStartRetryMs = 300;
// How long an instance that a run left behind is given to exit once its windows are told to close,
// before its process is ended: as long as one that ran past the time limit.
constexpr DWORD kCloseWaitMs = 5000;

// Why the files are not tried once a busy application is set aside.
constexpr wchar_t kBusyReason[] =
    L"not tried: the CAD application stayed busy for two calls in a row, so the run gave it up";

// Why a further instance is not had when the application served its start from one already running.
constexpr wchar_t kServedReason[] =
    L"the CAD application served the start from an instance already running, so it was let go";

}  // namespace

bool StartTurns::Enter() {
    std::unique_lock<std::mutex> hold(lock_);
    free_.wait(hold, [this] { return !taken_ || hung_; });
    if (hung_) return false;
    taken_ = true;
    return true;
}

void StartTurns::Leave() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        taken_ = false;
    }
    free_.notify_all();
}

void StartTurns::Hung() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        hung_ = true;
    }
    free_.notify_all();
}

Instance::Instance(Microsoft::WRL::ComPtr<IDispatch>& app, Microsoft::WRL::ComPtr<IDispatch>& document, Ledger& ledger,
                   BusyRetryFilter& filter, const RunControl& control, InstanceProcess& process, TimeLimit& limit,
                   const InstanceTerms& terms)
    : app_(app),
      document_(document),
      ledger_(ledger),
      filter_(filter),
      control_(control),
      process_(process),
      limit_(limit),
      terms_(terms),
      mayAttach_(terms.mayAttach) {}

Instance::~Instance() {
    document_.Reset();
    app_.Reset();
}

void Instance::Forget() {
    document_.Reset();
    app_.Reset();
    saved_.clear();  // the instance whose settings they were is gone
    startedByRun_ = false;
    files_ = 0;
    documents_.Forget();
    record_.LetGo();
}

bool Instance::Connect(std::wstring& why) {
    Forget();
    EndLeftBehind();
    const bool mayAttach = mayAttach_;
    if (terms_.Several()) mayAttach_ = false;
    if (mayAttach && cad::Attach(app_).ok()) {
        for (DISPID setting : cad::kSettings) {
            VARIANT_BOOL value = VARIANT_FALSE;
            if (Counted(cad::GetSetting(app_.Get(), setting, value)).ok()) saved_.push_back({setting, value});
        }
        for (const SavedSetting& saved : saved_) TurnOff(saved.setting);
        return true;
    }
    app_.Reset();
    // The run's first connect takes what its start gives, as a run of one instance does: the
    // instance that served it is no other instance of this run's.
    if (StartOwn(why, mayAttach)) return true;
    unavailable_ = why;
    return false;
}

void Instance::EndLeftBehind() {
    for (const std::wstring& note : EndInstancesLeftBehind(record_.Folder(), kCloseWaitMs)) ledger_.Note(note);
}

bool Instance::StartOwn(std::wstring& why, bool takeServed) {
    documents_.Forget();
    served_ = false;
    // With several instances, one start at a time: the process that appeared is this start's.
    StartTurns* const turns = terms_.starts;
    if (turns != nullptr) {
        if (!turns->Enter()) {
            why = L"an earlier start of the CAD application did not end, so no further one was made";
            return false;
        }
        starting_ = true;
    }
    const ScopeExit leave([this, turns] {
        if (turns == nullptr) return;
        starting_ = false;
        turns->Leave();
    });
    // The start, and the settings of the new instance, are held to the time limit.
    process_.Note(cad::kProgId);
    limit_.Watch(Span::Start, true);
    CallOutcome started = cad::Start(app_);
    // Just after an instance has gone away, the system may not know the class for a moment
    // (Wine's does so now and then): the start is tried again a few times before it fails.
    for (int again = 0; again < kStartRetries && started.hr == REGDB_E_CLASSNOTREG; ++again) {
        if (::WaitForSingleObject(control_.StopEvent(), kStartRetryMs) == WAIT_OBJECT_0) break;
        app_.Reset();
        started = cad::Start(app_);
    }
    process_.Settle();
    if (turns != nullptr && !takeServed && started.ok() && process_.NoneNew()) {
        // Not an instance of the run's own: another's, or the user's session. It is let go as it
        // is, never shut down, and its settings are left alone.
        if (limit_.TimedOut()) {
            app_.Reset();
            why = limit_.Reason();
            return false;
        }
        app_.Reset();
        served_ = true;
        why = kServedReason;
        return false;
    }
    if (started.ok())
        for (DISPID setting : cad::kSettings) TurnOff(setting);
    if (limit_.TimedOut()) {
        app_.Reset();
        why = limit_.Reason();
        return false;
    }
    if (!started.ok()) {
        app_.Reset();
        why = started.error;
        return false;
    }
    startedByRun_ = true;
    Record(process_.Id());
    return true;
}

void Instance::TurnOff(DISPID setting) {
    const CallOutcome put = Counted(cad::PutSetting(app_.Get(), setting, VARIANT_FALSE));
    // A busy application is counted as busy, and one that went away is met by the next call.
    if (put.ok() || IsBusy(put.hr) || put.hr == kStoppedWaiting || IsServerLost(put.hr) || IsPerhapsLost(put.hr))
        return;
    ledger_.Note(L"The setting " + std::to_wstring(setting) +
                 L" of the CAD application could not be turned off for the run: " + put.error);
}

void Instance::Record(DWORD id) {
    std::wstring why;
    if (record_.Own(id, &why)) return;
    ledger_.Note(
        L"The CAD application that the run started could not be recorded, so if the run is ended from "
        L"outside, the next run will not shut it down: " +
        why);
}

void Instance::ShutDown() {
    if (!app_) return;
    if (startedByRun_) {
        const CallOutcome quit = cad::Quit(app_.Get());
        if (!quit.ok())
            ledger_.Note(
                L"The CAD application that the run started did not shut down, and may still be running "
                L"without a window: " +
                quit.error);
        record_.LetGo();
        return;
    }
    for (const SavedSetting& saved : saved_) {
        const CallOutcome put = cad::PutSetting(app_.Get(), saved.setting, saved.value);
        if (!put.ok())
            ledger_.Note(L"The setting " + std::to_wstring(saved.setting) +
                         L" of your CAD session could not be put back as it was: " + put.error);
    }
}

void Instance::LetGo() {
    std::exception_ptr failed;
    try {
        ShutDown();
    } catch (...) {
        failed = std::current_exception();
    }
    Forget();
    if (failed) std::rethrow_exception(failed);
}

void Instance::RestartIfDue(std::int32_t every) {
    if (every <= 0 || files_ < every || !app_ || control_.StopRequested()) return;
    const std::wstring files = every == 1 ? std::wstring(L"file") : std::to_wstring(every) + L" files";
    if (!startedByRun_) {
        if (!restartNoted_)
            ledger_.Note(L"The CAD application is your own CAD session, so it was not restarted every " + files + L".");
        restartNoted_ = true;
        return;
    }
    ShutDown();
    Forget();
    std::wstring why;
    if (!StartOwn(why))
        unavailable_ = L"The CAD application was shut down after " + files + L" and could not be started again: " + why;
}

const CallOutcome& Instance::Counted(const CallOutcome& outcome) {
    busyInARow_ = IsBusy(outcome.hr) ? busyInARow_ + 1 : 0;
    if (busyInARow_ >= 2 && !setAside_) {
        setAside_ = kBusyReason;
        filter_.StopRetrying();  // letting go must not wait a whole patience per call again
    }
    return outcome;
}

void Instance::SetAsideFor(const std::wstring& why) { setAside_ = why; }

bool Instance::Lost(const CallOutcome& outcome) {
    if (IsServerLost(outcome.hr)) return true;
    if (!IsPerhapsLost(outcome.hr) || !app_) return false;
    VARIANT_BOOL value = VARIANT_FALSE;
    const CallOutcome probe = cad::GetSetting(app_.Get(), cad::kSettings[0], value);
    return IsServerLost(probe.hr) || IsPerhapsLost(probe.hr);
}

}  // namespace vt::run
