// Automation calls by DISPID: one helper for every IDispatch::Invoke of the run, the busy
// handling of the server, and how a failure reads.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace vt {

// The outcome of one automation step: its HRESULT and, on failure, the text the report shows.
struct CallOutcome {
    HRESULT hr = S_OK;
    std::wstring error;
    bool ok() const { return SUCCEEDED(hr); }
};

// A failed outcome for `hr` with the system's text for it.
CallOutcome FailedWith(HRESULT hr);
// A failed outcome with a text of the caller's.
CallOutcome FailedWith(HRESULT hr, const std::wstring& text);

// How long a busy server is given before a call that it keeps rejecting counts as failed.
inline constexpr DWORD kBusyPatienceMs = 60000;
// How long a call is turned away as busy before the thread's BusyRetryFilter says that the server
// is busy: a rejection shorter than that is not worth telling anyone.
inline constexpr DWORD kBusyToldAfterMs = 500;

// The outcome of a call that was not retried further because the caller was asked to stop.
inline constexpr HRESULT kStoppedWaiting = E_ABORT;
// The outcome of a call that the thread's BusyRetryFilter refused to make (RefuseCalls).
inline constexpr HRESULT kCallsRefused = E_ABORT;

// Calls member `member` of `target` with `flags`. `positional` holds the positional arguments
// first parameter first (they are reversed into rgvarg here); `named` the named ones with their
// DISPIDs. The VARIANTs are not cleared: their owners are the caller's. A call that the server
// rejects as busy is retried with a short back-off, for as long as this thread's BusyRetryFilter
// allows (kBusyPatienceMs without one); the waits between tries serve the thread's apartment.
CallOutcome Invoke(IDispatch* target, DISPID member, WORD flags, std::initializer_list<VARIANT> positional = {},
                   std::initializer_list<std::pair<DISPID, VARIANT>> named = {}, VARIANT* result = nullptr);

// The server is busy and turned the call away.
bool IsBusy(HRESULT hr);

// The server has gone away: calls on its objects cannot work.
bool IsServerLost(HRESULT hr);
// The call failed in a way that a server gone away gives, but also a live one: the call itself
// failed (Wine gives it when the server dies during the call), or the object was disconnected.
// One more call on the application settles which.
bool IsPerhapsLost(HRESULT hr);

// While alive, this thread's outgoing COM calls that a server rejects as busy are retried for up
// to `patienceMs`, and no longer once `stop` (an event; may be null) is signalled. It is the
// thread's message filter, which Windows asks about rejected calls; the previous filter comes
// back at the end. Filters nest: the newest one of the thread holds. `onBusy`, when given, is
// told on this thread, once per change, when a call has been turned away as busy for
// kBusyToldAfterMs and is still being retried (true), and when that call has ended (false);
// what it throws is dropped, as it may be called from inside COM's own wait.
class BusyRetryFilter final : public IMessageFilter {
public:
    explicit BusyRetryFilter(DWORD patienceMs = kBusyPatienceMs, HANDLE stop = nullptr,
                             std::function<void(bool)> onBusy = {});
    ~BusyRetryFilter();
    BusyRetryFilter(const BusyRetryFilter&) = delete;
    BusyRetryFilter& operator=(const BusyRetryFilter&) = delete;

    // The filter in force on this thread, or nullptr.
    static BusyRetryFilter* Current();
    DWORD patienceMs() const { return patienceMs_; }
    HANDLE stop() const { return stop_; }
    // From now on a rejected call is not retried: for a server that has already kept the caller
    // waiting too long.
    void StopRetrying() { patienceMs_ = 0; }
    // From any thread: from now on every Invoke of this thread fails at once, without reaching
    // the server, with kCallsRefused: for a run that has been given over while it waited.
    void RefuseCalls() { refusing_ = true; }
    bool refusing() const { return refusing_; }
    // A call of this thread has been turned away as busy for `elapsedMs` and is tried again
    // (true), or it has ended (false): onBusy is told of a change.
    void NoteBusy(bool busy, DWORD elapsedMs = 0);

    // IUnknown: the object lives on the stack for the length of the run.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // IMessageFilter
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override;
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD tickCount, DWORD rejectType) override;
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override;

private:
    DWORD patienceMs_;
    HANDLE stop_;
    BusyRetryFilter* outer_;
    Microsoft::WRL::ComPtr<IMessageFilter> previous_;  // the thread's filter before this one
    bool registered_ = false;
    std::atomic<bool> refusing_{false};
    std::function<void(bool)> onBusy_;
    bool busy_ = false;  // onBusy_ was last told true
};

}  // namespace vt
