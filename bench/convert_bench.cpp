// Benchmark of a conversion run: the real vortaline.exe and the real vortaline-batch.exe against
// the stand-in CAD application at zero delay, and against both the same automation calls made
// from a windowless client on the same files. All three are timed over the same span: from the
// request that starts the stand-in to the return of its Quit. For the window that is from the
// click on Convert; for the console it is from its first CLSIDFromProgID, which this program
// catches as the console's debugger (one breakpoint, then it lets the process go), so that its
// own start-up and folder scan stay outside the span as the window's do. They take turns in
// rounds, the order rotating, the first round a warm-up that is not counted, and each round gives
// the ratio of the window and of the console to the client; the medians of those ratios are
// printed with their spread beside the absolute figures. The calls that reached the stand-in's objects per file
// (Invoke, QueryInterface, AddRef, Release, the COM stub's own calls as it hands out a new object
// included) come from the counts the stand-in writes as it exits. Over each
// of the tool's runs its committed memory and handle count (from the system handle table, as
// Wine answers 0 to GetProcessHandleCount for another process) are sampled every 100 files.
//
//   bench_convert <vortaline.exe> <vortaline-batch.exe> <folder of part files> <journal file> <counts file>
//                 [rounds]
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/layout.h"
#include "common/raii.h"
#include "convert/cadapp.h"
#include "convert/convertfiles.h"
#include "median.h"
#include "readings.h"
#include "tests/convert/standin_client.h"
#include "tests/support/consoledriver.h"
#include "tests/support/testsupport.h"

namespace {

using vt::bench::LastLine;
using vt::bench::MemoryOf;
using vt::bench::Tail;
using vt::test::WindowText;

// Picks `folder` in the tool's folder dialog, from outside its process.
bool PickInDialog(const vt::test::ToolProcess& tool, const std::wstring& folder) {
    const HWND dialog = tool.FindTopLevel(L"#32770");
    if (dialog == nullptr) return false;
    // The first selection request is sometimes dropped: send it until the tree shows it.
    int requests = 0;
    const bool shown =
        vt::test::PumpUntil([&] { return vt::test::RequestFolderSelection(dialog, folder, requests++).shown; }, 10000);
    if (shown) ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    return shown;
}

size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// The handles that process `id` holds, from the system handle table; -1 when it cannot be read.
long HandleCount(DWORD id) {
    struct Entry {
        ULONG processId;
        BYTE objectType;
        BYTE flags;
        USHORT handle;
        PVOID object;
        ACCESS_MASK access;
    };
    using Query = NTSTATUS(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return -1;
    std::vector<BYTE> buffer(1 << 20);
    for (int attempt = 0; attempt < 6; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = query(16 /* SystemHandleInformation */, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004L) /* STATUS_INFO_LENGTH_MISMATCH */) {
            buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 65536));
            continue;
        }
        if (status < 0) return -1;
        const ULONG entries = *reinterpret_cast<const ULONG*>(buffer.data());
        const Entry* entry = reinterpret_cast<const Entry*>(buffer.data() + sizeof(ULONG_PTR));
        long count = 0;
        for (ULONG i = 0; i < entries; ++i)
            if (entry[i].processId == id) ++count;
        return count;
    }
    return -1;
}

double Seconds(const LARGE_INTEGER& start, const LARGE_INTEGER& end) {
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The last line the stand-ins wrote to the counts file, as the numbers of its four fields.
struct Calls {
    long long invoke = -1, qi = -1, addref = -1, release = -1;
};

Calls ReadCalls(const std::wstring& path) {
    Calls calls;
    std::string last;
    if (FILE* in = _wfopen(path.c_str(), L"r")) {
        char line[256];
        while (std::fgets(line, sizeof line, in))
            if (line[0] != '\n' && line[0] != '\0') last = line;
        std::fclose(in);
    }
    std::sscanf(last.c_str(), "invoke=%lld qi=%lld addref=%lld release=%lld", &calls.invoke, &calls.qi, &calls.addref,
                &calls.release);
    return calls;
}

// The same automation calls as the run, made straight from here for `files` files, with no window;
// the seconds from starting the stand-in to its Quit returning, or -1.
double BareCallsSeconds(const std::wstring& folder, int files) {
    vt::ComApartment com;
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    Microsoft::WRL::ComPtr<IDispatch> app;
    if (!vt::cad::Start(app).ok()) return -1;
    for (DISPID setting : vt::cad::kSettings) vt::cad::PutSetting(app.Get(), setting, VARIANT_FALSE);
    WIN32_FIND_DATAW found{};
    vt::UniqueFind find(::FindFirstFileW((folder + L"\\*.par").c_str(), &found));
    int done = 0;
    for (bool more = static_cast<bool>(find); more && done < files; more = ::FindNextFileW(find.get(), &found)) {
        const std::wstring source = folder + L"\\" + found.cFileName;
        Microsoft::WRL::ComPtr<IDispatch> opener, document;
        if (!vt::cad::GetOpener(app.Get(), opener).ok() || !vt::cad::Open(opener.Get(), source, document).ok()) break;
        vt::cad::SaveAs(document.Get(), vt::TargetPathFor(source, L"stl"));
        vt::cad::Close(document.Get());
        ++done;
    }
    vt::cad::Quit(app.Get());
    ::QueryPerformanceCounter(&end);
    if (done != files) return -1;
    return Seconds(start, end);
}

struct ToolRun {
    double seconds = -1;
    int files = 0;
    std::vector<double> committedMiB;
    std::vector<long> handles;
    std::wstring report;
};

// One run of the tool on `folder`: started, the folder picked, Convert clicked; timed from the
// click to the stand-in's Quit, sampled every 100 files; closed again.
ToolRun RunTool(const std::wstring& exe, const std::wstring& folder, const std::wstring& journal) {
    ToolRun run;
    vt::test::ToolProcess tool(exe);
    const HWND form = tool.FindTopLevel(L"VortalineForm1");
    if (form == nullptr) {
        std::fprintf(stderr, "the tool did not come up\n");
        return run;
    }
    ::PostMessageW(::GetDlgItem(form, vt::cmdBrowse), BM_CLICK, 0, 0);
    if (!PickInDialog(tool, folder)) {
        std::fprintf(stderr, "could not pick the folder\n");
        return run;
    }
    const HWND convert = ::GetDlgItem(form, vt::cmdConvert);
    vt::test::PumpUntil([&] { return ::IsWindowEnabled(convert) != FALSE; }, 60000);
    run.files = _wtoi(WindowText(::GetDlgItem(form, vt::Label1)).c_str());
    if (run.files <= 0) {
        std::fprintf(stderr, "the scan found nothing\n");
        return run;
    }
    Tail tail(journal);
    tail.Next();  // what earlier rounds wrote
    auto sample = [&] {
        run.committedMiB.push_back(MemoryOf(tool.handle()).privateMiB);
        run.handles.push_back(HandleCount(tool.id()));
    };
    sample();
    LARGE_INTEGER start, end;
    ::QueryPerformanceCounter(&start);
    ::PostMessageW(convert, BM_CLICK, 0, 0);
    size_t saves = 0, nextSample = 100;
    bool quit = false;
    while (!quit) {
        const std::string lines = tail.Next();
        saves += Count(lines, "obj=doc dispid=35 ");
        quit = Count(lines, "call obj=app dispid=40 ") > 0;
        if (saves >= nextSample) {
            sample();
            nextSample += 100;
        }
        if (lines.empty()) ::Sleep(1);
    }
    ::QueryPerformanceCounter(&end);
    run.seconds = Seconds(start, end);
    // The report is in the window once the run has returned.
    vt::test::PumpUntil([&] { return WindowText(::GetDlgItem(form, vt::Label1)).rfind(L"Converted", 0) == 0; }, 60000);
    sample();
    run.report = WindowText(::GetDlgItem(form, vt::Label1));
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    tool.WaitForExit(10000);
    return run;
}

struct ConsoleRun {
    double seconds = -1;       // from its first CLSIDFromProgID to the stand-in's Quit
    double wholeSeconds = -1;  // from CreateProcess to the process's end
    DWORD exitCode = 0;
    std::string summary;  // the last line it wrote to stderr
};

// Where CLSIDFromProgID lies in another process: the same module at the same base as here (as the
// system's libraries are), else that module's base there found by name.
struct CodeAddress {
    std::wstring module;
    ULONG_PTR offset = 0;
};

CodeAddress FirstRequestAddress() {
    CodeAddress at;
    const auto here = reinterpret_cast<ULONG_PTR>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ole32.dll"), "CLSIDFromProgID")));
    HMODULE module = nullptr;
    if (here == 0 ||
        !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(here), &module))
        return at;
    wchar_t name[MAX_PATH] = {};
    ::GetModuleBaseNameW(::GetCurrentProcess(), module, name, MAX_PATH);
    at.module = name;
    at.offset = here - reinterpret_cast<ULONG_PTR>(module);
    return at;
}

// The base of the module named `name` in `process`, or 0.
ULONG_PTR ModuleBase(HANDLE process, const std::wstring& name) {
    HMODULE modules[512];
    DWORD bytes = 0;
    if (!::EnumProcessModulesEx(process, modules, sizeof modules, &bytes, LIST_MODULES_ALL)) return 0;
    for (DWORD i = 0; i < std::min<DWORD>(bytes, sizeof modules) / sizeof(HMODULE); ++i) {
        wchar_t found[MAX_PATH] = {};
        if (::GetModuleBaseNameW(process, modules[i], found, MAX_PATH) && _wcsicmp(found, name.c_str()) == 0)
            return reinterpret_cast<ULONG_PTR>(modules[i]);
    }
    return 0;
}

// One run of the console on `folder`: started under this process as its debugger, stopped once
// at its first CLSIDFromProgID (the clock starts there), then let go; timed to the stand-in's Quit
// as the window is, and waited for until it ends.
ConsoleRun RunConsole(const std::wstring& exe, const std::wstring& folder, const std::wstring& journal) {
    ConsoleRun run;
    static const CodeAddress request = FirstRequestAddress();
    if (request.module.empty()) {
        std::fprintf(stderr, "CLSIDFromProgID not found here\n");
        return run;
    }
    Tail tail(journal);
    tail.Next();  // what earlier rounds wrote
    LARGE_INTEGER created, start, end, ended;
    ::QueryPerformanceCounter(&created);
    vt::test::ConsoleProcess console(exe, {folder, L"--format", L"igs", L"--quiet"}, L"", DEBUG_ONLY_THIS_PROCESS);
    if (!console.started()) {
        std::fprintf(stderr, "cannot start the console: error %lu\n", console.startError());
        return run;
    }
    const HANDLE process = console.handle();

    // Debug events until the breakpoint is hit: the breakpoint goes in as soon as the module is there.
    ULONG_PTR breakpoint = 0;
    BYTE original = 0;
    auto arm = [&](ULONG_PTR base) {
        if (breakpoint != 0 || base == 0) return;
        const ULONG_PTR at = base + request.offset;
        const BYTE int3 = 0xCC;
        DWORD protection = 0;
        ::VirtualProtectEx(process, reinterpret_cast<void*>(at), 1, PAGE_EXECUTE_READWRITE, &protection);
        if (::ReadProcessMemory(process, reinterpret_cast<void*>(at), &original, 1, nullptr) &&
            ::WriteProcessMemory(process, reinterpret_cast<void*>(at), &int3, 1, nullptr)) {
            ::FlushInstructionCache(process, reinterpret_cast<void*>(at), 1);
            breakpoint = at;
        }
        ::VirtualProtectEx(process, reinterpret_cast<void*>(at), 1, protection, &protection);
    };
    const auto localBase = reinterpret_cast<ULONG_PTR>(::GetModuleHandleW(request.module.c_str()));
    bool hit = false, gone = false;
    while (!hit && !gone) {
        DEBUG_EVENT event{};
        if (!::WaitForDebugEvent(&event, 60000)) {
            std::fprintf(stderr, "the console sent no debug event\n");
            return run;
        }
        DWORD answer = DBG_CONTINUE;
        switch (event.dwDebugEventCode) {
            case CREATE_PROCESS_DEBUG_EVENT:
                if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
                break;
            case LOAD_DLL_DEBUG_EVENT:
                if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
                if (reinterpret_cast<ULONG_PTR>(event.u.LoadDll.lpBaseOfDll) == localBase) arm(localBase);
                break;
            case EXCEPTION_DEBUG_EVENT: {
                const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
                const auto address = reinterpret_cast<ULONG_PTR>(record.ExceptionAddress);
                if (record.ExceptionCode != EXCEPTION_BREAKPOINT) {
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                } else if (breakpoint != 0 && (address == breakpoint || address == breakpoint + 1)) {
                    ::QueryPerformanceCounter(&start);
                    hit = true;
                    ::WriteProcessMemory(process, reinterpret_cast<void*>(breakpoint), &original, 1, nullptr);
                    ::FlushInstructionCache(process, reinterpret_cast<void*>(breakpoint), 1);
                    vt::UniqueHandle caller(
                        ::OpenThread(THREAD_GET_CONTEXT | THREAD_SET_CONTEXT, FALSE, event.dwThreadId));
                    CONTEXT context{};
                    context.ContextFlags = CONTEXT_CONTROL;
                    ::GetThreadContext(caller.get(), &context);
                    context.Rip = breakpoint;
                    ::SetThreadContext(caller.get(), &context);
                } else {
                    // The loader's breakpoint: every module it loads at start is there now.
                    arm(ModuleBase(process, request.module));
                }
                break;
            }
            case OUTPUT_DEBUG_STRING_EVENT: break;
            case EXIT_PROCESS_DEBUG_EVENT: gone = true; break;
            default: break;
        }
        ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
    }
    bool quit = false;
    if (hit) {
        ::DebugSetProcessKillOnExit(FALSE);
        ::DebugActiveProcessStop(console.id());
        bool ended = false;
        while (!quit && !ended) {
            const std::string lines = tail.Next();
            quit = Count(lines, "call obj=app dispid=40 ") > 0;
            // A console that ends without a Quit has failed; its last lines are read once more.
            if (lines.empty()) ended = ::WaitForSingleObject(process, 1) == WAIT_OBJECT_0;
        }
        ::QueryPerformanceCounter(&end);
        if (!quit) quit = Count(tail.Next(), "call obj=app dispid=40 ") > 0;
    }
    const std::optional<DWORD> code = console.Finish(120000);
    if (!code) {
        std::fprintf(stderr, "the console did not end\n");
        return run;
    }
    ::QueryPerformanceCounter(&ended);
    run.exitCode = *code;
    // Its last line on stderr, the summary.
    run.summary = LastLine(console.Err());
    if (!hit || !quit) {
        std::fprintf(stderr, "the console ended (exit code %lu) %s: %s\n", run.exitCode,
                     hit ? "without a Quit" : "before asking for the CAD application", run.summary.c_str());
        return run;
    }
    run.seconds = Seconds(start, end);
    run.wholeSeconds = Seconds(created, ended);
    return run;
}

using vt::bench::Median;

void PrintCalls(const char* who, const Calls& calls, int files) {
    const double n = files;
    std::printf("%s calls reaching the stand-in per file: invoke=%.2f qi=%.2f addref=%.2f release=%.2f all=%.2f\n", who,
                calls.invoke / n, calls.qi / n, calls.addref / n, calls.release / n,
                (calls.invoke + calls.qi + calls.addref + calls.release) / n);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(
            stderr,
            "usage: bench_convert <vortaline.exe> <vortaline-batch.exe> <folder> <journal> <counts> [rounds]\n");
        return 2;
    }
    const std::wstring exe = argv[1], console = argv[2], folder = argv[3], journal = argv[4], counts = argv[5];
    const int rounds = argc == 7 ? std::max(1, _wtoi(argv[6])) : 5;
    ::DeleteFileW(journal.c_str());
    vt::test::StandinConfig config(journal);
    config.SetString(L"CallCounts", counts);

    enum Turn { kTool, kConsole, kBare };
    std::vector<double> toolMs, consoleMs, consoleWholeMs, bareMs, toolRatios, consoleRatios, committed;
    std::vector<long> handles;
    Calls toolCalls, consoleCalls, bareCalls;
    int files = 0;
    std::wstring report;
    std::string summary;
    // Round 0 is the warm-up, with the window first, as it says how many files there are. The
    // order rotates from round to round: window, console, client; console, client, window; ...
    for (int round = 0; round <= rounds; ++round) {
        double tool = -1, consoleRun = -1, consoleWhole = -1, bare = -1;
        for (int turn = 0; turn < 3; ++turn) {
            const Turn who = static_cast<Turn>((turn + round) % 3);
            ::DeleteFileW(counts.c_str());
            if (who != kTool && files == 0) {
                std::fprintf(stderr, "no file count yet\n");
                return 1;
            }
            if (who == kTool) {
                ToolRun run = RunTool(exe, folder, journal);
                if (run.seconds < 0) return 1;
                files = run.files;
                tool = run.seconds * 1000.0 / files;
                report = run.report;
                if (round > 0) {
                    committed.insert(committed.end(), run.committedMiB.begin(), run.committedMiB.end());
                    handles.insert(handles.end(), run.handles.begin(), run.handles.end());
                }
                vt::test::WaitForStandinsToEnd(journal);
                toolCalls = ReadCalls(counts);
            } else if (who == kConsole) {
                const ConsoleRun run = RunConsole(console, folder, journal);
                if (run.seconds < 0) return 1;
                if (run.exitCode != 0) {
                    std::fprintf(stderr, "the console ended with exit code %lu: %s\n", run.exitCode,
                                 run.summary.c_str());
                    return 1;
                }
                consoleRun = run.seconds * 1000.0 / files;
                consoleWhole = run.wholeSeconds * 1000.0 / files;
                summary = run.summary;
                vt::test::WaitForStandinsToEnd(journal);
                consoleCalls = ReadCalls(counts);
            } else {
                const double seconds = BareCallsSeconds(folder, files);
                if (seconds < 0) {
                    std::fprintf(stderr, "the bare client failed\n");
                    return 1;
                }
                bare = seconds * 1000.0 / files;
                vt::test::WaitForStandinsToEnd(journal);
                bareCalls = ReadCalls(counts);
            }
        }
        std::printf(
            "round %d%s: tool_ms_per_file=%.3f console_ms_per_file=%.3f bare_ms_per_file=%.3f tool/bare=%.3f "
            "console/bare=%.3f\n",
            round, round == 0 ? " (warm-up, not counted)" : "", tool, consoleRun, bare, tool / bare, consoleRun / bare);
        std::fflush(stdout);
        if (round == 0) continue;
        toolMs.push_back(tool);
        consoleMs.push_back(consoleRun);
        consoleWholeMs.push_back(consoleWhole);
        bareMs.push_back(bare);
        toolRatios.push_back(tool / bare);
        consoleRatios.push_back(consoleRun / bare);
    }
    std::printf(
        "files=%d rounds=%d tool_ms_per_file=%.3f console_ms_per_file=%.3f bare_ms_per_file=%.3f (medians; from "
        "starting the stand-in to its Quit)\n",
        files, rounds, Median(toolMs), Median(consoleMs), Median(bareMs));
    auto printRatios = [&](const char* who, const std::vector<double>& ratios, const std::vector<double>& ms) {
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("%s paired: median=%.3f min-max=%.3f-%.3f overhead_ms_per_file=%.3f\n", who, Median(ratios), *low,
                    *high, Median(ms) - Median(bareMs));
    };
    printRatios("tool/bare", toolRatios, toolMs);
    printRatios("console/bare", consoleRatios, consoleMs);
    std::printf("console from CreateProcess to its end: ms_per_file=%.3f (median; start-up and folder scan included)\n",
                Median(consoleWholeMs));
    PrintCalls("tool", toolCalls, files);
    PrintCalls("console", consoleCalls, files);
    PrintCalls("bare", bareCalls, files);
    const auto [cmin, cmax] = std::minmax_element(committed.begin(), committed.end());
    const auto [hmin, hmax] = std::minmax_element(handles.begin(), handles.end());
    std::printf("tool over its runs, every 100 files (%zu samples): committed_mib=%.1f-%.1f handles=%ld-%ld\n",
                committed.size(), *cmin, *cmax, *hmin, *hmax);
    std::printf("report=\"%ls\"\n", report.c_str());
    std::printf("console summary=\"%s\"\n", summary.c_str());
    return 0;
}
