// Work on another thread while this one serves its windows, and calls onto a window's thread.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/raii.h"
#include "common/worker.h"

namespace vt {
namespace {

// Taken from the WM_APP range, which the system leaves to applications, so no system message can
// be mistaken for one of the test's own.
constexpr UINT kPosted = WM_APP + 7;

// A message-only window of this thread: it records the kPosted messages it gets and serves
// RunOnWindowThread's calls.
class Receiver {
public:
    Receiver() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Receiver::Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VortalineTestReceiver";
        ::RegisterClassExW(&wc);  // already registered by an earlier test: the same class
        hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                  nullptr);
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    // A window can be destroyed only by the thread that created it, so a Receiver must end on the
    // thread that built it.
    ~Receiver() { ::DestroyWindow(hwnd_); }
    // The window keeps this object's address in its user data, and a copy would destroy the same
    // window a second time.
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    HWND hwnd() const { return hwnd_; }
    // Filled on the window's thread and read there after the worker has ended; the worker itself
    // watches only count.
    std::vector<WPARAM> received;  // the kPosted messages dispatched to the window, in order
    std::atomic<size_t> count{0};  // how many, for another thread to watch

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        // Comes first, because a call handed over by RunOnWindowThread arrives as a message to
        // this window and needs nothing from the Receiver.
        if (ServeWindowThreadCall(msg, lParam)) return 0;
        auto* self = reinterpret_cast<Receiver*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        // self is null for messages sent while the window is being created, as the user data is
        // set only afterwards.
        if (msg == kPosted && self != nullptr) {
            self->received.push_back(wParam);
            // Raised after the push, so a thread that reads 3 knows that three entries are already
            // in received.
            ++self->count;
            return 0;
        }
        return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    HWND hwnd_ = nullptr;
};

// The worker posts four messages to the caller's window and waits until three are counted. That
// can happen only if the caller dispatches while it is inside RunOnWorker.
TEST(RunOnWorker, RunsTheWorkInAnApartmentOfItsOwnWhileThisThreadDispatchesAndHooksItsMessages) {
    Receiver receiver;
    const DWORD caller = ::GetCurrentThreadId();
    DWORD workerThread = 0;
    APTTYPE apartment = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier{};
    // Starts as a failure, so a query that was never made cannot pass for one that succeeded.
    HRESULT apartmentQuery = E_FAIL;
    HANDLE startedHandle = nullptr;
    std::atomic<bool> dispatched{false};
    std::vector<WPARAM> hooked;

    RunOnWorker(
        [&] {
            workerThread = ::GetCurrentThreadId();
            apartmentQuery = ::CoGetApartmentType(&apartment, &qualifier);
            // Posted, not sent: only a wait that serves the caller's queue dispatches them.
            ::PostMessageW(receiver.hwnd(), kPosted, 1, 0);
            ::PostMessageW(receiver.hwnd(), kPosted, 2, 0);  // the hook takes this one
            ::PostMessageW(receiver.hwnd(), kPosted, 3, 0);
            ::PostMessageW(receiver.hwnd(), kPosted, 4, 1);  // the last: says the others are through
            // Gives up after 1000 sleeps of 10 ms, about ten seconds, so a caller that does not
            // dispatch fails the test instead of hanging it. Three of the four are awaited because
            // the hook keeps one.
            for (int i = 0; i < 1000 && receiver.count < 3; ++i) ::Sleep(10);
            dispatched = receiver.count == 3;
        },
        L"Test:Worker",
        [&](MSG& msg) {
            // Returning false lets the message go on to its window; returning true marks it as
            // handled, and it is not dispatched.
            if (msg.message != kPosted || msg.wParam != 2) return false;
            hooked.push_back(msg.wParam);
            return true;
        },
        [&](HANDLE thread) { startedHandle = thread; });

    EXPECT_NE(workerThread, 0u);
    EXPECT_NE(workerThread, caller);
    ASSERT_EQ(apartmentQuery, S_OK);
    // The process's first single-threaded apartment is its main one.
    EXPECT_TRUE(apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA) << apartment;
    EXPECT_NE(startedHandle, nullptr);
    EXPECT_TRUE(dispatched) << "the caller's messages waited for the work to end";
    EXPECT_EQ(receiver.received, (std::vector<WPARAM>{1, 3, 4}));
    EXPECT_EQ(hooked, (std::vector<WPARAM>{2}));
}

// A WM_QUIT that arrives during the wait must neither end it early nor get lost, since an outer
// message loop still depends on it.
TEST(RunOnWorker, RethrowsTheWorksExceptionAndPostsTheQuitItTookAgain) {
    Receiver receiver;
    const DWORD caller = ::GetCurrentThreadId();
    try {
        RunOnWorker(
            [&] {
                ::PostThreadMessageW(caller, WM_QUIT, 7, 0);
                ::PostMessageW(receiver.hwnd(), kPosted, 1, 0);  // behind the quit, still dispatched
                // The throw comes only once the message behind the quit was dispatched, which
                // proves that the wait went on after taking the quit.
                for (int i = 0; i < 1000 && receiver.count == 0; ++i) ::Sleep(10);
                throw Failure{53, L"File not found", L"Test:Work"};
            },
            L"Test:Worker");
        ADD_FAILURE() << "the work's failure was lost";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, 53);
        EXPECT_EQ(failure.description, L"File not found");
        EXPECT_EQ(failure.source, L"Test:Work");
    }
    EXPECT_EQ(receiver.received, (std::vector<WPARAM>{1}));
    MSG msg;
    // The filter finds the reposted quit alone, and PM_REMOVE keeps it from ending a message loop
    // of a later test on this thread.
    ASSERT_TRUE(::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);

    // A standard exception keeps its type on the way across threads, just as Failure does.
    EXPECT_THROW(RunOnWorker([] { throw std::length_error("too long"); }, L"Test:Worker"), std::length_error);
}

TEST(WaitServingMessages, EndsWithTheHandleOrAfterTheTimeoutServingMessagesMeanwhile) {
    Receiver receiver;
    // Manual reset and not signalled at first: the first wait can end only by its timeout, and
    // once set the event stays set.
    const UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);

    ::PostMessageW(receiver.hwnd(), kPosted, 1, 0);
    const ULONGLONG start = ::GetTickCount64();
    WaitServingMessages(event.get(), 300);
    const ULONGLONG waited = ::GetTickCount64() - start;
    EXPECT_GE(waited, 290u);  // the tick count's own granularity
    EXPECT_LT(waited, 5000u);
    EXPECT_EQ(receiver.received, (std::vector<WPARAM>{1}));

    ::SetEvent(event.get());
    const ULONGLONG signalled = ::GetTickCount64();
    // With a timeout of 60 seconds, a return in under five shows that the signalled handle ended
    // the wait.
    WaitServingMessages(event.get(), 60000);
    EXPECT_LT(::GetTickCount64() - signalled, 5000u);
}

TEST(WaitServingMessages, ThrowsTheSystemsErrorWhenTheWaitItselfFails) {
    // A handle that no wait takes: the wait fails at once, and that is no end of the wait.
    const HANDLE closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(closed, nullptr);
    ::CloseHandle(closed);
    try {
        WaitServingMessages(closed, 60000);
        ADD_FAILURE() << "a failed wait passed for done";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, static_cast<long>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(failure.source, L"Worker:WaitServingMessages");
    }
}

// The receiver belongs to this thread, which is busy in RunOnWorker. The worker's calls get
// through because that wait serves this thread's messages.
TEST(RunOnWindowThread, RunsTheCallOnTheWindowsThreadAndRethrowsWhatItThrew) {
    Receiver receiver;
    const DWORD windowThread = ::GetCurrentThreadId();
    DWORD ranOn = 0;
    bool rethrown = false;
    RunOnWorker(
        [&] {
            RunOnWindowThread(receiver.hwnd(), [&] { ranOn = ::GetCurrentThreadId(); });
            // Caught inside the work: the exception has to reach the thread that made the call,
            // not the one that ran it.
            try {
                RunOnWindowThread(receiver.hwnd(), [] { throw Failure{5, L"Refused", L"Test:Window"}; });
            } catch (const Failure& failure) {
                rethrown = failure.description == L"Refused";
            }
        },
        L"Test:Worker");
    EXPECT_EQ(ranOn, windowThread);
    EXPECT_TRUE(rethrown);

    // From the window's own thread it runs at once, with no message.
    ranOn = 0;
    RunOnWindowThread(receiver.hwnd(), [&] { ranOn = ::GetCurrentThreadId(); });
    EXPECT_EQ(ranOn, windowThread);
    EXPECT_THROW(RunOnWindowThread(receiver.hwnd(), [] { throw std::length_error("too long"); }), std::length_error);
}

}  // namespace
}  // namespace vt
