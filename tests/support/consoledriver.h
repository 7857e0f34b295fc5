// Driving a console program from outside, as a script runs it: started with its stdout and stderr
// on pipes, read as they fill, a real Ctrl+C raised in its console, and its end and exit code.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/raii.h"

namespace vt::test {

// `arg` as one argument of a command line, quoted as the C runtime splits a command line: as it
// is when it holds no space, tab or quote and is not empty.
std::wstring QuotedArgument(const std::wstring& arg);

// A console program started with a console of its own that shows no window (so that a Ctrl+C can
// be raised in it), stdin from NUL, and stdout and stderr on pipes that two threads read as they
// fill. Ended, if it still runs, when the object goes.
class ConsoleProcess {
public:
    // Starts `exe` (a path) with `args`. `folder`: its current folder; empty for this process's
    // own. `moreFlags`: further CreateProcess flags, such as DEBUG_ONLY_THIS_PROCESS (this thread
    // is then its debugger).
    ConsoleProcess(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& folder = L"",
                   DWORD moreFlags = 0);
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess&) = delete;
    ConsoleProcess& operator=(const ConsoleProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    // The error of CreateProcess when the program did not start.
    DWORD startError() const { return startError_; }
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }
    bool running() const;

    // Waits for the end, then for the pipes to be read to their end; the exit code, or nothing
    // when the process still runs after `timeoutMs` (it is then ended).
    std::optional<DWORD> Finish(DWORD timeoutMs);
    // Whether Finish read both pipes to their end: false when one stayed open for 5 s after the
    // process ended (another process holds its end), and its reading was given up.
    bool outputComplete() const { return outputComplete_; }
    // Ends the process now if it still runs; true when it had to be ended.
    bool End();

    // What it wrote to stdout and to stderr so far.
    std::string Out() const;
    std::string Err() const;

    // Waits until stderr holds what `done` looks for; false when it does not within `timeoutMs`,
    // or when the process ended without it.
    bool WaitForErr(const std::function<bool(const std::string&)>& done, DWORD timeoutMs);

    // A real Ctrl+C in its console, raised by send_ctrl_c.exe beside the running exe (which
    // attaches to that console); true when it was raised.
    bool SendCtrlC() const;

private:
    struct Pipe {
        ConsoleProcess* owner = nullptr;
        UniqueHandle read;
        UniqueHandle thread;
        std::string text;
    };
    static DWORD WINAPI Read(void* param);
    // Waits up to `timeoutMs` for the pipe's reader to end; false when it had to be cut short.
    static bool StopReading(Pipe& pipe, DWORD timeoutMs);

    UniqueHandle process_;
    DWORD id_ = 0;
    DWORD startError_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;  // the pipes read to their end
    bool outputComplete_ = false;
    Pipe out_, err_;
};

}  // namespace vt::test
