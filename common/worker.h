// Work on another thread while this one keeps serving its windows, and calls from any thread onto
// a window's thread. Either way the work's exception comes back to the caller.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vt {

// A look at each message before a wait below dispatches it: true when it took the message (as
// IsDialogMessageW takes dialog keys), which is then not dispatched.
using MessageHook = std::function<bool(MSG&)>;

// Waits until `handle` is signalled or `timeoutMs` has passed, serving this thread's messages
// meanwhile (sent and posted ones, input, paint), each offered to `preTranslate` first. A WM_QUIT
// taken meanwhile is posted again once the wait ends, for the message loop further out. Throws
// Failure, with the system's error, when the wait itself fails (a handle that cannot be waited on).
void WaitServingMessages(HANDLE handle, DWORD timeoutMs = INFINITE, const MessageHook& preTranslate = {});

// Runs `work` on a new thread, inside a single-threaded apartment of its own, and returns once the
// thread has ended; meanwhile this thread's messages are served as WaitServingMessages serves them.
// `started`, when given, gets the thread's handle before the wait, for a handler that waits for
// the thread from inside it; the handle lives until RunOnWorker returns. Rethrows what `work`
// threw; throws Failure from `source` when the thread or its apartment cannot be had.
void RunOnWorker(const std::function<void()>& work, const std::wstring& source, const MessageHook& preTranslate = {},
                 const std::function<void(HANDLE)>& started = {});

// Runs `work` on the thread of `window`, from any thread, and returns once it has run, rethrowing
// what it threw. From another thread it goes as WindowThreadCallMessage(), sent to `window`, whose
// procedure hands that message to ServeWindowThreadCall.
void RunOnWindowThread(HWND window, const std::function<void()>& work);

// The message that RunOnWindowThread sends, registered once per process; 0 when it cannot be.
UINT WindowThreadCallMessage();

// For a window procedure: when `msg` is RunOnWindowThread's, runs the call that `lParam` carries
// and returns true (the message's result is 0); false for any other message.
bool ServeWindowThreadCall(UINT msg, LPARAM lParam);

}  // namespace vt
