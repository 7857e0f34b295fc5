// Benchmark of a conversion run: the real vortaline.exe against the stand-in CAD application at
// zero delay. Prints the run's wall time per file, the automation calls per file, and the tool's
// memory after 100 files and at the end.
//
//   bench_convert <vortaline.exe> <folder of part files> <journal file>
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "app/layout.h"
#include "common/raii.h"
#include "convert/cadapp.h"
#include "convert/convertfiles.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace {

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

// New lines appended to a file since the last call.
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

size_t Count(const std::string& text, const char* needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

struct Memory {
    double privateMiB;
    double workingSetMiB;
};

Memory MemoryOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
    // Wine leaves PrivateUsage at 0; the pagefile figure is the committed private memory there.
    const SIZE_T committed = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    return {committed / 1048576.0, counters.WorkingSetSize / 1048576.0};
}

// The same automation calls as the run, made straight from here for `files` files, with no window:
// what the calls themselves cost per file, against which the run's figure is the tool's overhead.
double BareCallsPerFileMs(const std::wstring& folder, int files) {
    vt::ComApartment com;
    Microsoft::WRL::ComPtr<IDispatch> app;
    if (!vt::cad::Start(app).ok()) return -1;
    for (DISPID setting : vt::cad::kSettings) vt::cad::PutSetting(app.Get(), setting, VARIANT_FALSE);
    WIN32_FIND_DATAW found{};
    vt::UniqueFind find(::FindFirstFileW((folder + L"\\*.par").c_str(), &found));
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    int done = 0;
    for (bool more = static_cast<bool>(find); more && done < files; more = ::FindNextFileW(find.get(), &found)) {
        const std::wstring source = folder + L"\\" + found.cFileName;
        Microsoft::WRL::ComPtr<IDispatch> opener, document;
        if (!vt::cad::GetOpener(app.Get(), opener).ok() || !vt::cad::Open(opener.Get(), source, document).ok()) break;
        vt::cad::SaveAs(document.Get(), vt::TargetPathFor(source, L"stl"));
        vt::cad::Close(document.Get());
        ++done;
    }
    ::QueryPerformanceCounter(&end);
    vt::cad::Quit(app.Get());
    if (done == 0) return -1;
    return static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart) / done;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_convert <vortaline.exe> <folder> <journal>\n");
        return 2;
    }
    const std::wstring exe = argv[1], folder = argv[2], journal = argv[3];
    ::DeleteFileW(journal.c_str());
    vt::test::StandinConfig config(journal);

    vt::test::ToolProcess tool(exe);
    const HWND form = tool.FindTopLevel(L"VortalineForm1");
    if (form == nullptr) {
        std::fprintf(stderr, "the tool did not come up\n");
        return 1;
    }
    ::PostMessageW(::GetDlgItem(form, vt::cmdBrowse), BM_CLICK, 0, 0);
    if (!PickInDialog(tool, folder)) {
        std::fprintf(stderr, "could not pick the folder\n");
        return 1;
    }
    const HWND convert = ::GetDlgItem(form, vt::cmdConvert);
    vt::test::PumpUntil([&] { return ::IsWindowEnabled(convert) != FALSE; }, 60000);
    const std::wstring found = WindowText(::GetDlgItem(form, vt::Label1));
    const int files = _wtoi(found.c_str());
    if (files <= 0) {
        std::fprintf(stderr, "the scan found nothing\n");
        return 1;
    }

    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    const Memory before = MemoryOf(tool.handle());
    ::QueryPerformanceCounter(&start);
    ::PostMessageW(convert, BM_CLICK, 0, 0);

    Tail tail(journal);
    size_t saves = 0, calls = 0;
    bool sampled = false, quit = false;
    Memory after100{};
    while (!quit) {
        const std::string lines = tail.Next();
        saves += Count(lines, "obj=doc dispid=35 ");
        calls += Count(lines, "call obj=");
        quit = Count(lines, "call obj=app dispid=40 ") > 0;
        if (!sampled && saves >= 100) {
            after100 = MemoryOf(tool.handle());
            sampled = true;
        }
        if (lines.empty()) ::Sleep(2);
    }
    ::QueryPerformanceCounter(&end);
    // The report is in the window once the run has returned.
    vt::test::PumpUntil([&] { return WindowText(::GetDlgItem(form, vt::Label1)).rfind(L"Converted", 0) == 0; }, 60000);
    const Memory atEnd = MemoryOf(tool.handle());
    const std::wstring report = WindowText(::GetDlgItem(form, vt::Label1));

    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("files=%d wall_s=%.2f per_file_ms=%.2f invokes=%zu invokes_per_file=%.2f saves=%zu\n", files, seconds,
                seconds * 1000.0 / files, calls, static_cast<double>(calls) / files, saves);
    std::printf("memory_mib committed/working_set: before=%.1f/%.1f after_100=%.1f/%.1f end=%.1f/%.1f\n",
                before.privateMiB, before.workingSetMiB, after100.privateMiB, after100.workingSetMiB, atEnd.privateMiB,
                atEnd.workingSetMiB);
    std::printf("report=\"%ls\"\n", report.c_str());
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    tool.WaitForExit(10000);
    vt::test::WaitForStandinsToEnd(journal);

    const int bareFiles = files < 500 ? files : 500;
    const double bare = BareCallsPerFileMs(folder, bareFiles);
    std::printf(
        "bare_calls_per_file_ms=%.2f (same calls from a windowless client, %d files) tool_overhead_per_file_ms=%.2f\n",
        bare, bareFiles, seconds * 1000.0 / files - bare);
    vt::test::WaitForStandinsToEnd(journal);
    return 0;
}
