// What the benchmarks read of the runs that they time: the lines that a journal has gained, the
// memory that a process has committed, and the last line that a program wrote.
#pragma once

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <string>
#include <utility>

#include "common/raii.h"

namespace vt::bench {

// The whole lines appended to a file since the last call.
class Tail {
public:
    explicit Tail(std::wstring path) : path_(std::move(path)) {}
    std::string Next() {
        vt::UniqueFile file(::CreateFileW(path_.c_str(), GENERIC_READ,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
        if (!file) return std::string();
        LARGE_INTEGER at;
        at.QuadPart = offset_;
        ::SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN);
        std::string text;
        char buffer[65536];
        DWORD read = 0;
        while (::ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
        const size_t complete = text.rfind('\n');
        if (complete == std::string::npos) return std::string();
        text.resize(complete + 1);
        offset_ += static_cast<long long>(text.size());
        return text;
    }

private:
    std::wstring path_;
    long long offset_ = 0;
};

struct Memory {
    double privateMiB;  // committed
    double workingSetMiB;
};

inline Memory MemoryOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    // Wine leaves PrivateUsage at 0; the pagefile figure is the committed private memory there.
    const SIZE_T committed = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    return {committed / 1048576.0, counters.WorkingSetSize / 1048576.0};
}

// The last line of `text` that is not empty, without its line end: a console's summary.
inline std::string LastLine(const std::string& text) {
    std::string last;
    for (size_t at = 0; at < text.size();) {
        const size_t next = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, next - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
        at = next + 1;
    }
    return last;
}

}  // namespace vt::bench
