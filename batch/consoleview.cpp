/*
 * Turns each ended part into log rows and one console line, and puts the log back in list order
 * when parts ended out of it. FileDone gives the rows to the log at once, so the log grows during
 * the run, and then keeps them in rows_ under the part's index. RunEnded reads those kept rows
 * only when outOfOrder_ was set along the way.
 */
#include "batch/consoleview.h"

#include <algorithm>

#include "common/text.h"

namespace vt::batch {

std::wstring ConsoleView::Shown(const std::wstring& output) const {
    return !outputBase_.empty() && StartsWithIgnoringCase(output, outputBase_) ? output.substr(outputBase_.size())
                                                                               : output;
}

void ConsoleView::FileDone(const FileResult& file) {
    const size_t part = static_cast<size_t>(file.index);
    std::vector<LogRow> rows;
    for (const OutputResult& output : file.outputs) rows.push_back(LogRowOf(parts_[part].path, output, file.time));
    // The file's time, when an output of it was tried.
    std::wstring seconds;
    for (const LogRow& row : rows)
        if (!row.seconds.empty()) seconds = row.seconds;
    const bool timed = !seconds.empty();

    if (!quiet_) {
        std::wstring line = L"[" + std::to_wstring(part + 1) + L"/" + std::to_wstring(parts_.size()) + L"] " +
                            parts_[part].shown + L" -> ";
        if (file.outputs.size() == 1) {
            // One format: the time before the reason.
            const OutputResult& output = file.outputs[0];
            line += Shown(output.path) + L" ";
            switch (output.how) {
                case FileEnd::Converted: line += L"ok " + seconds + L" s"; break;
                case FileEnd::Failed:
                    line += (timed ? L"failed " + seconds + L" s: " : L"failed: ") + output.reason;
                    break;
                case FileEnd::Skipped: line += L"skipped"; break;
                case FileEnd::NotRun: line += L"not run: " + output.reason; break;
            }
        } else {
            for (size_t i = 0; i < file.outputs.size(); ++i) {
                const OutputResult& output = file.outputs[i];
                line += (i == 0 ? L"" : L", ") + Shown(output.path) + L" ";
                switch (output.how) {
                    case FileEnd::Converted: line += L"ok"; break;
                    case FileEnd::Failed: line += L"failed: " + output.reason; break;
                    case FileEnd::Skipped: line += L"skipped"; break;
                    case FileEnd::NotRun: line += L"not run: " + output.reason; break;
                }
            }
            if (timed) line += L" " + seconds + L" s";
        }
        err_.Line(line);
    }
    if (log_ != nullptr)
        for (const LogRow& row : rows) log_->Row(row);
    // When parts 0, 2 and 1 end in that order, index 1 is below a lastEnded_ of 2 and sets the
    // flag; the maximum then keeps lastEnded_ at 2.
    if (file.index < lastEnded_) outOfOrder_ = true;
    lastEnded_ = std::max(lastEnded_, file.index);
    // Moved last, since the log above still reads the rows.
    rows_[part] = std::move(rows);
}

void ConsoleView::RunEnded(const RunOutcome&) {
    if (log_ == nullptr || !outOfOrder_) return;
    std::vector<LogRow> all;
    // A part that never ended has no rows here and adds no line.
    for (const std::vector<LogRow>& rows : rows_) all.insert(all.end(), rows.begin(), rows.end());
    if (!log_->Rewrite(all))
        err_.Line(
            L"The log file could not be written again in list order, so its lines stand in the order in "
            L"which the parts ended: " +
            log_->path());
}

}  // namespace vt::batch
