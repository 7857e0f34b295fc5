// Benchmark of several CAD instances at once: vortaline-batch.exe with --jobs 4 against --jobs 1, and
// --jobs 1 against the console of another build (the one before --jobs, say), all on one folder
// against the stand-in in its mode of one process per start, set to take a fixed time to open a
// part and to save it. Each round runs the three once, the order rotating, the first round a
// warm-up that is not counted; each is timed from CreateProcess to its end. Printed: each round's
// times and ratios, the medians of the paired ratios with their spread, the time after its start
// at which each instance of a --jobs 4 run took its first document (from the stand-in's timeline:
// the first Documents call of each process, on the same clock as this program's), and the
// committed memory of the console over its runs, sampled every 100 ms.
//
//   bench_jobs <vortaline-batch.exe> <the other build's vortaline-batch.exe> <folder of parts> <journal>
//              <timeline> [rounds (5)] [open ms (1500)] [save ms (500)]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "median.h"
#include "readings.h"
#include "tests/convert/standin_client.h"
#include "tests/support/consoledriver.h"

namespace {

using vt::bench::LastLine;
using vt::bench::Median;
using vt::bench::MemoryOf;
using vt::bench::NowMs;
using vt::bench::Tail;

struct Run {
    double seconds = -1;
    DWORD exitCode = 0;
    std::string summary;           // the last line of stderr
    std::vector<double> firstDoc;  // per instance in the order they took one: s after the start
    std::vector<double> committedMiB;
};

// The timeline's lines `text`: for each process, the time of its first Documents call, as seconds
// after `startMs`, in the order of those times.
std::vector<double> FirstDocuments(const std::string& text, double startMs) {
    std::map<unsigned long, double> first;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        unsigned long pid = 0;
        double ms = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lu %lf %n", &pid, &ms, &used) != 2) continue;
        if (line.compare(static_cast<size_t>(used), 30, "call obj=app dispid=21 flags=3") != 0) continue;
        if (!first.count(pid)) first[pid] = (ms - startMs) / 1000.0;
    }
    std::vector<double> times;
    for (const auto& [pid, s] : first) times.push_back(s);
    std::sort(times.begin(), times.end());
    return times;
}

Run RunConsole(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& journal,
               const std::wstring& timeline) {
    Run run;
    Tail tail(timeline);
    tail.Next();  // what earlier runs wrote
    const double start = NowMs();
    vt::test::ConsoleProcess console(exe, args);
    if (!console.started()) {
        std::fprintf(stderr, "cannot start %ls: error %lu\n", exe.c_str(), console.startError());
        return run;
    }
    while (::WaitForSingleObject(console.handle(), 100) == WAIT_TIMEOUT)
        run.committedMiB.push_back(MemoryOf(console.handle()).privateMiB);
    const double end = NowMs();
    const std::optional<DWORD> code = console.Finish(60000);
    if (!code) {
        std::fprintf(stderr, "%ls did not end\n", exe.c_str());
        return run;
    }
    run.exitCode = *code;
    run.summary = LastLine(console.Err());
    // Every instance has ended before the next run starts, so that none serves its start.
    if (!vt::test::WaitForStandinsToEnd(journal, 30000)) std::fprintf(stderr, "a stand-in is still running\n");
    run.firstDoc = FirstDocuments(tail.Next(), start);
    run.seconds = (end - start) / 1000.0;
    return run;
}

void PrintRatios(const char* what, const std::vector<double>& ratios) {
    if (ratios.empty()) return;
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s paired: median=%.3f min-max=%.3f-%.3f (%zu rounds)\n", what, Median(ratios), *low, *high,
                ratios.size());
}

std::string Times(const std::vector<double>& times) {
    std::string text;
    char one[32];
    for (double t : times) {
        std::snprintf(one, sizeof one, " %.2f", t);
        text += one;
    }
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 6 || argc > 9) {
        std::fprintf(stderr,
                     "usage: bench_jobs <vortaline-batch.exe> <other vortaline-batch.exe> <folder> <journal> "
                     "<timeline> [rounds] [open ms] [save ms]\n");
        return 2;
    }
    const std::wstring exe = argv[1], before = argv[2], folder = argv[3], journal = argv[4], timeline = argv[5];
    const int rounds = argc > 6 ? std::max(1, _wtoi(argv[6])) : 5;
    const DWORD openMs = argc > 7 ? static_cast<DWORD>(_wtoi(argv[7])) : 1500;
    const DWORD saveMs = argc > 8 ? static_cast<DWORD>(_wtoi(argv[8])) : 500;
    ::DeleteFileW(journal.c_str());
    ::DeleteFileW(timeline.c_str());
    vt::test::StandinConfig config(journal);
    config.SetString(L"Timeline", timeline);
    config.SetDword(L"OneProcessPerStart", 1);
    config.SetDword(L"OpenMs", openMs);
    config.SetDword(L"SaveMs", saveMs);

    const std::vector<std::wstring> common = {folder, L"--format", L"stp", L"--quiet"};
    auto with = [&](std::vector<std::wstring> more) {
        std::vector<std::wstring> args = common;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Turn {
        const char* name;
        const std::wstring* exe;
        std::vector<std::wstring> args;
    };
    const Turn turns[] = {{"jobs4", &exe, with({L"--jobs", L"4"})},
                          {"jobs1", &exe, with({L"--jobs", L"1"})},
                          {"before", &before, common}};
    std::vector<double> fourToOne, oneToBefore, committed4, committed1;
    std::vector<std::vector<double>> firstDocs;  // per instance, over the rounds
    std::string summary4, summary1, summaryBefore;
    for (int round = 0; round <= rounds; ++round) {
        Run runs[3];
        for (int i = 0; i < 3; ++i) {
            const int which = (i + round) % 3;
            runs[which] = RunConsole(*turns[which].exe, turns[which].args, journal, timeline);
            if (runs[which].seconds < 0) return 1;
            if (runs[which].exitCode != 0) {
                std::fprintf(stderr, "%s ended with exit code %lu: %s\n", turns[which].name, runs[which].exitCode,
                             runs[which].summary.c_str());
                return 1;
            }
        }
        const Run &four = runs[0], &one = runs[1], &old = runs[2];
        std::printf(
            "round %d%s: jobs4_s=%.2f jobs1_s=%.2f before_s=%.2f jobs4/jobs1=%.3f jobs1/before=%.3f "
            "first_documents_s=%s\n",
            round, round == 0 ? " (warm-up, not counted)" : "", four.seconds, one.seconds, old.seconds,
            four.seconds / one.seconds, one.seconds / old.seconds, Times(four.firstDoc).c_str());
        std::fflush(stdout);
        summary4 = four.summary;
        summary1 = one.summary;
        summaryBefore = old.summary;
        if (round == 0) continue;
        fourToOne.push_back(four.seconds / one.seconds);
        oneToBefore.push_back(one.seconds / old.seconds);
        committed4.insert(committed4.end(), four.committedMiB.begin(), four.committedMiB.end());
        committed1.insert(committed1.end(), one.committedMiB.begin(), one.committedMiB.end());
        if (firstDocs.size() < four.firstDoc.size()) firstDocs.resize(four.firstDoc.size());
        for (size_t i = 0; i < four.firstDoc.size(); ++i) firstDocs[i].push_back(four.firstDoc[i]);
    }
    std::printf("stand-in: open %lu ms, save %lu ms, one process per start; times from CreateProcess to the end\n",
                openMs, saveMs);
    PrintRatios("--jobs 4 / --jobs 1", fourToOne);
    std::vector<double> firstMedians;
    for (const std::vector<double>& times : firstDocs) firstMedians.push_back(Median(times));
    std::printf("  first document of each instance of --jobs 4, s after the start (medians):%s\n",
                Times(firstMedians).c_str());
    PrintRatios("--jobs 1 / before", oneToBefore);
    const auto memory = [](const char* what, const std::vector<double>& samples) {
        if (samples.empty()) return;
        std::printf(
            "vortaline-batch.exe %s committed memory over its runs: median=%.1f MiB max=%.1f MiB (%zu samples)\n", what,
            Median(samples), *std::max_element(samples.begin(), samples.end()), samples.size());
    };
    memory("--jobs 4", committed4);
    memory("--jobs 1", committed1);
    std::printf("summaries: jobs4=\"%s\" jobs1=\"%s\" before=\"%s\"\n", summary4.c_str(), summary1.c_str(),
                summaryBefore.c_str());
    return 0;
}
