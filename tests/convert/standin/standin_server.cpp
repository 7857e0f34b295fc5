#include "standin_server.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

#include "standin_ids.h"
#include "standin_objects.h"
#include "standin_support.h"

using Microsoft::WRL::ComPtr;

namespace standin::server {
namespace {

constexpr UINT kMsgIdleCheck = WM_APP + 1;
constexpr UINT_PTR kIdleTimer = 1;
// How long a server started by COM stays idle before it ends on its own.
constexpr UINT kIdleGraceMs = 1000;
// How long Quit waits for clients to release their proxies.
constexpr ULONGLONG kDrainLimitMs = 10000;
// Index of IDispatch::Invoke in the vtable, as the message filter sees it.
constexpr WORD kInvokeMethodIndex = 6;
// How long HangAtOpen blocks when nobody sets the release event.
constexpr ULONGLONG kHangLimitMs = 180000;
// Wine hands an incoming call to a single-threaded apartment as this message, posted to the
// apartment's window.
constexpr UINT kIncomingCallMessage = WM_USER;
constexpr wchar_t kApartmentWindowClass[] = L"OleMainThreadWndClass";

class ApplicationLink;

struct State {
    Mode mode = Mode::Embedding;
    HWND sink = nullptr;
    DWORD classCookie = 0;
    bool classRegistered = false;
    DWORD rotCookie = 0;
    bool rotRegistered = false;
    ComPtr<Application> application;
    ApplicationLink* link = nullptr;  // not owned; cleared when it goes away
    long locks = 0;
    bool served = false;  // a CreateInstance has been answered
    bool shuttingDown = false;
    ULONGLONG drainDeadline = 0;
    bool busyClockStarted = false;
    ULONGLONG busyClockStart = 0;
    bool filterRejected = false;
};

State g_state;
std::atomic<long> g_live{0};

void PostIdleCheck() {
    if (g_state.sink != nullptr) PostMessageW(g_state.sink, kMsgIdleCheck, 0, 0);
}

// What CreateInstance hands out: a thin IDispatch in front of the single
// Application. The Application's own identity sits in the Running Object
// Table, whose strong entry keeps its stub alive for good, so the server could
// not tell when the client that started it has let go. The link has a stub of
// its own that goes away with that client's last reference.
class ApplicationLink final : public IDispatch {
public:
    explicit ApplicationLink(ComPtr<Application> application) : application_(std::move(application)) {}
    ApplicationLink(const ApplicationLink&) = delete;
    ApplicationLink& operator=(const ApplicationLink&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, kIidApplication)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return application_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
        return application_->GetTypeInfo(index, lcid, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
        return application_->GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) override {
        return application_->Invoke(member, riid, lcid, flags, params, result, excepInfo, argErr);
    }

private:
    ~ApplicationLink() {
        if (g_state.link == this) g_state.link = nullptr;
        PostIdleCheck();
    }

    std::atomic<ULONG> refs_{1};
    ComPtr<Application> application_;
};

// Creates the Application and puts it in the Running Object Table.
HRESULT CreateApplication() {
    ComPtr<Application> application = Application::Create();
    Journal(L"create");
    DWORD cookie = 0;
    const HRESULT hr = RegisterActiveObject(application.Get(), kClsidStandin, ACTIVEOBJECT_STRONG, &cookie);
    if (FAILED(hr)) return hr;
    g_state.rotCookie = cookie;
    g_state.rotRegistered = true;
    g_state.application = std::move(application);
    return S_OK;
}

void JournalIfFailed(const wchar_t* what, HRESULT hr) {
    if (FAILED(hr)) Journal(L"error " + std::wstring(what) + L" hr=" + HresultText(hr));
}

void RevokeRegistrations() {
    if (g_state.rotRegistered) {
        g_state.rotRegistered = false;
        JournalIfFailed(L"RevokeActiveObject", RevokeActiveObject(g_state.rotCookie, nullptr));
    }
    if (g_state.classRegistered) {
        g_state.classRegistered = false;
        JournalIfFailed(L"CoRevokeClassObject", CoRevokeClassObject(g_state.classCookie));
    }
}

void BeginShutdown() {
    if (g_state.shuttingDown) return;
    g_state.shuttingDown = true;
    g_state.drainDeadline = GetTickCount64() + kDrainLimitMs;
    RevokeRegistrations();
    // Safe inside a call on the Application: the caller still holds it.
    g_state.application.Reset();
    PostIdleCheck();  // wakes the message loop
}

// A server started by COM ends once nobody uses it any more.
bool IdleEnough() {
    if (g_state.mode != Mode::Embedding || g_state.shuttingDown || !g_state.served) return false;
    if (g_state.locks != 0 || g_state.link != nullptr) return false;
    return g_live.load() == (g_state.application ? 1 : 0);
}

bool InBusyWindow() {
    const ULONGLONG now = GetTickCount64();
    if (!g_state.busyClockStarted) {
        g_state.busyClockStarted = true;
        g_state.busyClockStart = now;
    }
    const DWORD busyMs = config::Dword(L"BusyMs", 0);
    return busyMs != 0 && now - g_state.busyClockStart < busyMs;
}

bool IsOurInterface(REFIID iid) {
    return IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kIidApplication) || IsEqualIID(iid, kIidDocuments) ||
           IsEqualIID(iid, kIidDocument);
}

class MessageFilter final : public IMessageFilter {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMessageFilter)) {
            *object = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives for the whole process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // Windows honours SERVERCALL_RETRYLATER and never runs the call. Wine
    // runs it anyway; the flag tells the Invoke that follows that the "busy"
    // line is written already and that it has to turn the call away itself.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO info) override {
        if (info == nullptr || info->wMethod != kInvokeMethodIndex || !IsOurInterface(info->iid))
            return SERVERCALL_ISHANDLED;
        g_state.filterRejected = InBusyWindow();
        if (!g_state.filterRejected) return SERVERCALL_ISHANDLED;
        Journal(L"busy");
        return SERVERCALL_RETRYLATER;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives for the whole process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        if (g_state.shuttingDown) return CO_E_SERVER_STOPPING;
        g_state.served = true;
        if (config::Dword(L"RefuseStart", 0) != 0) {
            Journal(L"refuse-start");
            PostIdleCheck();
            return E_ACCESSDENIED;
        }
        if (!g_state.application) {
            if (const HRESULT hr = CreateApplication(); FAILED(hr)) {
                Journal(L"error RegisterActiveObject hr=" + HresultText(hr));
                PostIdleCheck();
                return hr;
            }
        }
        ComPtr<ApplicationLink> link(g_state.link);
        if (!link) {
            link = Adopt(new ApplicationLink(g_state.application));
            g_state.link = link.Get();
        }
        return link->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ++g_state.locks;
        } else if (g_state.locks > 0) {
            --g_state.locks;
            PostIdleCheck();
        }
        return S_OK;
    }
};

MessageFilter g_filter;
ClassFactory g_factory;

LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case kMsgIdleCheck:
            if (IdleEnough()) SetTimer(window, kIdleTimer, kIdleGraceMs, nullptr);
            return 0;
        case WM_TIMER:
            if (wParam == kIdleTimer) {
                KillTimer(window, kIdleTimer);
                if (IdleEnough()) BeginShutdown();
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateSink() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = SinkProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VortalineCadStandinSink";
    if (RegisterClassExW(&windowClass) == 0) return nullptr;
    return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           windowClass.hInstance, nullptr);
}

// Pumps messages until shutdown has begun and either every object is gone or
// the drain limit has passed.
void MessageLoop() {
    for (;;) {
        DWORD timeout = INFINITE;
        if (g_state.shuttingDown) {
            const ULONGLONG now = GetTickCount64();
            if (g_live.load() == 0 || now >= g_state.drainDeadline) return;
            timeout = static_cast<DWORD>(g_state.drainDeadline - now);
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

int Fail(const wchar_t* what, HRESULT hr) {
    const std::wstring message = std::wstring(L"cadstandin: ") + what + L" failed: " + HresultText(hr);
    ReportError(message);
    JournalIfFailed(what, hr);
    return 1;
}

}  // namespace

void ObjectCreated() { ++g_live; }

void ObjectDestroyed() {
    --g_live;
    PostIdleCheck();
}

long LiveObjects() { return g_live.load(); }

BusyVerdict CheckBusyForInvoke() {
    BusyVerdict verdict;
    if (std::exchange(g_state.filterRejected, false)) {
        verdict.reject = true;
        verdict.journalled = true;
        return verdict;
    }
    verdict.reject = InBusyWindow();
    return verdict;
}

void RequestQuit() { BeginShutdown(); }

namespace {

// Ends the process from inside a call, without releasing anything. Without the
// revocations rpcss would go on handing out the dead registration and a new
// server could not start for a long while.
[[noreturn]] void EndInsideCall(UINT exitCode) {
    if (g_state.classRegistered) JournalIfFailed(L"CoRevokeClassObject", CoRevokeClassObject(g_state.classCookie));
    if (g_state.rotRegistered) JournalIfFailed(L"RevokeActiveObject", RevokeActiveObject(g_state.rotCookie, nullptr));
    ExitProcess(exitCode);
}

// Takes the calls that reached this apartment off its queue, one journal line
// each, without carrying them out.
void TakeIncomingCalls() {
    // Clears the queue's "new message" state, so that the next wait wakes only
    // for messages that arrive after this.
    GetQueueStatus(QS_ALLPOSTMESSAGE);
    MSG message;
    while (PeekMessageW(&message, nullptr, kIncomingCallMessage, kIncomingCallMessage, PM_REMOVE)) {
        wchar_t windowClass[64] = {};
        GetClassNameW(message.hwnd, windowClass, 64);
        if (EqualsNoCase(windowClass, kApartmentWindowClass)) Journal(L"hang-call");
    }
}

}  // namespace

void Die(const wchar_t* trigger, const std::wstring& fileName, bool keepTrigger) {
    // DieTimes servers in turn die at the file; the switch goes with the last of them. A list
    // of names stays: every server dies at each of them.
    const DWORD times = config::Dword(L"DieTimes", 1);
    if (!keepTrigger && times > 1) {
        const DWORD left = times - 1;
        RegSetKeyValueW(HKEY_CURRENT_USER, kConfigKey, L"DieTimes", REG_DWORD, &left, sizeof left);
    } else if (!keepTrigger) {
        const LSTATUS deleted = config::Delete(trigger);
        if (deleted != ERROR_SUCCESS)
            JournalIfFailed((std::wstring(L"deleting ") + trigger).c_str(), HRESULT_FROM_WIN32(deleted));
    }
    Journal(L"die file=" + fileName);
    EndInsideCall(3);
}

void Hang(const std::wstring& fileName) {
    const LSTATUS deleted = config::Delete(L"HangAtOpen");
    if (deleted != ERROR_SUCCESS) JournalIfFailed(L"deleting HangAtOpen", HRESULT_FROM_WIN32(deleted));
    vt::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, kReleaseEventName));
    if (!release) JournalIfFailed(L"opening VortalineStandinRelease", HRESULT_FROM_WIN32(GetLastError()));
    Journal(L"hang file=" + fileName);
    // Only posted messages wake the wait, and only calls are taken off the
    // queue: nothing is dispatched, so every other call to this apartment waits.
    const ULONGLONG deadline = GetTickCount64() + kHangLimitMs;
    const wchar_t* endedBy = L"timeout";
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const HANDLE handle = release.get();
        const DWORD woke = MsgWaitForMultipleObjectsEx(release ? 1 : 0, release ? &handle : nullptr,
                                                       static_cast<DWORD>(deadline - now), QS_POSTMESSAGE, 0);
        if (release && woke == WAIT_OBJECT_0) {
            endedBy = L"release";
            break;
        }
        if (woke == WAIT_TIMEOUT) break;
        if (woke == WAIT_FAILED) {
            JournalIfFailed(L"waiting for VortalineStandinRelease", HRESULT_FROM_WIN32(GetLastError()));
            Sleep(100);
        }
        TakeIncomingCalls();
    }
    Journal(L"hang-end file=" + fileName + L" by=" + endedBy);
    EndInsideCall(4);
}

namespace {

std::wstring g_promptFile;

LRESULT CALLBACK PromptProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        Journal(L"prompt-closed file=" + g_promptFile);
        EndInsideCall(5);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void HangPumping(const std::wstring& fileName) {
    g_promptFile = fileName;
    vt::UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, kReleaseEventName));
    if (!release) JournalIfFailed(L"opening VortalineStandinRelease", HRESULT_FROM_WIN32(GetLastError()));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = PromptProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VortalineCadStandinPrompt";
    RegisterClassExW(&windowClass);  // a second prompt of the process finds the class there
    const HWND prompt = CreateWindowExW(0, windowClass.lpszClassName, L"Stand-in prompt", WS_OVERLAPPEDWINDOW, 0, 0,
                                        200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (prompt == nullptr) JournalIfFailed(L"CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));
    Journal(L"prompt file=" + fileName + L" pid=" + std::to_wstring(GetCurrentProcessId()));
    const ULONGLONG deadline = GetTickCount64() + kHangLimitMs;
    const wchar_t* endedBy = L"timeout";
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const HANDLE handle = release.get();
        const DWORD woke = MsgWaitForMultipleObjectsEx(release ? 1 : 0, release ? &handle : nullptr,
                                                       static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (release && woke == WAIT_OBJECT_0) {
            endedBy = L"release";
            break;
        }
        if (woke == WAIT_TIMEOUT) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    Journal(L"hang-end file=" + fileName + L" by=" + endedBy);
    EndInsideCall(4);
}

int Run(Mode mode) {
    g_state.mode = mode;
    Journal(L"start pid=" + std::to_wstring(GetCurrentProcessId()) +
            (mode == Mode::Run ? L" mode=run" : L" mode=embedding"));

    vt::ComApartment apartment;
    if (FAILED(apartment.result())) return Fail(L"CoInitializeEx", apartment.result());

    g_state.sink = CreateSink();
    if (g_state.sink == nullptr) return Fail(L"CreateWindowExW", HRESULT_FROM_WIN32(GetLastError()));

    if (const HRESULT hr = CoRegisterMessageFilter(&g_filter, nullptr); FAILED(hr))
        return Fail(L"CoRegisterMessageFilter", hr);

    vt::UniqueHandle ready;
    if (mode == Mode::Run) {
        if (const HRESULT hr = CreateApplication(); FAILED(hr)) return Fail(L"RegisterActiveObject", hr);
    }
    if (const HRESULT hr = CoRegisterClassObject(kClsidStandin, &g_factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                                 &g_state.classCookie);
        FAILED(hr)) {
        RevokeRegistrations();
        return Fail(L"CoRegisterClassObject", hr);
    }
    g_state.classRegistered = true;
    if (mode == Mode::Run) {
        ready.reset(CreateEventW(nullptr, TRUE, FALSE, kReadyEventName));
        if (!ready || !SetEvent(ready.get()))
            JournalIfFailed(L"signalling VortalineStandinReady", HRESULT_FROM_WIN32(GetLastError()));
    }

    MessageLoop();

    Journal(L"exit live=" + std::to_wstring(g_live.load()));
    RevokeRegistrations();
    g_state.application.Reset();
    JournalIfFailed(L"CoRegisterMessageFilter", CoRegisterMessageFilter(nullptr, nullptr));
    KillTimer(g_state.sink, kIdleTimer);
    DestroyWindow(g_state.sink);
    g_state.sink = nullptr;
    return 0;
}

}  // namespace standin::server
