#include "convert/automation.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/raii.h"

namespace vt {

namespace {

std::wstring Hex(HRESULT hr) { return HexCode(static_cast<DWORD>(hr)); }

// `text` with the code it is about, unless it names that code already.
std::wstring WithCode(std::wstring text, HRESULT code) {
    const std::wstring hex = Hex(code);
    if (text.find(hex) != std::wstring::npos) return text;
    return text.empty() ? L"Error " + hex : text + L" (" + hex + L")";
}

// The system's text for `hr`, or nothing when it has none of its own.
std::wstring SystemText(HRESULT hr) {
    const std::wstring text = SystemMessage(static_cast<DWORD>(hr));
    return text.find(Hex(hr)) == std::wstring::npos ? text : std::wstring();  // its fallback names the code only
}

// The text of a failed call: the server's own description where it gave one.
std::wstring DescribeFailure(HRESULT hr, const EXCEPINFO& info) {
    if (hr == DISP_E_EXCEPTION) {
        const HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
        std::wstring text = info.bstrDescription != nullptr ? std::wstring(info.bstrDescription) : std::wstring();
        if (text.empty() && code != 0) text = SystemText(code);
        return WithCode(text, code != 0 ? code : hr);
    }
    return WithCode(SystemText(hr), hr);
}

thread_local BusyRetryFilter* t_currentFilter = nullptr;

// An event that is never signalled, for a wait that nothing interrupts.
HANDLE NeverSignalled() {
    static thread_local UniqueHandle never(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return never.get();
}

// Waits `ms`, serving this thread's apartment meanwhile (so that the thread is never a bare
// Sleep); false when `stop` was signalled first.
bool WaitUnlessStopped(DWORD ms, HANDLE stop) {
    HANDLE handle = stop != nullptr ? stop : NeverSignalled();
    if (handle == nullptr) {
        ::Sleep(ms);  // no event to be had: there is no stop to wait for either
        return true;
    }
    DWORD index = 0;
    const HRESULT hr = ::CoWaitForMultipleHandles(0, ms, 1, &handle, &index);
    if (hr == RPC_S_CALLPENDING) return true;  // the time passed
    if (SUCCEEDED(hr)) return false;           // the stop came
    // No apartment on this thread: a plain wait on the event does the same.
    return ::WaitForSingleObject(handle, ms) != WAIT_OBJECT_0;
}

// The wait before the next try of a rejected call: short at first, then up to a second.
DWORD BackOff(DWORD elapsedMs) { return std::clamp<DWORD>(elapsedMs / 4, 50, 1000); }

}  // namespace

// A busy server is waited out in two places, because the platforms differ. On Windows COM asks the
// thread's message filter (BusyRetryFilter) and retries the call itself, so Invoke never sees the
// rejection. Wine does not implement SERVERCALL_RETRYLATER: the server's answer comes back as the
// call's own result, RPC_E_SERVERCALL_RETRYLATER or RPC_E_CALL_REJECTED, and Invoke retries it.
bool IsBusy(HRESULT hr) { return hr == RPC_E_SERVERCALL_RETRYLATER || hr == RPC_E_CALL_REJECTED; }

CallOutcome FailedWith(HRESULT hr) { return CallOutcome{hr, WithCode(SystemText(hr), hr)}; }

CallOutcome FailedWith(HRESULT hr, const std::wstring& text) { return CallOutcome{hr, text}; }

CallOutcome Invoke(IDispatch* target, DISPID member, WORD flags, std::initializer_list<VARIANT> positional,
                   std::initializer_list<std::pair<DISPID, VARIANT>> named, VARIANT* result) {
    if (target == nullptr) return FailedWith(E_POINTER, L"There is no object to call.");
    BusyRetryFilter* const filter = BusyRetryFilter::Current();
    if (filter != nullptr && filter->refusing())
        return FailedWith(kCallsRefused, L"The run no longer calls the CAD application.");

    // Named arguments come first in rgvarg; the positional ones follow, last parameter first.
    std::vector<VARIANT> arguments;
    std::vector<DISPID> names;
    for (const auto& [dispid, value] : named) {
        arguments.push_back(value);
        names.push_back(dispid);
    }
    arguments.insert(arguments.end(), std::rbegin(positional), std::rend(positional));

    DISPPARAMS params{};
    params.rgvarg = arguments.empty() ? nullptr : arguments.data();
    params.cArgs = static_cast<UINT>(arguments.size());
    params.rgdispidNamedArgs = names.empty() ? nullptr : names.data();
    params.cNamedArgs = static_cast<UINT>(names.size());

    // However the call ends, a server that was busy during it is told no longer busy.
    const ScopeExit noLongerBusy([filter] {
        if (filter != nullptr) filter->NoteBusy(false);
    });
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        EXCEPINFO info{};
        UINT argumentError = 0;
        if (result != nullptr) ::VariantClear(result);
        const HRESULT hr = target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info,
                                          &argumentError);
        if (hr == DISP_E_EXCEPTION && info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
        // The server's strings are ours to free, whatever the outcome.
        UniqueBstr source(info.bstrSource), description(info.bstrDescription), helpFile(info.bstrHelpFile);
        if (SUCCEEDED(hr)) return CallOutcome{};

        const auto elapsed = static_cast<DWORD>(std::min<ULONGLONG>(::GetTickCount64() - start, MAXDWORD));
        const DWORD patience = filter != nullptr ? filter->patienceMs() : kBusyPatienceMs;
        if (IsBusy(hr) && elapsed < patience) {
            if (filter != nullptr) filter->NoteBusy(true, elapsed);
            if (WaitUnlessStopped(std::min(BackOff(elapsed), patience - elapsed), filter ? filter->stop() : nullptr))
                continue;
            return FailedWith(kStoppedWaiting, L"The CAD application was busy, and the run was stopped.");
        }
        CallOutcome failed{hr, DescribeFailure(hr, info)};
        if (IsBusy(hr))
            failed.error = L"The CAD application stayed busy for " + std::to_wstring(elapsed / 1000) + L" s: " +
                           failed.error;
        return failed;
    }
}

bool IsServerLost(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED ||
           hr == RPC_E_SERVER_DIED_DNE || hr == CO_E_OBJNOTCONNECTED;
}

bool IsPerhapsLost(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) || hr == HRESULT_FROM_WIN32(RPC_S_UNKNOWN_IF);
}

BusyRetryFilter::BusyRetryFilter(DWORD patienceMs, HANDLE stop, std::function<void(bool)> onBusy)
    : patienceMs_(patienceMs), stop_(stop), outer_(std::exchange(t_currentFilter, this)), onBusy_(std::move(onBusy)) {
    registered_ = SUCCEEDED(::CoRegisterMessageFilter(this, previous_.GetAddressOf()));
}

BusyRetryFilter* BusyRetryFilter::Current() { return t_currentFilter; }

void BusyRetryFilter::NoteBusy(bool busy, DWORD elapsedMs) {
    if (busy == busy_ || (busy && elapsedMs < kBusyToldAfterMs)) return;
    busy_ = busy;
    if (!onBusy_) return;
    try {
        onBusy_(busy);
    } catch (...) {
        // Whoever is told has no say in the call: the call goes on as it would without them.
    }
}

BusyRetryFilter::~BusyRetryFilter() {
    t_currentFilter = outer_;
    if (!registered_) return;
    // The thread gets its previous filter back (COM takes its own reference to it) and hands back
    // the one it held to this filter. The call cannot fail where the registration succeeded, on
    // the same thread in the same apartment, and a destructor would have no one to tell.
    Microsoft::WRL::ComPtr<IMessageFilter> mine;
    ::CoRegisterMessageFilter(previous_.Get(), mine.GetAddressOf());
}

HRESULT BusyRetryFilter::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMessageFilter) {
        *object = static_cast<IMessageFilter*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

DWORD BusyRetryFilter::HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) { return SERVERCALL_ISHANDLED; }

DWORD BusyRetryFilter::RetryRejectedCall(HTASK, DWORD tickCount, DWORD rejectType) {
    // Retry a server that asks for it, within the patience and until a stop; a call it refuses
    // outright fails at once.
    const bool stopped = stop_ != nullptr && ::WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0;
    if (rejectType != SERVERCALL_RETRYLATER || tickCount >= patienceMs_ || stopped) return static_cast<DWORD>(-1);
    NoteBusy(true, tickCount);
    return std::max<DWORD>(BackOff(tickCount), 100);  // 100 and more: wait that long, then retry
}

DWORD BusyRetryFilter::MessagePending(HTASK, DWORD, DWORD) {
    // The run takes no user input while it waits for the server.
    return PENDINGMSG_WAITDEFPROCESS;
}

}  // namespace vt
