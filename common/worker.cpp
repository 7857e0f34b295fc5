/*
 * Carries work to another thread and its exception back, and lets a thread wait without leaving
 * its windows unserved. RunOnWorker and RunOnWindowThread both keep a ThreadCall on the caller's
 * stack and pass its address across, the one to CreateThread, the other in a sent message that the
 * window procedure gives to ServeWindowThreadCall. The far side stores what the work threw, and
 * the caller rethrows it after its wait.
 */
#include "common/worker.h"

#include <exception>

#include "common/error.h"
#include "common/raii.h"

namespace vt {

namespace {

// Work handed to another thread, and what it threw there, for the thread that waits for it.
struct ThreadCall {
    const std::function<void()>* work;
    std::exception_ptr error;

    // No exception may unwind into the system frames that called WorkerMain or the window
    // procedure, so it is stored instead.
    void Run() noexcept {
        try {
            (*work)();
        } catch (...) {
            error = std::current_exception();
        }
    }
};

DWORD WINAPI WorkerMain(void* parameter) {
    static_cast<ThreadCall*>(parameter)->Run();
    return 0;
}

}  // namespace

void WaitServingMessages(HANDLE handle, DWORD timeoutMs, const MessageHook& preTranslate) {
    bool quit = false;
    WPARAM quitCode = 0;
    const ULONGLONG start = ::GetTickCount64();
    for (;;) {
        DWORD wait = INFINITE;
        if (timeoutMs != INFINITE) {
            const ULONGLONG waited = ::GetTickCount64() - start;
            // The time left is worked out anew on each pass, so messages do not restart the
            // timeout: of 500 ms with 120 gone, the next wait gets 380.
            if (waited >= timeoutMs) break;
            wait = static_cast<DWORD>(timeoutMs - waited);
        }
        // MWMO_INPUTAVAILABLE also wakes for input that was seen earlier but is still queued.
        // Without it such input could lie there until something new arrives.
        const DWORD woke = ::MsgWaitForMultipleObjectsEx(1, &handle, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (woke == WAIT_FAILED) {
            // Read first, because PostQuitMessage may overwrite the thread's last error.
            const DWORD error = ::GetLastError();
            if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
            throw Win32Failure(error, L"Worker:WaitServingMessages");
        }
        if (woke == WAIT_OBJECT_0 || woke == WAIT_TIMEOUT) break;
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // For the loop that waits further out, once the wait has ended.
                quit = true;
                quitCode = msg.wParam;
                continue;
            }
            if (preTranslate && preTranslate(msg)) continue;
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (quit) ::PostQuitMessage(static_cast<int>(quitCode));
}

void RunOnWorker(const std::function<void()>& work, const std::wstring& source, const MessageHook& preTranslate,
                 const std::function<void(HANDLE)>& started) {
    // The apartment is entered on the new thread, within what Run guards, so a failure to enter it
    // travels back just as an exception from `work` does.
    const std::function<void()> inApartment = [&] {
        ComApartment com;
        if (FAILED(com.result())) throw Failure{com.result(), SystemMessage(static_cast<DWORD>(com.result())), source};
        work();
    };
    ThreadCall call{&inApartment, nullptr};
    UniqueHandle thread(::CreateThread(nullptr, 0, &WorkerMain, &call, 0, nullptr));
    if (!thread) throw Win32Failure(::GetLastError(), source);
    if (started) started(thread.get());
    WaitServingMessages(thread.get(), INFINITE, preTranslate);
    // `call` lives here: the thread is done with it before it goes.
    ::WaitForSingleObject(thread.get(), INFINITE);
    if (call.error) std::rethrow_exception(call.error);
}

UINT WindowThreadCallMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"Vortaline.WindowThreadCall");
    return message;
}

void RunOnWindowThread(HWND window, const std::function<void()>& work) {
    if (::GetWindowThreadProcessId(window, nullptr) == ::GetCurrentThreadId()) {
        work();
        return;
    }
    const UINT message = WindowThreadCallMessage();
    if (message == 0) throw Win32Failure(::GetLastError(), L"Worker:RunOnWindowThread");
    ThreadCall call{&work, nullptr};
    ::SendMessageW(window, message, 0, reinterpret_cast<LPARAM>(&call));
    if (call.error) std::rethrow_exception(call.error);
}

bool ServeWindowThreadCall(UINT msg, LPARAM lParam) {
    const UINT message = WindowThreadCallMessage();
    // Without the test for 0, a failed registration would make WM_NULL, which is 0 too, pass for a
    // call and its `lParam` for a pointer.
    if (message == 0 || msg != message) return false;
    reinterpret_cast<ThreadCall*>(lParam)->Run();
    return true;
}

}  // namespace vt
