#include "app/report.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vt {

namespace {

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

}  // namespace

std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most) {
    constexpr wchar_t kMark[] = L"...";
    constexpr size_t kMarkChars = 3;
    if (text.size() <= most) return text;
    if (most <= kMarkChars) return text.substr(0, most);
    const size_t kept = most - kMarkChars;
    return text.substr(0, kept - kept / 2) + kMark + text.substr(text.size() - kept / 2);
}

std::wstring ReportText(const RunOutcome& outcome) {
    const std::vector<FailedFile>& failed = outcome.failed;
    const std::wstring& unreachable = outcome.unreachable;
    const bool neverReached = outcome.neverReached;
    const std::int32_t listed = outcome.listed;
    // Paragraphs, each wrapped to the box's width on its own.
    std::vector<std::wstring> lines;
    if (outcome.stopped) lines.insert(lines.end(), {L"The run was stopped before every file was converted.", L""});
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
    for (const std::wstring& note : outcome.notes) {
        if (!lines.empty()) lines.push_back(L"");
        lines.push_back(ShortenedInTheMiddle(note, 2 * kReasonChars));
    }
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? L"" : L"\n") + WithLongWordsBroken(lines[i], kLineChars);
    return text;
}

}  // namespace vt
