#include "app/report.h"

#include <algorithm>
#include <vector>

#include "app/reportlist.h"
#include "common/path.h"
#include "common/text.h"

namespace vt {

namespace {

// The box's room, so that it fits on a 1024 x 768 screen at 144 dpi: there a message box's text
// column, 410 to 480 px wide, holds some 48 characters a line of 21 px, and the screen 31 such
// lines besides the title and the buttons (100 px), of which a few are kept for wider letters.
// A name, a reason and a note have at most so many characters.
constexpr size_t kLineChars = 48;
constexpr size_t kBoxLines = 28;
constexpr size_t kNameChars = 40;
constexpr size_t kReasonChars = 100;
constexpr size_t kNoteChars = 200;

// What stands for the file, and for its output, in a reason that names them.
constexpr wchar_t kTheFile[] = L"the file";
constexpr wchar_t kTheOutput[] = L"the output";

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

// How many lines of `width` characters the box takes for `paragraph`, breaking them at spaces
// as it does (and long words as WithLongWordsBroken does); an empty paragraph is one line.
size_t WrappedLines(const std::wstring& paragraph, size_t width) {
    size_t lines = 1;
    size_t column = 0;  // characters on the current line
    size_t at = 0;
    while (at < paragraph.size()) {
        if (paragraph[at] == L'\n') {
            ++lines;
            column = 0;
            ++at;
            continue;
        }
        const size_t end = std::min(paragraph.find_first_of(L" \n", at), paragraph.size());
        size_t word = end - at;
        // A word goes on this line after a space, or starts the next one; a word longer than a
        // line fills lines of its own.
        const size_t needed = column == 0 ? word : column + 1 + word;
        if (needed <= width) {
            column = needed;
        } else {
            if (column > 0) ++lines;
            while (word > width) {
                ++lines;
                word -= width;
            }
            column = word;
        }
        at = end;
        if (at < paragraph.size() && paragraph[at] == L' ') ++at;
    }
    return lines;
}

size_t LinesOf(const std::vector<std::wstring>& paragraphs) {
    size_t lines = 0;
    for (const std::wstring& paragraph : paragraphs) lines += WrappedLines(paragraph, kLineChars);
    return lines;
}

// `text` with every occurrence of `part`, compared as the file system compares names, put
// aside as `instead`.
std::wstring Replaced(const std::wstring& text, const std::wstring& part, const std::wstring& instead) {
    if (part.empty() || text.size() < part.size()) return text;
    const std::wstring textKey = CaseKey(text);
    const std::wstring partKey = CaseKey(part);
    // The keys stand for the texts character by character only when their lengths are theirs.
    if (textKey.size() != text.size() || partKey.size() != part.size()) return text;
    std::wstring result;
    size_t from = 0;
    for (size_t at = textKey.find(partKey); at != std::wstring::npos; at = textKey.find(partKey, from)) {
        result.append(text, from, at - from);
        result += instead;
        from = at + part.size();
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

// The files of one reason.
struct Group {
    std::wstring reason;  // as it reads of any file
    bool saidAbove = false;
    std::vector<const std::wstring*> names;
};

// The reason's lines: a single file on one line with its reason; several under their reason,
// the first `most` of them by name (all of them when that would leave only one unnamed).
void AddGroup(const Group& group, size_t most, std::vector<std::wstring>& lines) {
    const std::wstring said = group.saidAbove ? std::wstring() : ShortenedInTheMiddle(group.reason, kReasonChars);
    const size_t count = group.names.size();
    if (count == 1) {
        const std::wstring name = ShortenedInTheMiddle(*group.names[0], kNameChars);
        lines.push_back(said.empty() ? name : name + L": " + said);
        return;
    }
    const size_t shown = count - std::min(most, count) < 2 ? count : most;
    std::wstring names = L"    ";
    for (size_t n = 0; n < shown; ++n)
        names += (n == 0 ? L"" : L", ") + ShortenedInTheMiddle(*group.names[n], kNameChars);
    if (shown < count) names += L" and " + std::to_wstring(count - shown) + L" more";
    lines.push_back((said.empty() ? L"" : said + L" ") + L"(" + std::to_wstring(count) + L" files):");
    lines.push_back(names);
}

size_t GroupLines(const Group& group, size_t most) {
    std::vector<std::wstring> lines;
    AddGroup(group, most, lines);
    return LinesOf(lines);
}

size_t GroupsLines(const std::vector<Group>& groups, size_t most) {
    size_t lines = 0;
    for (const Group& group : groups) lines += GroupLines(group, most);
    return lines;
}

// The groups' lines within `room` lines: every reason with as many of its names as the room
// takes; when not even every reason with one name fits, the first reasons that do, and a line
// that counts the files of the rest (at least two of them).
std::vector<std::wstring> GroupsWithin(const std::vector<Group>& groups, size_t room) {
    std::vector<std::wstring> lines;
    if (groups.empty()) return lines;
    size_t largest = 1;
    for (const Group& group : groups) largest = std::max(largest, group.names.size());
    if (GroupsLines(groups, 1) <= room) {
        // The most names per reason that fit: the lines grow with it, so halving finds it.
        size_t low = 1, high = largest;
        while (low < high) {
            const size_t mid = low + (high - low + 1) / 2;
            if (GroupsLines(groups, mid) <= room)
                low = mid;
            else
                high = mid - 1;
        }
        for (const Group& group : groups) AddGroup(group, low, lines);
        return lines;
    }
    // The line that counts the rest takes one line of the room.
    size_t shown = 0, used = 0;
    while (shown < groups.size() && used + GroupLines(groups[shown], 1) + 1 <= room)
        used += GroupLines(groups[shown++], 1);
    size_t rest = 0;
    for (size_t g = shown; g < groups.size(); ++g) rest += groups[g].names.size();
    // One file alone is never hidden behind a count: then the reason before it goes too.
    while (rest < 2 && shown > 0) rest += groups[--shown].names.size();
    for (size_t g = 0; g < shown; ++g) AddGroup(groups[g], 1, lines);
    lines.push_back(L"... and " + std::to_wstring(rest) + L" more, for other reasons.");
    return lines;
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

std::wstring ReasonOfAnyFile(const std::wstring& reason, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& output) {
    // The longest first, so that a path is put aside whole before the name inside it is.
    std::wstring any = Replaced(reason, folder + name, kTheFile);
    any = Replaced(any, output, kTheOutput);
    any = Replaced(any, name, kTheFile);
    if (const std::wstring leaf = LastPartOf(name); leaf.size() != name.size()) any = Replaced(any, leaf, kTheFile);
    return any;
}

std::wstring ReportText(const RunOutcome& outcome, const std::wstring& folder, const ListSaved* list) {
    const std::vector<FailedFile>& failed = outcome.failed;
    const bool neverReached = outcome.neverReached;
    // Paragraphs, each wrapped to the box's width on its own: what comes before the reasons,
    // and what comes after them.
    std::vector<std::wstring> head;
    if (outcome.stopped) head.insert(head.end(), {L"The run was stopped before every file was converted.", L""});
    if (neverReached)
        head.insert(head.end(), {L"The CAD application could not be reached, so no file was converted.", L"",
                                 ShortenedInTheMiddle(outcome.unreachable, kReasonChars), L""});
    std::vector<Group> groups;
    if (!failed.empty()) {
        head.push_back(std::to_wstring(failed.size()) + L" of " + std::to_wstring(outcome.listed) +
                       L" files were not converted:");
        head.push_back(L"");
        // The reasons in the order they first came, each once, with the names it holds.
        for (const FailedFile& file : failed) {
            const std::wstring reason = ReasonOfAnyFile(file.reason, folder, file.name, file.output);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.reason == reason; });
            if (group == groups.end()) {
                // The reason the box already gave above is not given again.
                const bool saidAbove = neverReached && file.reason == outcome.unreachable;
                group = groups.insert(groups.end(), Group{reason, saidAbove, {}});
            }
            group->names.push_back(&file.name);
        }
    }
    std::vector<std::wstring> tail;
    for (const std::wstring& note : outcome.notes) {
        tail.push_back(L"");
        tail.push_back(ShortenedInTheMiddle(note, kNoteChars));
    }
    if (list != nullptr) {
        // Before what became of the list, so that the box ends with its question.
        if (!list->cleanup.empty()) {
            tail.push_back(L"");
            tail.push_back(L"The reports keep more than the latest " + std::to_wstring(kReportsKept) + L": " +
                           ShortenedInTheMiddle(list->cleanup, kReasonChars) + L".");
        }
        tail.push_back(L"");
        if (list->problem.empty()) {
            tail.push_back(L"The full list is saved as " + ShortenedInTheMiddle(list->name, kNameChars + 20) + L".");
            tail.push_back(L"");
            tail.push_back(kOpenListQuestion);
        } else {
            // One line of the text, of at most two of the box.
            tail.push_back(L"The full list could not be saved: " + ShortenedInTheMiddle(list->problem, kLineChars) +
                           L".");
        }
    }
    if (groups.empty() && !tail.empty() && head.empty()) tail.erase(tail.begin());  // no blank line first

    const size_t fixed = LinesOf(head) + LinesOf(tail);
    std::vector<std::wstring> lines = head;
    if (!groups.empty()) {
        const std::vector<std::wstring> grouped = GroupsWithin(groups, fixed < kBoxLines ? kBoxLines - fixed : 0);
        lines.insert(lines.end(), grouped.begin(), grouped.end());
    }
    lines.insert(lines.end(), tail.begin(), tail.end());
    std::wstring text;
    for (size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? L"" : L"\n") + WithLongWordsBroken(lines[i], kLineChars);
    return text;
}

}  // namespace vt
