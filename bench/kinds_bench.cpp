// What gathering documents of four kinds costs against gathering parts alone: GatherParts, as
// vortaline-batch gathers them, of a folder of documents of all four kinds with --kind
// par,psm,asm,dft against a folder of as many parts with --kind par, so that both return the same
// number of names. The folder is read once whatever the number of kinds, so the goal is a ratio
// within 5% of 1. For comparison, the same four-kind folder gathered one kind at a time, four
// readings of it, as a scan per kind would gather it.
//
//   bench_kinds [--runs N] <folder of parts> <folder of four kinds>
//
// In N rounds (21 by default, after one round to warm up), the two gatherings back to back, which
// one first alternating from round to round: the median of the paired ratios (four kinds over
// parts) with their spread (the middle half and min-max), and the median times. Exits non-zero
// when the two return different numbers of names, or none.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/parts.h"
#include "convert/kinds.h"
#include "median.h"

namespace {

using vt::bench::Median;
using vt::bench::NowMs;
using vt::bench::Quantile;

vt::batch::Options OptionsFor(const std::wstring& folder, std::vector<vt::DocumentKind> kinds) {
    vt::batch::Options options;
    options.folder = folder;
    options.kinds = std::move(kinds);
    for (const vt::DocumentKind kind : options.kinds)
        options.formats.emplace_back(vt::KindInfo(kind).draft ? L"pdf" : L"stp");
    return options;
}

void PrintRatios(const char* what, const std::vector<double>& ratios) {
    std::printf("  %s: median %.3f (middle half %.3f-%.3f, min-max %.3f-%.3f, %zu paired rounds)\n", what,
                Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                ratios.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 21;
    std::vector<std::wstring> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--runs") == 0 && i + 1 < argc)
            runs = std::max(1, _wtoi(argv[++i]));
        else
            folders.emplace_back(argv[i]);
    }
    if (folders.size() != 2) {
        std::fprintf(stderr, "usage: bench_kinds [--runs N] <folder of parts> <folder of four kinds>\n");
        return 2;
    }
    using enum vt::DocumentKind;
    const vt::batch::Options parts = OptionsFor(folders[0], {Part});
    const vt::batch::Options four = OptionsFor(folders[1], {Part, SheetMetal, Assembly, Draft});
    std::vector<vt::batch::Options> oneByOne;
    for (const vt::DocumentKind kind : four.kinds) oneByOne.push_back(OptionsFor(folders[1], {kind}));

    int status = 0;
    std::vector<double> ratios, separate, partsMs, fourMs, separateMs;
    size_t names[3] = {};
    try {
        for (int round = 0; round <= runs; ++round) {
            double times[3] = {};
            for (int turn = 0; turn < 3; ++turn) {
                const int which = (round + turn) % 3;
                const double start = NowMs();
                size_t count = 0;
                if (which == 0) count = vt::batch::GatherParts(parts).size();
                if (which == 1) count = vt::batch::GatherParts(four).size();
                if (which == 2)
                    for (const vt::batch::Options& one : oneByOne) count += vt::batch::GatherParts(one).size();
                times[which] = NowMs() - start;
                names[which] = count;
            }
            if (names[0] == 0 || names[0] != names[1] || names[1] != names[2]) {
                std::fprintf(stderr, "bench_kinds: the gatherings return %zu, %zu and %zu names\n", names[0], names[1],
                             names[2]);
                return 1;
            }
            if (round == 0) continue;  // the warm-up
            partsMs.push_back(times[0]);
            fourMs.push_back(times[1]);
            separateMs.push_back(times[2]);
            ratios.push_back(times[1] / times[0]);
            separate.push_back(times[2] / times[0]);
        }
    } catch (const vt::batch::UsageError& usage) {
        std::fwprintf(stderr, L"bench_kinds: %ls\n", usage.message.c_str());
        return 1;
    }
    std::printf("%zu names each: parts alone %ls, four kinds %ls\n", names[0], folders[0].c_str(), folders[1].c_str());
    PrintRatios("--kind par,psm,asm,dft over --kind par", ratios);
    PrintRatios("for comparison, one reading per kind over --kind par", separate);
    std::printf("  medians: parts alone %.2f ms, four kinds %.2f ms, one reading per kind %.2f ms\n", Median(partsMs),
                Median(fourMs), Median(separateMs));
    const double excess = (Median(ratios) - 1) * 100;
    std::printf("  goal: within 5%%: %+.1f%%, %s\n", excess, excess <= 5.0 ? "met" : "MISSED");
    if (excess > 5.0) status = 1;
    return status;
}
