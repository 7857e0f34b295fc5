// A process for tests that name processes: a copy of the test's own exe that runs until it is ended.
#pragma once

#include <windows.h>

#include <string>

#include "common/raii.h"
#include "convert/instancerecord.h"

namespace vt::test {

// A copy of this test's exe, created suspended so that it runs no code and runs until it is ended.
// The handle stays open after End(): the ended process can then still be opened, as a process
// whose handle some other program keeps.
class HeldProcess {
public:
    HeldProcess() {
        wchar_t exe[MAX_PATH] = {};
        ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(exe) + L"\" --gtest_list_tests";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                              &startup, &info))
            return;
        thread_.reset(info.hThread);
        process_.reset(info.hProcess);
        FILETIME created{}, exited{}, kernel{}, user{};
        ::GetProcessTimes(process_.get(), &created, &exited, &kernel, &user);
        stamp_ = {info.dwProcessId, (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime};
    }
    ~HeldProcess() { End(); }
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    const ProcessStamp& stamp() const { return stamp_; }
    void End() {
        if (!process_ || ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
        ::TerminateProcess(process_.get(), 0);
        ::WaitForSingleObject(process_.get(), 10000);
    }

private:
    UniqueHandle process_;
    UniqueHandle thread_;
    ProcessStamp stamp_;
};

}  // namespace vt::test
