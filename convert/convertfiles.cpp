#include "convert/convertfiles.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include "convert/automation.h"
#include "convert/cadapp.h"

namespace vt {

namespace {

// Why a file was not converted when the run ended before it.
constexpr wchar_t kStoppedReason[] = L"the run was stopped";
constexpr wchar_t kGivenUpReason[] =
    L"not tried: the CAD application stayed busy for two calls in a row, so the run gave it up";

// How often a run starts or attaches to the application again after losing it.
constexpr int kMostRestarts = 3;

// The report's limits, so that its box fits on a 1024 x 768 screen at 144 dpi, where a message
// box holds about 60 characters a line and some 25 lines: so many reasons, each with so many
// names, each of so many characters; and no word longer than a line.
constexpr size_t kReportedReasons = 5;
constexpr size_t kNamesPerReason = 4;
constexpr size_t kNameChars = 40;
constexpr size_t kReasonChars = 100;
constexpr size_t kLineChars = 60;

// `line` with every word longer than `width` characters broken into pieces of that length, on
// lines of their own: the box breaks lines at spaces, and a path has none.
std::wstring WithLongWordsBroken(const std::wstring& line, size_t width) {
    std::wstring broken;
    size_t word = 0;  // characters since the last space or break
    for (const wchar_t c : line) {
        if (c == L' ' || c == L'\n') {
            word = 0;
        } else if (word == width) {
            broken += L'\n';
            word = 0;
        }
        if (c != L' ' && c != L'\n') ++word;
        broken += c;
    }
    return broken;
}

// A setting of an attached instance, as the user had it, to be put back at the end.
struct SavedSetting {
    DISPID setting;
    VARIANT_BOOL value;
};

// `path` in capitals, as the file system compares names when it ignores case.
std::wstring FoldedCase(const std::wstring& path) {
    std::wstring folded = path;
    if (!folded.empty())
        ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.c_str(), static_cast<int>(path.size()),
                        folded.data(), static_cast<int>(folded.size()), nullptr, nullptr, 0);
    return folded;
}

// The last component of `path`: the name itself, without the folders before it.
std::wstring LeafName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// What became of one file's calls.
struct FileResult {
    bool converted = false;
    bool stopped = false;  // not converted because the run was stopped
    bool lost = false;     // the application went away during the file's calls
    std::wstring reason;   // why it was not converted
};

class ConversionRun {
public:
    ConversionRun(const RunInput& input, RunState& state, RunView& view, RunControl& control)
        : input_(input), state_(state), view_(view), control_(control) {
        outcome_.listed = static_cast<std::int32_t>(std::min<size_t>(input.names.size(), kMaxListedFiles));
    }

    RunOutcome Execute() {
        {
            BusyRetryFilter busyRetry(control_.BusyPatienceMs(), control_.StopEvent());
            busyRetry_ = &busyRetry;
            try {
                std::wstring why;
                if (!Connect(why)) {
                    outcome_.unreachable = why;
                    outcome_.neverReached = true;
                }
                view_.RunStarted();
                for (std::int32_t index = 0; index < outcome_.listed; ++index) {
                    state_.FileIndex = static_cast<std::int16_t>(index);
                    if (control_.StopRequested() || !giveUpReason_.empty()) {
                        NotRun(index);
                        break;
                    }
                    const std::int32_t convertedBefore = outcome_.converted;
                    ConvertFile(index);
                    if (outcome_.converted > convertedBefore) {
                        view_.FileEnded(index, FileEnd::Converted, std::wstring());
                    } else {
                        const std::wstring& reason = outcome_.failed.back().reason;
                        view_.FileEnded(index, reason == kStoppedReason ? FileEnd::NotRun : FileEnd::Failed, reason);
                    }
                }
                // One past the last file; the counter never goes past its top.
                state_.FileIndex = static_cast<std::int16_t>(std::min<std::int32_t>(outcome_.listed, kMaxListedFiles));
                view_.RunEnded(outcome_);
            } catch (...) {
                LetGo();
                throw;
            }
            LetGo();
        }
        // Shown once the application is let go, so that it is not held while the user reads.
        if (!outcome_.failed.empty() || !outcome_.notes.empty()) view_.ShowReport(outcome_.ReportText());
        return outcome_;
    }

private:
    // Attach to a running instance, or else start one, and turn its settings off. A running
    // instance is the user's own: only the settings that could be read are turned off, to be
    // put back at the end. False when neither worked; `why` says why.
    bool Connect(std::wstring& why) {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        saved_.clear();
        startedByRun_ = false;
        if (cad::Attach(state_.CadApp).ok()) {
            for (DISPID setting : cad::kSettings) {
                VARIANT_BOOL value = VARIANT_FALSE;
                if (Made(cad::GetSetting(state_.CadApp.Get(), setting, value)).ok()) saved_.push_back({setting, value});
            }
            for (const SavedSetting& saved : saved_)
                Made(cad::PutSetting(state_.CadApp.Get(), saved.setting, VARIANT_FALSE));
            return true;
        }
        state_.CadApp.Reset();
        const CallOutcome started = cad::Start(state_.CadApp);
        if (!started.ok()) {
            state_.CadApp.Reset();
            why = started.error;
            return false;
        }
        startedByRun_ = true;
        for (DISPID setting : cad::kSettings) Made(cad::PutSetting(state_.CadApp.Get(), setting, VARIANT_FALSE));
        return true;
    }

    // Keeps count of the calls in a row that a busy application turned away for the whole
    // patience: after two, it is given up for the rest of the run.
    const CallOutcome& Made(const CallOutcome& outcome) {
        busyInARow_ = IsBusy(outcome.hr) ? busyInARow_ + 1 : 0;
        if (busyInARow_ >= 2 && giveUpReason_.empty()) {
            giveUpReason_ = kGivenUpReason;
            busyRetry_->StopRetrying();  // letting go must not wait a whole patience per call again
        }
        return outcome;
    }

    // Whether `outcome` means that the application is gone. A failure that a live server gives
    // too is settled by one cheap call on the application.
    bool Lost(const CallOutcome& outcome) {
        if (IsServerLost(outcome.hr)) return true;
        if (!IsPerhapsLost(outcome.hr) || !state_.CadApp) return false;
        VARIANT_BOOL value = VARIANT_FALSE;
        const CallOutcome probe = cad::GetSetting(state_.CadApp.Get(), cad::kSettings[0], value);
        return IsServerLost(probe.hr) || IsPerhapsLost(probe.hr);
    }

    // The application went away: attach to one that runs, or else start one, at most a few
    // times a run. False when there is none to go on with.
    bool Restart() {
        state_.CadDoc.Reset();
        state_.CadApp.Reset();
        saved_.clear();  // the instance whose settings they were is gone
        startedByRun_ = false;
        if (restarts_ == kMostRestarts) {
            giveUpReason_ = L"not tried: the CAD application was lost " + std::to_wstring(restarts_ + 1) +
                            L" times in this run, and the run gave it up";
            return false;
        }
        ++restarts_;
        std::wstring why;
        if (Connect(why)) return true;
        outcome_.unreachable = L"The CAD application stopped and could not be started again: " + why;
        return false;
    }

    // The file `name` is not converted: the run was stopped before its turn was over.
    void Stopped(const std::wstring& name) {
        outcome_.stopped = true;
        outcome_.failed.push_back({name, kStoppedReason});
    }

    // The files from `index` on are not converted: the run stopped, or gave the application up.
    void NotRun(std::int32_t index) {
        const bool stopped = control_.StopRequested() && giveUpReason_.empty();
        outcome_.stopped = outcome_.stopped || stopped;
        const std::wstring reason = stopped ? kStoppedReason : giveUpReason_;
        for (std::int32_t i = index; i < outcome_.listed; ++i) {
            outcome_.failed.push_back({input_.names[static_cast<size_t>(i)], reason});
            view_.FileEnded(i, FileEnd::NotRun, reason);
        }
    }

    // The application is let go: shut down or given its settings back, and every reference dropped.
    void LetGo() {
        try {
            ShutDown();
        } catch (...) {
            // Whatever failed, the references still go.
        }
        state_.CadApp.Reset();
        state_.CadDoc.Reset();
    }

    void ConvertFile(std::int32_t index) {
        const std::wstring& name = input_.names[static_cast<size_t>(index)];
        state_.SourcePath = input_.folder + name;
        state_.TargetPath = TargetPathFor(state_.SourcePath, input_.targetExt);
        view_.FileStarted(index, name);
        // A failed open must leave nothing for the write and close to act on.
        state_.CadDoc.Reset();

        if (control_.StopRequested()) return Stopped(name);
        if (IsDeviceName(LeafName(name))) {
            outcome_.failed.push_back(
                {name, L"not opened: the name is a device of Windows, so its output would go to the device"});
            return;
        }
        // Two names that differ only in case have one output where case does not count.
        const auto [first, isNew] = outputs_.try_emplace(FoldedCase(state_.TargetPath), name);
        if (!isNew) {
            outcome_.failed.push_back({name, L"not converted: its output would overwrite that of " + first->second});
            return;
        }

        // A file whose calls the loss of the application cut off is tried once more on the next one.
        for (int attempt = 1;; ++attempt) {
            if (control_.StopRequested()) return Stopped(name);
            if (!state_.CadApp) {
                outcome_.failed.push_back({name, outcome_.unreachable});
                return;
            }
            const FileResult result = TryFile();
            if (result.converted) {
                ++outcome_.converted;
                return;
            }
            if (result.stopped) return Stopped(name);
            if (!result.lost) {
                outcome_.failed.push_back({name, result.reason});
                return;
            }
            const bool restarted = Restart();
            if (attempt == 2 || !restarted) {
                const std::wstring lost = attempt == 2 ? L"the CAD application was lost twice on this file: "
                                                       : L"the CAD application was lost: ";
                outcome_.failed.push_back({name, lost + result.reason});
                return;
            }
        }
    }

    // Open, write and close the current file.
    FileResult TryFile() {
        FileResult result;
        Microsoft::WRL::ComPtr<IDispatch> opener;
        const CallOutcome found = Made(cad::GetOpener(state_.CadApp.Get(), opener));
        // A stop that came during the call: the file is not opened.
        if (found.ok() && control_.StopRequested()) result.stopped = true;
        if (result.stopped) return result;
        const CallOutcome open = found.ok() ? Made(cad::Open(opener.Get(), state_.SourcePath, state_.CadDoc)) : found;
        opener.Reset();
        if (!open.ok()) {
            state_.CadDoc.Reset();
            result.stopped = open.hr == kStoppedWaiting;
            result.lost = Lost(open);
            result.reason = open.error;
            return result;
        }
        if (control_.StopRequested()) {
            // Stopped while the file was opened: it is closed unwritten, as it was found.
            Made(cad::Close(state_.CadDoc.Get()));
            state_.CadDoc.Reset();
            result.stopped = true;
            return result;
        }
        const CallOutcome write = Made(cad::SaveAs(state_.CadDoc.Get(), state_.TargetPath));
        const CallOutcome close = Made(cad::Close(state_.CadDoc.Get()));
        state_.CadDoc.Reset();
        // Only the write decides whether the file counts; a loss in either step is a loss.
        // A loss at the close, once the file is written, is met by the next file's first call.
        result.converted = write.ok();
        result.reason = write.error;
        result.lost = !write.ok() && (Lost(write) || IsServerLost(close.hr));
        return result;
    }

    // An instance that the run started is shut down; the user's own gets its settings back.
    void ShutDown() {
        if (!state_.CadApp) return;
        if (startedByRun_) {
            cad::Quit(state_.CadApp.Get());
            return;
        }
        for (const SavedSetting& saved : saved_) {
            const CallOutcome put = cad::PutSetting(state_.CadApp.Get(), saved.setting, saved.value);
            if (!put.ok())
                outcome_.notes.push_back(L"The setting " + std::to_wstring(saved.setting) +
                                         L" of your CAD session could not be put back as it was: " + put.error);
        }
    }

    const RunInput& input_;
    RunState& state_;
    RunView& view_;
    RunControl& control_;
    BusyRetryFilter* busyRetry_ = nullptr;
    RunOutcome outcome_;
    int busyInARow_ = 0;
    int restarts_ = 0;
    std::wstring giveUpReason_;  // set once the run has given the application up
    bool startedByRun_ = false;
    std::vector<SavedSetting> saved_;
    std::map<std::wstring, std::wstring> outputs_;  // output path in capitals -> the name that has it
};

}  // namespace

bool IsDeviceName(const std::wstring& name) {
    // The device is the part before the first dot, less trailing spaces.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    stem = FoldedCase(stem);
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL") return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'1' && stem[3] <= L'9';
}

std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most) {
    constexpr wchar_t kMark[] = L"...";
    constexpr size_t kMarkChars = 3;
    if (text.size() <= most) return text;
    if (most <= kMarkChars) return text.substr(0, most);
    const size_t kept = most - kMarkChars;
    return text.substr(0, kept - kept / 2) + kMark + text.substr(text.size() - kept / 2);
}

std::wstring TargetPathFor(const std::wstring& source, const std::wstring& targetExt) {
    return source.substr(0, source.size() >= 3 ? source.size() - 3 : 0) + targetExt;
}

std::wstring RunOutcome::StatusText() const {
    const std::wstring counted = failed.empty() ? std::to_wstring(converted)
                                                : std::to_wstring(converted) + L" of " + std::to_wstring(listed);
    return L"Converted " + counted + L" files in : ";
}

std::wstring RunOutcome::ReportText() const {
    // Paragraphs, each wrapped to the box's width on its own.
    std::vector<std::wstring> lines;
    if (stopped) lines.insert(lines.end(), {L"The run was stopped before every file was converted.", L""});
    if (neverReached)
        lines.insert(lines.end(), {L"The CAD application could not be reached, so no file was converted.", L"",
                                   ShortenedInTheMiddle(unreachable, kReasonChars), L""});
    if (!failed.empty()) {
        lines.push_back(std::to_wstring(failed.size()) + L" of " + std::to_wstring(listed) +
                        L" files were not converted:");
        lines.push_back(L"");
        // The reasons in the order they first came, each once, with the names it holds.
        std::vector<std::pair<const std::wstring*, std::vector<const std::wstring*>>> groups;
        for (const FailedFile& file : failed) {
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& g) { return *g.first == file.reason; });
            if (group == groups.end()) group = groups.insert(groups.end(), {&file.reason, {}});
            group->second.push_back(&file.name);
        }
        size_t reported = 0;
        for (size_t g = 0; g < groups.size() && g < kReportedReasons; ++g) {
            const auto& [reason, names] = groups[g];
            std::wstring listedNames;
            for (size_t n = 0; n < names.size() && n < kNamesPerReason; ++n)
                listedNames += (n == 0 ? L"" : L", ") + ShortenedInTheMiddle(*names[n], kNameChars);
            if (names.size() > kNamesPerReason)
                listedNames += L" and " + std::to_wstring(names.size() - kNamesPerReason) + L" more";
            // The reason the box already gave above is not given again.
            const std::wstring said =
                neverReached && *reason == unreachable ? std::wstring() : ShortenedInTheMiddle(*reason, kReasonChars);
            if (names.size() == 1) {
                lines.push_back(listedNames + (said.empty() ? L"" : L": " + said));
            } else {
                lines.push_back((said.empty() ? L"" : said + L" ") + L"(" + std::to_wstring(names.size()) +
                                L" files):");
                lines.push_back(L"    " + listedNames);
            }
            reported += names.size();
        }
        if (reported < failed.size())
            lines.push_back(L"... and " + std::to_wstring(failed.size() - reported) + L" more, for other reasons.");
    }
    for (const std::wstring& note : notes) {
        if (!lines.empty()) lines.push_back(L"");
        lines.push_back(ShortenedInTheMiddle(note, 2 * kReasonChars));
    }
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? L"" : L"\n") + WithLongWordsBroken(lines[i], kLineChars);
    return text;
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view, RunControl& control) {
    return ConversionRun(input, state, view, control).Execute();
}

RunOutcome ConvertFiles(const RunInput& input, RunState& state, RunView& view) {
    RunControl control;
    return ConvertFiles(input, state, view, control);
}

}  // namespace vt
