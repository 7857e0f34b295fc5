// The plan of a run: what each file's turn writes, settled before the first call. It is made
// once and only read after, from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/convertfiles.h"

namespace vt::run {

// How one output ended, and why when it was not written.
struct Result {
    FileEnd how = FileEnd::Converted;
    std::wstring reason;
};

// Why an output was not run when the run was stopped before it, or during its file.
inline constexpr wchar_t kStoppedReason[] = L"the run was stopped";

class Plan {
public:
    // Settles which outputs are skipped as up to date, when `input` asks for it, so that a file
    // whose outputs are all up to date is not opened, and a run whose files all are does not call
    // the application at all. `input` outlives the plan.
    explicit Plan(const RunInput& input);
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    // The files the run takes: the input's names, as far as the run's counter reaches.
    std::int32_t Listed() const { return listed_; }
    std::size_t Formats() const { return input_.targetExts.size(); }
    const std::wstring& Name(std::int32_t index) const { return input_.names[static_cast<std::size_t>(index)]; }
    std::wstring SourcePath(std::int32_t index) const { return input_.folder + Name(index); }
    std::wstring OutputPath(std::int32_t index, std::size_t format) const {
        return OutputPathOf(input_, static_cast<std::size_t>(index), format);
    }
    DocumentKind Kind(std::int32_t index) const { return KindOfFile(input_, static_cast<std::size_t>(index)); }
    // Whether file `index` is saved in format `format` at all: whether its kind takes it.
    bool Takes(std::int32_t index, std::size_t format) const {
        return TakesOutput(input_, static_cast<std::size_t>(index), format);
    }
    // Where the outputs go under a folder of their own, whose missing folders a turn makes.
    bool OutputsInAFolder() const { return !input_.outputFolder.empty(); }
    std::int32_t RestartEvery() const { return input_.restartEvery; }

    // Whether output `format` of file `index` is skipped: up to date, or of a format that the file
    // does not take.
    bool Skipped(std::int32_t index, std::size_t format) const {
        return skipped_[static_cast<std::size_t>(index) * Formats() + format];
    }
    bool AllSkipped(std::int32_t index) const;
    // Whether some output is not skipped: the run needs the application.
    bool NeedsApplication() const { return needsApplication_; }

    // The file that has output `format` of file `index` already, where case does not count: empty
    // when no earlier file of the list has it, else that file's name.
    const std::wstring& ClaimedBy(std::int32_t index, std::size_t format) const {
        return claimedBy_[static_cast<std::size_t>(index) * Formats() + format];
    }

    // The results of file `index` when none of its outputs is tried: those up to date are
    // skipped, the others end as `result`.
    std::vector<Result> Untried(std::int32_t index, const Result& result) const;

private:
    const RunInput& input_;
    const std::int32_t listed_;
    std::vector<bool> skipped_;            // per file and format, in that order
    std::vector<std::wstring> claimedBy_;  // per file and format, in that order
    bool needsApplication_ = false;
};

}  // namespace vt::run
