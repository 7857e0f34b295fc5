// How evenly --shard K/N spreads a folder's parts, and what it costs: the parts of a tree of
// part files, gathered as vortaline-batch gathers them (GatherParts: the recursive scan, then the
// shard), counted per shard for 3 and 8 shards.
//
//   bench_shard [--runs N] <folder> [<folder> ...]
//
// For each folder and each count of shards, one line per shard gives its size, and a closing line
// the even share and the largest shard's excess over it; the goal is no shard more than 5% above
// an even share. For comparison, the spread of the same hash with its high half folded into its
// low one first, as a hash whose every bit counts spreads them: the low k bits of FNV-1a depend only
// on the low k bits of each byte, so modulo 8 numbered names cycle through the shards more evenly
// than chance would deal them.
//
// The cost: in N rounds (11 by default, after one round to warm up), GatherParts of the whole tree
// and of shard 1 of 8 back to back, which one first alternating from round to round; the median of
// the paired ratios with their spread. The shard filter is a hash of each path, so it should
// cost a few percent of a scan; it makes no call to the CAD application at all. Exits non-zero
// when the shards do not take every part exactly once.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "batch/options.h"
#include "batch/parts.h"
#include "median.h"

namespace {

using vt::bench::Median;
using vt::bench::NowMs;
using vt::bench::Quantile;

vt::batch::Options OptionsFor(const std::wstring& folder, std::int32_t shard, std::int32_t shards) {
    vt::batch::Options options;
    options.folder = folder;
    options.formats = {L"stp"};
    options.recursive = true;
    options.shard = shard;
    options.shards = shards;
    return options;
}

// Prints the sizes of `shards` shards of `parts` by `shardOf`, and the largest one's excess over
// an even share; returns that excess in percent.
template <typename ShardOf>
double PrintSpread(const char* what, const std::vector<vt::batch::Part>& parts, std::int32_t shards, ShardOf shardOf) {
    std::vector<size_t> sizes(static_cast<size_t>(shards));
    for (const vt::batch::Part& part : parts) ++sizes.at(static_cast<size_t>(shardOf(part)));
    const double even = static_cast<double>(parts.size()) / shards;
    const size_t largest = *std::max_element(sizes.begin(), sizes.end());
    const size_t smallest = *std::min_element(sizes.begin(), sizes.end());
    const double excess = (static_cast<double>(largest) / even - 1) * 100;
    std::printf("  %-28s %d shards:", what, shards);
    for (const size_t size : sizes) std::printf(" %zu", size);
    std::printf("\n  %-28s even share %.1f, largest %zu (%+.1f%%), smallest %zu (%+.1f%%)\n", "", even, largest, excess,
                smallest, (static_cast<double>(smallest) / even - 1) * 100);
    return excess;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int runs = 11;
    std::vector<std::wstring> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--runs") == 0 && i + 1 < argc)
            runs = std::max(1, _wtoi(argv[++i]));
        else
            folders.emplace_back(argv[i]);
    }
    if (folders.empty()) {
        std::fprintf(stderr, "usage: bench_shard [--runs N] <folder> [<folder> ...]\n");
        return 2;
    }
    int status = 0;
    for (const std::wstring& folder : folders) {
        std::vector<vt::batch::Part> parts;
        try {
            parts = vt::batch::GatherParts(OptionsFor(folder, 0, 0));
        } catch (const vt::batch::UsageError& usage) {
            std::fwprintf(stderr, L"bench_shard: %ls\n", usage.message.c_str());
            return 1;
        }
        std::printf("%ls: %zu parts, e.g. %ls\n", folder.c_str(), parts.size(),
                    parts.empty() ? L"" : parts[parts.size() / 2].shown.c_str());
        for (const std::int32_t shards : {3, 8}) {
            const double excess = PrintSpread("--shard (FNV-1a mod N)", parts, shards,
                                              [&](const vt::batch::Part& p) { return vt::batch::ShardOf(p, shards); });
            PrintSpread("folded (h ^ h >> 16) mod N", parts, shards, [&](const vt::batch::Part& p) {
                const std::uint32_t h = vt::batch::ShardHash(vt::batch::ShardKey(p));
                return static_cast<std::int32_t>((h ^ (h >> 16)) % static_cast<std::uint32_t>(shards));
            });
            std::printf("  goal: no shard more than 5%% above an even share: %s\n", excess <= 5.0 ? "met" : "MISSED");
            // The program's own shards, gathered as N runs would: every part exactly once.
            std::map<std::wstring, int> taken;
            for (std::int32_t k = 1; k <= shards; ++k)
                for (const vt::batch::Part& part : vt::batch::GatherParts(OptionsFor(folder, k, shards)))
                    ++taken[part.path];
            const bool once = taken.size() == parts.size() &&
                              std::all_of(taken.begin(), taken.end(), [](const auto& t) { return t.second == 1; });
            std::printf("  %d runs, 1/%d to %d/%d, take every part exactly once: %s\n", shards, shards, shards, shards,
                        once ? "yes" : "NO");
            if (!once) status = 1;
        }

        // The cost of the shard: the whole gathering against that of one shard of eight.
        std::vector<double> ratios, whole, shard;
        for (int round = 0; round <= runs; ++round) {
            double times[2] = {};
            for (int turn = 0; turn < 2; ++turn) {
                const int which = (round + turn) % 2;
                const double start = NowMs();
                const size_t count =
                    vt::batch::GatherParts(OptionsFor(folder, which == 0 ? 0 : 1, which == 0 ? 0 : 8)).size();
                times[which] = NowMs() - start;
                if (count == 0) status = 1;
            }
            if (round == 0) continue;  // the warm-up
            whole.push_back(times[0]);
            shard.push_back(times[1]);
            ratios.push_back(times[1] / times[0]);
        }
        std::printf(
            "  gathering shard 1/8 against the whole tree, %d paired rounds: ratio median %.3f "
            "(middle half %.3f-%.3f, min-max %.3f-%.3f); medians %.1f ms against %.1f ms\n",
            runs, Median(ratios), Quantile(ratios, 0.25), Quantile(ratios, 0.75),
            *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
            Median(shard), Median(whole));
    }
    return status;
}
