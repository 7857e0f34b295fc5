// The view of a batch's run: a line per part on the console, with every output of the part, and
// the log's lines, one per output, part by part as the run ends them. Several instances end parts
// out of list order: the log is then written again in list order once every part has ended.
#pragma once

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
    // `parts` in the order the run was given them; no line per part when `quiet`; `log` may be
    // null. An output is shown relative to `outputBase` (the folder of the outputs) when inside
    // it, else whole. The view keeps references to `parts`, `err` and `log`. `abandoned` ends the program when the run
    // is abandoned (see RunView::RunAbandoned).
    ConsoleView(const std::vector<Part>& parts, const std::wstring& outputBase, bool quiet, Stream& err, CsvLog* log,
                std::function<void(const RunOutcome&)> abandoned = {})
        : parts_(parts),
          outputBase_(outputBase),
          quiet_(quiet),
          err_(err),
          log_(log),
          abandoned_(std::move(abandoned)),
          rows_(parts.size()) {}

    void RunStarted() override {}
    void FileStarted(std::int32_t, const std::wstring&) override {}
    void FileDone(const FileResult& file) override;
    void RunEnded(const RunOutcome&) override;
    void ShowReport(const RunOutcome&) override {}  // the lines of FileDone have told every part
    void RunAbandoned(const RunOutcome& outcome) override {
        if (abandoned_) abandoned_(outcome);
    }

private:
    std::wstring Shown(const std::wstring& output) const;

    const std::vector<Part>& parts_;
    const std::wstring outputBase_;
    const bool quiet_;
    Stream& err_;
    CsvLog* log_;
    const std::function<void(const RunOutcome&)> abandoned_;
    std::vector<std::vector<LogRow>> rows_;  // per part, once it has ended
    std::int32_t lastEnded_ = -1;
    bool outOfOrder_ = false;  // a part ended before one listed ahead of it
};

}  // namespace vt::batch
