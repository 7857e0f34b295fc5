// The view of a batch's run: a line per part on the console, and the log's lines, part by part
// in order as the run ends them.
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

// Tenths of a second as the progress and the log write them: "3.2", with a dot in every locale.
std::wstring Seconds(std::chrono::steady_clock::duration elapsed);

class ConsoleView final : public RunView {
public:
    // `parts` and `format` as the run was given them; no line per part when `quiet`; `log` may
    // be null. The view keeps references to `parts`, `err` and `log`. `abandoned` ends the
    // program when the run is abandoned (see RunView::RunAbandoned).
    ConsoleView(const std::vector<Part>& parts, const std::wstring& format, bool quiet, Stream& err, CsvLog* log,
                std::function<void(const RunOutcome&)> abandoned = {})
        : parts_(parts), format_(format), quiet_(quiet), err_(err), log_(log), abandoned_(std::move(abandoned)) {}

    void RunStarted() override {}
    void FileStarted(std::int32_t index, const std::wstring& name) override;
    void FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) override;
    void RunEnded(const RunOutcome&) override {}
    void ShowReport(const RunOutcome&) override {}  // the lines of FileEnded have told every part
    void RunAbandoned(const RunOutcome& outcome) override {
        if (abandoned_) abandoned_(outcome);
    }

private:
    void Tell(size_t part, const std::wstring& result, const wchar_t* logged, const std::wstring& reason,
              const std::wstring& seconds);

    const std::vector<Part>& parts_;
    const std::wstring format_;
    const bool quiet_;
    Stream& err_;
    CsvLog* log_;
    const std::function<void(const RunOutcome&)> abandoned_;
    std::int32_t started_ = -1;
    std::chrono::steady_clock::time_point startTime_{};
};

}  // namespace vt::batch
