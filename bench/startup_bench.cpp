// Start-up benchmark: the tool against a minimal program that shows a window with one control,
// the two started in turn, which goes first alternating by round, the first round a warm-up that
// is not counted. For each start: the time from CreateProcess to its window of the given class
// being visible, and to the process being idle for input (WaitForInputIdle), polled every
// millisecond or so. Prints the medians of each and the median of the paired ratios with their
// spread; each process is closed through its window and waited for before the next starts.
//
//   bench_startup <tool.exe> <tool window class> <minimal.exe> <minimal window class> [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "median.h"

namespace {

using vt::bench::NowMs;

struct Search {
    DWORD process;
    const wchar_t* className;
    HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM context) {
    Search& search = *reinterpret_cast<Search*>(context);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t name[128];
    if (owner == search.process && ::IsWindowVisible(window) && ::GetClassNameW(window, name, 128) > 0 &&
        std::wcscmp(name, search.className) == 0) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

struct Start {
    double shownMs = -1;
    double idleMs = -1;
};

// Starts `exe`, times it to its window shown and to input idle, closes it; false on failure.
bool TimedStart(const std::wstring& exe, const wchar_t* className, Start& start) {
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const double begin = NowMs();
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        std::fwprintf(stderr, L"%ls could not be started: error %lu\n", exe.c_str(), ::GetLastError());
        return false;
    }
    Search search{process.dwProcessId, className, nullptr};
    start = Start{};
    while ((search.found == nullptr || start.idleMs < 0) && NowMs() - begin < 30000) {
        if (search.found == nullptr) {
            ::EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
            if (search.found != nullptr) start.shownMs = NowMs() - begin;
        }
        if (start.idleMs < 0 && ::WaitForInputIdle(process.hProcess, 0) == 0) start.idleMs = NowMs() - begin;
        ::Sleep(1);
    }
    if (search.found != nullptr) ::PostMessageW(search.found, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) ::TerminateProcess(process.hProcess, 1);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    if (search.found == nullptr || start.idleMs < 0) {
        std::fwprintf(stderr, L"%ls: no visible %ls window or no input idle within 30 s\n", exe.c_str(), className);
        return false;
    }
    return true;
}

using vt::bench::Median;

void PrintRatios(const wchar_t* name, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    std::wprintf(
        L"%ls: tool_ms=%.1f minimal_ms=%.1f paired ratio median=%.3f middle_half=%.3f-%.3f min-max=%.3f-%.3f\n", name,
        Median(a), Median(b), Median(ratios), ratios[n / 4], ratios[(3 * n) / 4], ratios.front(), ratios.back());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 && argc != 6) {
        std::fwprintf(stderr, L"usage: bench_startup <tool.exe> <class> <minimal.exe> <class> [rounds]\n");
        return 2;
    }
    const int rounds = argc == 6 ? std::max(1, _wtoi(argv[5])) : 20;
    std::vector<double> toolShown, toolIdle, minimalShown, minimalIdle;
    for (int round = 0; round <= rounds; ++round) {
        Start tool, minimal;
        const bool toolFirst = round % 2 == 0;
        if (toolFirst && !TimedStart(argv[1], argv[2], tool)) return 1;
        if (!TimedStart(argv[3], argv[4], minimal)) return 1;
        if (!toolFirst && !TimedStart(argv[1], argv[2], tool)) return 1;
        if (round == 0) continue;  // the warm-up
        toolShown.push_back(tool.shownMs);
        toolIdle.push_back(tool.idleMs);
        minimalShown.push_back(minimal.shownMs);
        minimalIdle.push_back(minimal.idleMs);
    }
    std::wprintf(L"rounds=%d (after one warm-up round), times from CreateProcess\n", rounds);
    PrintRatios(L"window shown", toolShown, minimalShown);
    PrintRatios(L"input idle", toolIdle, minimalIdle);
    return 0;
}
