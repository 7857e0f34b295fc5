// Times a folder scan: the raw enumeration of a folder's part files (FindFirstFileW and
// FindNextFileW, counting names) against Form1::ScanFolder on the same folder, which lists
// the names, counts them and fills List1.
//
//   bench_scan [--runs N] <folder> [<folder> ...]
//
// Each folder is enumerated and scanned once to warm up, a round that is not counted, then in N
// rounds more (21 by default). Each round times the raw enumeration and the scan back to back,
// which one goes first alternating from round to round, and gives their ratio: the pair shares
// whatever the machine was doing then. One line per folder gives the median of those paired
// ratios with their spread (the middle half and min-max) beside the median times of each.
// Exits non-zero when a scan fails or lists a different number of names.
//
// A second line does the same for ListFiles alone (the enumeration, the filter and the joining)
// against the raw enumeration in the same round, and a third splits the scan up, with medians
// over the same rounds: ListFiles, the fill of List1 alone with the same names (one LB_ADDSTRING
// each, redrawing off), and as many bare messages (LB_GETCOUNT) as there are names, which is
// what sending one message per name costs before the list does anything. `rest` is the scan less
// ListFiles and the fill: counting, reading the names back, the status texts. Being a difference
// of medians, it can come out a little below zero when those are small.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "discovery/folderscan.h"
#include "discovery/parsecount.h"
#include "median.h"

namespace {

using vt::bench::NowMs;
using vt::bench::Quantile;

// The number of names that `folder\*.par` enumerates, or -1 when the enumeration fails.
long long RawCount(const std::wstring& folder) {
    std::wstring search = folder;
    if (search.empty() || search.back() != L'\\') search += L'\\';
    search += vt::kPartFilePattern;
    WIN32_FIND_DATAW found{};
    vt::UniqueFind find(::FindFirstFileW(search.c_str(), &found));
    if (!find) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : -1;
    long long count = 0;
    do {
        ++count;
    } while (::FindNextFileW(find.get(), &found));
    return ::GetLastError() == ERROR_NO_MORE_FILES ? count : -1;
}

struct Stats {
    double median = 0;
    double min = 0;
    double max = 0;
    double q1 = 0;  // the middle half: from the first quartile
    double q3 = 0;  // to the third
};

// The value a fraction `at` of the way through sorted `values`, read between neighbours.
Stats Summarise(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {Quantile(values, 0.5), values.front(), values.back(), Quantile(values, 0.25), Quantile(values, 0.75)};
}

// Each value of `a` over the value of `b` from the same round.
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (b[i] > 0) ratios.push_back(a[i] / b[i]);
    return ratios;
}

void PrintRatio(const wchar_t* name, const std::vector<double>& ratios) {
    if (ratios.empty()) return;
    const Stats r = Summarise(ratios);
    std::wprintf(L"  %ls: median=%.3f middle_half=%.3f-%.3f min-max=%.3f-%.3f (%zu paired rounds)\n", name, r.median,
                 r.q1, r.q3, r.min, r.max, ratios.size());
}

// One timed scan of `folder`; false (with a line on stderr) when it fails or lists other than
// `expected` names. List1 is emptied beforehand, outside the timing, so that every run fills an
// empty list as the first Browse does.
bool TimedScan(vt::Form1& form, const std::wstring& folder, long long expected, double& ms) {
    const HWND list = form.Control(vt::List1);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    form.FolderPath = folder;
    bool scanned = false;
    const double start = NowMs();
    try {
        scanned = form.ScanFolder();
    } catch (const vt::Failure& failure) {
        std::fwprintf(stderr, L"%ls: the scan failed: %ls (error %ld in %ls)\n", folder.c_str(),
                      failure.description.c_str(), static_cast<long>(failure.number), failure.source.c_str());
        return false;
    }
    ms = NowMs() - start;
    const LRESULT listed = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (!scanned || listed != expected || form.FileCount != expected) {
        std::fwprintf(stderr, L"%ls: the scan returned %ls with %lld names listed and FileCount %ld; %lld expected\n",
                      folder.c_str(), scanned ? L"true" : L"false", static_cast<long long>(listed),
                      static_cast<long>(form.FileCount), expected);
        return false;
    }
    return true;
}

bool TimedRaw(const std::wstring& folder, long long expected, double& ms) {
    const double start = NowMs();
    const long long count = RawCount(folder);
    ms = NowMs() - start;
    if (count != expected) {
        std::fwprintf(stderr, L"%ls: the enumeration gave %lld names, then %lld\n", folder.c_str(), expected, count);
        return false;
    }
    return true;
}

// ListFiles alone on `folder`; false when it fails.
bool TimedListFiles(const std::wstring& folder, double& ms) {
    std::wstring path = folder;
    const double start = NowMs();
    try {
        const std::wstring list = vt::ListFiles(path, vt::kPartFilePattern, vt::kScanDelimiter);
        ms = NowMs() - start;
        return !list.empty();
    } catch (const vt::Failure&) {
        return false;
    }
}

// List1 filled with `names`, as the scan fills it, and nothing else; emptied beforehand, untimed.
void TimedFill(vt::Form1& form, const std::vector<std::wstring>& names, double& ms) {
    const HWND list = form.Control(vt::List1);
    ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
    std::size_t chars = 0;
    for (const std::wstring& name : names) chars += name.size() + 1;
    const double start = NowMs();
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ::SendMessageW(list, LB_INITSTORAGE, names.size(), static_cast<LPARAM>(chars * sizeof(wchar_t)));
    for (const std::wstring& name : names)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ms = NowMs() - start;
}

// `n` messages to List1 that do nothing but answer.
void TimedMessages(vt::Form1& form, std::size_t n, double& ms) {
    const HWND list = form.Control(vt::List1);
    const double start = NowMs();
    for (std::size_t i = 0; i < n; ++i) ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    ms = NowMs() - start;
}

bool Bench(vt::Form1& form, const std::wstring& folder, int runs) {
    const long long count = RawCount(folder);
    // ScanFolder shows a message box for an empty or oversized folder; nothing would answer it.
    if (count < 1 || count > vt::kMaxListedFiles) {
        std::fwprintf(stderr, L"%ls: %lld part files; the scan needs 1 to %ld\n", folder.c_str(), count,
                      static_cast<long>(vt::kMaxListedFiles));
        return false;
    }

    // The names as the scan left them, for the fill on its own.
    std::vector<std::wstring> names;
    double ms = 0;
    if (!TimedRaw(folder, count, ms) || !TimedScan(form, folder, count, ms)) return false;  // warm-up
    {
        vt::FieldReader reader(form.FileList, vt::kScanDelimiter);
        for (std::wstring name; reader.Next(name);) names.push_back(name);
    }
    TimedListFiles(folder, ms);
    TimedFill(form, names, ms);
    TimedMessages(form, names.size(), ms);

    // Each round: the raw count and the scan back to back, then the raw count and ListFiles,
    // whichever of a pair goes first alternating by round, so neither always runs on a warm cache.
    std::vector<double> raw, scan, rawForList, listFiles, fill, messages;
    for (int run = 0; run < runs; ++run) {
        const bool rawFirst = run % 2 == 0;
        double rawMs = 0, scanMs = 0, listMs = 0;
        if (rawFirst && !TimedRaw(folder, count, rawMs)) return false;
        if (!TimedScan(form, folder, count, scanMs)) return false;
        if (!rawFirst && !TimedRaw(folder, count, rawMs)) return false;
        raw.push_back(rawMs);
        scan.push_back(scanMs);
        if (!rawFirst && !TimedRaw(folder, count, rawMs)) return false;
        if (!TimedListFiles(folder, listMs)) return false;
        if (rawFirst && !TimedRaw(folder, count, rawMs)) return false;
        rawForList.push_back(rawMs);
        listFiles.push_back(listMs);
        TimedFill(form, names, ms);
        fill.push_back(ms);
        TimedMessages(form, names.size(), ms);
        messages.push_back(ms);
    }
    const Stats r = Summarise(raw);
    const Stats s = Summarise(scan);
    std::wprintf(L"files=%lld raw_ms=%.2f (min %.2f) scan_ms=%.2f (min %.2f) listfiles_ms=%.2f\n", count, r.median,
                 r.min, s.median, s.min, Summarise(listFiles).median);
    PrintRatio(L"scan/raw", Ratios(scan, raw));
    PrintRatio(L"listfiles/raw", Ratios(listFiles, rawForList));
    const double l = Summarise(listFiles).median;
    const double f = Summarise(fill).median;
    std::wprintf(L"  breakdown: listfiles_ms=%.2f list_fill_ms=%.2f bare_messages_ms=%.2f rest_ms=%.2f\n", l, f,
                 Summarise(messages).median, s.median - l - f);
    std::fflush(stdout);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 21;
    std::vector<std::wstring> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, _wtoi(argv[++i]));
        } else {
            folders.emplace_back(argv[i]);
        }
    }
    if (folders.empty()) {
        std::fwprintf(stderr, L"usage: bench_scan [--runs N] <folder> [<folder> ...]\n");
        return 2;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    // The window stays hidden: ScanFolder needs its controls, not the screen.
    std::unique_ptr<vt::Form1> form = vt::Form1::Load();
    if (!form) {
        std::fwprintf(stderr, L"the main window could not be created\n");
        return 1;
    }

    int failures = 0;
    for (const std::wstring& folder : folders)
        if (!Bench(*form, folder, runs)) ++failures;
    return failures == 0 ? 0 : 1;
}
