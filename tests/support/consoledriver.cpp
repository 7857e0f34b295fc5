/*
 * Starts a child process with its output on two pipes and gives each pipe a thread that appends
 * what arrives to that pipe's text. The texts and the count of ended readers are shared under one
 * mutex, and a condition variable wakes a caller waiting on stderr. Finish waits for the process
 * first and the readers second, because a pipe ends only once its last write end is closed.
 */
#include "tests/support/consoledriver.h"

#include <chrono>

#include "tests/support/testsupport.h"

namespace vt::test {

std::wstring QuotedArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes count as escapes only in front of a quote, so a run is held back until the
        // next character is known. One backslash before a quote gives 2 * 1 + 1 = 3 and then the
        // quote; one before a letter stays one.
        out.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    out.append(2 * slashes, L'\\');
    return out + L"\"";
}

ConsoleProcess::ConsoleProcess(const std::wstring& exe, const std::vector<std::wstring>& args,
                               const std::wstring& folder, DWORD moreFlags) {
    std::wstring commandLine = QuotedArgument(exe);
    for (const std::wstring& arg : args) commandLine += L" " + QuotedArgument(arg);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // These write ends close when the constructor returns. If this process kept them open, the
    // readers would never see the end of the pipes.
    UniqueHandle outWrite, errWrite;
    if (!::CreatePipe(out_.read.put(), outWrite.put(), &inherit, 0) ||
        !::CreatePipe(err_.read.put(), errWrite.put(), &inherit, 0)) {
        startError_ = ::GetLastError();
        return;
    }
    ::SetHandleInformation(out_.read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_.read.get(), HANDLE_FLAG_INHERIT, 0);
    UniqueFile input(
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | moreFlags,
                          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
        startError_ = ::GetLastError();
        return;
    }
    ::CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
    for (Pipe* pipe : {&out_, &err_}) {
        pipe->owner = this;
        pipe->thread.reset(::CreateThread(nullptr, 0, &ConsoleProcess::Read, pipe, 0, nullptr));
    }
}

ConsoleProcess::~ConsoleProcess() {
    // The process ends first so that its write ends close; the readers must then stop before the
    // members go, as they use the mutex and the texts through owner.
    End();
    for (Pipe* pipe : {&out_, &err_})
        if (!StopReading(*pipe, 5000)) ::WaitForSingleObject(pipe->thread.get(), 5000);
}

bool ConsoleProcess::running() const { return process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

bool ConsoleProcess::End() {
    if (!running()) return false;
    ::TerminateProcess(process_.get(), 99);
    ::WaitForSingleObject(process_.get(), 10000);
    return true;
}

bool ConsoleProcess::StopReading(Pipe& pipe, DWORD timeoutMs) {
    if (!pipe.thread) return true;
    // A reader still blocked after the timeout has its ReadFile cancelled, which ends its loop.
    if (::WaitForSingleObject(pipe.thread.get(), timeoutMs) != WAIT_TIMEOUT) return true;
    ::CancelSynchronousIo(pipe.thread.get());
    return false;
}

std::optional<DWORD> ConsoleProcess::Finish(DWORD timeoutMs) {
    if (!process_) return std::nullopt;
    if (::WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) {
        End();
        return std::nullopt;
    }
    outputComplete_ = true;
    for (Pipe* pipe : {&out_, &err_})
        if (!StopReading(*pipe, 5000)) outputComplete_ = false;
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

std::string ConsoleProcess::Out() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_.text;
}

std::string ConsoleProcess::Err() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_.text;
}

bool ConsoleProcess::WaitForErr(const std::function<bool(const std::string&)>& done, DWORD timeoutMs) {
    const ULONGLONG until = ::GetTickCount64() + timeoutMs;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The predicate runs with the mutex held, so it must not call Out or Err, which lock the
        // same mutex. It is asked before the end and the time are checked, so text that came last
        // still counts.
        if (done(err_.text)) return true;
        if (ended_ == 2 || ::GetTickCount64() >= until) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

DWORD WINAPI ConsoleProcess::Read(void* param) {
    Pipe* pipe = static_cast<Pipe*>(param);
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe->read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(pipe->owner->mutex_);
        pipe->text.append(buffer, got);
        pipe->owner->changed_.notify_all();
    }
    // Counted after a cancelled read too, so WaitForErr stops waiting once both readers are
    // through.
    std::lock_guard<std::mutex> lock(pipe->owner->mutex_);
    ++pipe->owner->ended_;
    pipe->owner->changed_.notify_all();
    return 0;
}

bool ConsoleProcess::SendCtrlC() const {
    const std::wstring exe = ExeFolder() + L"send_ctrl_c.exe";
    std::wstring commandLine = QuotedArgument(exe) + L" " + std::to_wstring(id_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    UniqueHandle process(info.hProcess);
    if (::WaitForSingleObject(process.get(), 10000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        return false;
    }
    // Starts as a failure, so an exit code that cannot be read does not pass for a raised Ctrl+C.
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    return code == 0;
}

}  // namespace vt::test
