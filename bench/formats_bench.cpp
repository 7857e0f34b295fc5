// Benchmark of a run that writes several formats from one open of each part, against one run per
// format, with the stand-in CAD application set to take a fixed time to open a part and to save
// it. Each round times one run over the parts with three formats and three runs with one format
// each, the order alternating, the first round a warm-up that is not counted. A run is timed from
// its first file's start to its last file's end, so that starting and shutting down the
// application stay outside. Prints the medians, the median of the paired ratios with their spread,
// and the ideal ratio that the fixed times give.
//
//   bench_formats <folder of part files> <journal file> [rounds] [open ms] [save ms]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/raii.h"
#include "convert/convertfiles.h"
#include "median.h"
#include "tests/convert/standin_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times a run from its first file's start to its last file's end, and counts what it wrote.
class TimingView final : public vt::RunView {
public:
    void RunStarted() override {}
    void FileStarted(std::int32_t, const std::wstring&) override {
        if (!started_) first_ = Clock::now();
        started_ = true;
    }
    void FileEnded(std::int32_t, vt::FileEnd, const std::wstring&) override { last_ = Clock::now(); }
    void RunEnded(const vt::RunOutcome& outcome) override { converted = outcome.converted; }
    void ShowReport(const vt::RunOutcome&) override {}

    double Ms() const { return std::chrono::duration<double, std::milli>(last_ - first_).count(); }
    std::int32_t converted = 0;

private:
    bool started_ = false;
    Clock::time_point first_{}, last_{};
};

// One run over `names` of `folder` in `exts`; the milliseconds it took, or a negative number when
// it did not write every output.
double TimedRun(const std::wstring& folder, const std::vector<std::wstring>& names,
                const std::vector<std::wstring>& exts) {
    const vt::RunInput input{folder, names, exts};
    TimingView view;
    vt::RunControl control;
    const vt::RunOutcome outcome = vt::ConvertFiles(input, view, control);
    if (outcome.converted != static_cast<std::int32_t>(names.size() * exts.size())) return -1;
    return view.Ms();
}

using vt::bench::Median;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_formats <folder> <journal> [rounds] [open ms] [save ms]\n");
        return 2;
    }
    const std::wstring folder = vt::WithTrailingSeparator(argv[1]);
    const int rounds = argc > 3 ? std::max(1, _wtoi(argv[3])) : 5;
    const DWORD openMs = argc > 4 ? static_cast<DWORD>(_wtoi(argv[4])) : 400;
    const DWORD saveMs = argc > 5 ? static_cast<DWORD>(_wtoi(argv[5])) : 100;
    vt::ComApartment com;
    if (FAILED(com.result())) return 1;

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    vt::UniqueFind find(::FindFirstFileW((folder + L"*.par").c_str(), &found));
    if (find) do {
            names.push_back(found.cFileName);
        } while (::FindNextFileW(find.get(), &found));
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        std::fprintf(stderr, "no part files in the folder\n");
        return 1;
    }

    vt::test::StandinConfig config(argv[2]);
    config.SetDword(L"OpenMs", openMs);
    config.SetDword(L"SaveMs", saveMs);
    const std::vector<std::wstring> three = {L"stp", L"igs", L"stl"};

    std::vector<double> together, apart, ratios;
    for (int round = 0; round <= rounds; ++round) {
        double one = 0, each = 0;
        for (int turn = 0; turn < 2; ++turn) {
            // The order alternates from round to round.
            if ((turn == 0) == (round % 2 == 0)) {
                one = TimedRun(folder, names, three);
            } else {
                each = 0;
                for (const std::wstring& ext : three) {
                    const double ms = TimedRun(folder, names, {ext});
                    each = ms < 0 || each < 0 ? -1 : each + ms;
                }
            }
        }
        if (one < 0 || each < 0) {
            std::fprintf(stderr, "a run did not write every output\n");
            return 1;
        }
        if (round == 0) continue;  // the warm-up
        together.push_back(one);
        apart.push_back(each);
        ratios.push_back(one / each);
    }
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    const double ideal = (openMs + 3.0 * saveMs) / (3.0 * (openMs + saveMs));
    const double median = Median(ratios);
    std::printf(
        "formats: files=%zu rounds=%d open_ms=%lu save_ms=%lu three_formats_ms=%.0f three_runs_ms=%.0f "
        "(medians)\n",
        names.size(), rounds, openMs, saveMs, Median(together), Median(apart));
    std::printf("formats paired: median=%.3f min-max=%.3f-%.3f ideal=%.3f median/ideal=%.3f\n", median, *low, *high,
                ideal, median / ideal);
    return 0;
}
