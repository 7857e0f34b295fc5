// The view of a batch's run: a line per part on the console, with every output of the part, and
// the log's lines, one per output, part by part in order as the run ends them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "batch/console.h"
#include "batch/parts.h"
#include "convert/convertfiles.h"
#include "convert/csvlog.h"

namespace vt::batch {

class ConsoleView final : public RunView {
public:
    // `parts` as the run was given them, in `input`; no line per part when `quiet`; `log` may be
    // null. An output is shown relative to the folder of the outputs (`input.outputFolder`, else
    // `input.folder`) when inside it, else whole. The view keeps references to `input`, `parts`,
    // `err` and `log`. `abandoned` ends the program when the run is abandoned (see
    // RunView::RunAbandoned).
    ConsoleView(const RunInput& input, const std::vector<Part>& parts, const std::wstring& outputBase, bool quiet,
                Stream& err, CsvLog* log, std::function<void(const RunOutcome&)> abandoned = {})
        : input_(input),
          parts_(parts),
          outputBase_(outputBase),
          quiet_(quiet),
          err_(err),
          log_(log),
          abandoned_(std::move(abandoned)) {}

    void RunStarted() override {}
    void FileStarted(std::int32_t index, const std::wstring& name) override;
    void OutputEnded(std::int32_t index, std::size_t output, const std::wstring& path, FileEnd how,
                     const std::wstring& reason) override;
    void FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) override;
    void RunEnded(const RunOutcome&) override {}
    void ShowReport(const RunOutcome&) override {}  // the lines of FileEnded have told every part
    void RunAbandoned(const RunOutcome& outcome) override {
        if (abandoned_) abandoned_(outcome);
    }

private:
    struct Output {
        std::wstring path;
        FileEnd how;
        std::wstring reason;
    };

    std::wstring Shown(const std::wstring& output) const;

    const RunInput& input_;
    const std::vector<Part>& parts_;
    const std::wstring outputBase_;
    const bool quiet_;
    Stream& err_;
    CsvLog* log_;
    const std::function<void(const RunOutcome&)> abandoned_;
    std::int32_t started_ = -1;
    std::chrono::steady_clock::time_point startTime_{};
    std::int32_t ending_ = -1;     // the part whose outputs have ended so far
    std::vector<Output> outputs_;  // of that part, in format order
};

}  // namespace vt::batch
