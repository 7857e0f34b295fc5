#include "convert/automation.h"

#include <algorithm>
#include <vector>

#include "common/error.h"
#include "common/raii.h"

namespace vt {

namespace {

std::wstring Hex(HRESULT hr) {
    wchar_t text[16];
    ::wsprintfW(text, L"0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The text of a failed call: the server's own description where it gave one.
std::wstring DescribeFailure(HRESULT hr, const EXCEPINFO& info) {
    if (hr == DISP_E_EXCEPTION) {
        const HRESULT code = info.scode != 0 ? info.scode : static_cast<HRESULT>(info.wCode);
        std::wstring text = info.bstrDescription != nullptr ? std::wstring(info.bstrDescription) : std::wstring();
        if (text.empty()) text = SystemMessage(static_cast<DWORD>(code));
        return text + L" (" + Hex(code != 0 ? code : hr) + L")";
    }
    return SystemMessage(static_cast<DWORD>(hr)) + L" (" + Hex(hr) + L")";
}

// A busy server is waited out in two places, because the platforms differ. On Windows COM asks the
// thread's message filter (BusyRetryFilter) and retries the call itself, so Invoke never sees the
// rejection. Wine does not implement SERVERCALL_RETRYLATER: the server's answer comes back as the
// call's own result, RPC_E_SERVERCALL_RETRYLATER or RPC_E_CALL_REJECTED, and Invoke retries it.
bool IsBusy(HRESULT hr) { return hr == RPC_E_SERVERCALL_RETRYLATER || hr == RPC_E_CALL_REJECTED; }

// The wait before the next try of a rejected call: short at first, then up to a second.
DWORD BackOff(DWORD elapsedMs) { return std::clamp<DWORD>(elapsedMs / 4, 50, 1000); }

}  // namespace

CallOutcome FailedWith(HRESULT hr) {
    return CallOutcome{hr, SystemMessage(static_cast<DWORD>(hr)) + L" (" + Hex(hr) + L")"};
}

CallOutcome FailedWith(HRESULT hr, const std::wstring& text) { return CallOutcome{hr, text}; }

CallOutcome Invoke(IDispatch* target, DISPID member, WORD flags, std::initializer_list<VARIANT> positional,
                   std::initializer_list<std::pair<DISPID, VARIANT>> named, VARIANT* result) {
    if (target == nullptr) return FailedWith(E_POINTER, L"There is no object to call.");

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
        if (IsBusy(hr) && elapsed < kBusyPatienceMs) {
            ::Sleep(BackOff(elapsed));
            continue;
        }
        CallOutcome failed{hr, DescribeFailure(hr, info)};
        if (IsBusy(hr)) failed.error = L"The CAD application stayed busy for a minute: " + failed.error;
        return failed;
    }
}

bool IsServerLost(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || hr == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
           hr == HRESULT_FROM_WIN32(RPC_S_UNKNOWN_IF) || hr == RPC_E_DISCONNECTED || hr == RPC_E_SERVER_DIED ||
           hr == RPC_E_SERVER_DIED_DNE;
}

BusyRetryFilter::BusyRetryFilter() { registered_ = SUCCEEDED(::CoRegisterMessageFilter(this, &previous_)); }

BusyRetryFilter::~BusyRetryFilter() {
    if (!registered_) return;
    IMessageFilter* mine = nullptr;
    ::CoRegisterMessageFilter(previous_, &mine);
    if (previous_ != nullptr) previous_->Release();
    if (mine != nullptr) mine->Release();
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
    // Retry a server that asks for it, for a minute; a call it refuses outright fails at once.
    if (rejectType != SERVERCALL_RETRYLATER || tickCount >= kBusyPatienceMs) return static_cast<DWORD>(-1);
    return std::max<DWORD>(BackOff(tickCount), 100);  // 100 and more: wait that long, then retry
}

DWORD BusyRetryFilter::MessagePending(HTASK, DWORD, DWORD) {
    // The run takes no user input while it waits for the server.
    return PENDINGMSG_WAITDEFPROCESS;
}

}  // namespace vt
