#include "batch/consoleview.h"

namespace vt::batch {

std::wstring Seconds(std::chrono::steady_clock::duration elapsed) {
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
    return std::to_wstring(tenths / 10) + L"." + std::to_wstring(tenths % 10);
}

void ConsoleView::FileStarted(std::int32_t index, const std::wstring&) {
    started_ = index;
    startTime_ = std::chrono::steady_clock::now();
}

void ConsoleView::FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) {
    const size_t part = static_cast<size_t>(index);
    const std::wstring seconds = index == started_ && (how == FileEnd::Converted || how == FileEnd::Failed)
                                     ? Seconds(std::chrono::steady_clock::now() - startTime_)
                                     : L"";
    switch (how) {
        case FileEnd::Converted: Tell(part, L"ok " + seconds + L" s", L"converted", L"", seconds); break;
        case FileEnd::Failed: Tell(part, L"failed " + seconds + L" s: " + reason, L"failed", reason, seconds); break;
        case FileEnd::Skipped: Tell(part, L"skipped", L"skipped", L"", L""); break;
        case FileEnd::NotRun: Tell(part, L"not run: " + reason, L"not-run", reason, L""); break;
    }
}

void ConsoleView::Tell(size_t part, const std::wstring& result, const wchar_t* logged, const std::wstring& reason,
                       const std::wstring& seconds) {
    if (!quiet_)
        err_.Line(L"[" + std::to_wstring(part + 1) + L"/" + std::to_wstring(parts_.size()) + L"] " +
                  parts_[part].shown + L" -> " + TargetPathFor(parts_[part].shown, format_) + L" " + result);
    if (log_ != nullptr)
        log_->Row(parts_[part].path, TargetPathFor(parts_[part].path, format_), logged, reason, seconds);
}

}  // namespace vt::batch
