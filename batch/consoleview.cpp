#include "batch/consoleview.h"

#include "common/text.h"

namespace vt::batch {

void ConsoleView::FileStarted(std::int32_t index, const std::wstring&) {
    started_ = index;
    startTime_ = std::chrono::steady_clock::now();
}

void ConsoleView::OutputEnded(std::int32_t index, std::size_t, const std::wstring& path, FileEnd how,
                              const std::wstring& reason) {
    if (index != ending_) outputs_.clear();
    ending_ = index;
    outputs_.push_back({path, how, reason});
}

std::wstring ConsoleView::Shown(const std::wstring& output) const {
    return !outputBase_.empty() && StartsWithIgnoringCase(output, outputBase_) ? output.substr(outputBase_.size())
                                                                               : output;
}

void ConsoleView::FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) {
    const size_t part = static_cast<size_t>(index);
    if (index != ending_) {
        // A run that tells no output's end: every format ends as the part does.
        outputs_.clear();
        for (size_t output = 0; output < input_.targetExts.size(); ++output)
            if (TakesOutput(input_, part, output))
                outputs_.push_back({OutputPathOf(input_, part, output), how, reason});
    }
    ending_ = -1;
    bool timed = false;
    for (const Output& output : outputs_) timed |= output.how == FileEnd::Converted || output.how == FileEnd::Failed;
    timed &= index == started_;
    const std::wstring seconds = timed ? LoggedSeconds(std::chrono::steady_clock::now() - startTime_) : L"";

    if (!quiet_) {
        std::wstring line = L"[" + std::to_wstring(part + 1) + L"/" + std::to_wstring(parts_.size()) + L"] " +
                            parts_[part].shown + L" -> ";
        if (outputs_.size() == 1) {
            // One format: the time before the reason, as it has always been.
            const Output& output = outputs_[0];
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
            for (size_t i = 0; i < outputs_.size(); ++i) {
                const Output& output = outputs_[i];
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
    if (log_ != nullptr) {
        for (const Output& output : outputs_) {
            const bool timedOutput = timed && (output.how == FileEnd::Converted || output.how == FileEnd::Failed);
            const bool hasReason = output.how == FileEnd::Failed || output.how == FileEnd::NotRun;
            log_->Row(parts_[part].path, output.path, output.how, hasReason ? output.reason : L"",
                      timedOutput ? seconds : L"");
        }
    }
    outputs_.clear();
}

}  // namespace vt::batch
