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
// A reason under one file's name reads as the run gave it, with the file's path often in it.
constexpr size_t kOwnReasonChars = 160;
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

// Whether `c` may stand inside a path or a file's name, next to a name: a name found with one of
// these just before it or just after it is part of a longer name.
bool InName(wchar_t c) {
    return ::IsCharAlphaNumericW(c) != FALSE || c == L'_' || c == L'-' || c == L'\\' || c == L'/' || c == L'~' ||
           c == L'$';
}

// Whether `text` from `at`, `length` characters long, stands as a whole name: neither the
// character before it nor the one after it continues it (a dot after it continues it only when a
// letter or digit follows, as in "gear.par.bak").
bool StandsAlone(const std::wstring& text, size_t at, size_t length) {
    if (at > 0 && (InName(text[at - 1]) || text[at - 1] == L'.')) return false;
    const size_t end = at + length;
    if (end >= text.size()) return true;
    if (text[end] == L'.') return end + 1 >= text.size() || ::IsCharAlphaNumericW(text[end + 1]) == FALSE;
    return !InName(text[end]);
}

// The words that, just before a file's own mention, already say what it is: the mention then goes
// rather than reading "the document the file".
bool SaysWhatItIs(std::wstring_view word) {
    constexpr std::wstring_view kNouns[] = {L"document", L"file", L"part", L"model", L"output", L"drawing"};
    for (const std::wstring_view noun : kNouns)
        if (EqualIgnoringCase(word, noun)) return true;
    return false;
}

// `said`, the reason up to a file's own mention, with `what` ("the file" or "the output") put
// where the mention stood: after a word that says what it is, nothing (and the space before it
// goes); at the start of a sentence, with a capital. Quotes around the mention go with it: `next`
// is the character after the mention (0 at the end), and the answer is whether it was a closing
// quote that goes too.
bool PutInstead(std::wstring& said, std::wstring_view what, wchar_t next) {
    bool quoted = false;
    if (!said.empty()) {
        const wchar_t open = said.back();
        quoted = (open == L'"' && next == L'"') || (open == L'\'' && next == L'\'') ||
                 (open == L'\x201C' && next == L'\x201D') || (open == L'\x2018' && next == L'\x2019');
        if (quoted) said.pop_back();
    }
    if (!said.empty() && said.back() == L' ') {
        const size_t space = said.size() > 1 ? said.find_last_of(L" \n", said.size() - 2) : std::wstring::npos;
        const size_t from = space == std::wstring::npos ? 0 : space + 1;
        if (SaysWhatItIs(std::wstring_view(said).substr(from, said.size() - 1 - from))) {
            said.pop_back();
            return quoted;
        }
    }
    size_t end = said.size();
    while (end > 0 && (said[end - 1] == L' ' || said[end - 1] == L'\n')) --end;
    const bool sentenceStart = end == 0 || said[end - 1] == L'.' || said[end - 1] == L'!' || said[end - 1] == L'?';
    std::wstring instead(what);
    if (sentenceStart) instead[0] = AsciiUpper(instead[0]);
    said += instead;
    return quoted;
}

// `text` with every occurrence of `part`, compared as the file system compares names, that stands
// as a whole name and that `own` takes for the file's own (given the occurrence as it is spelt),
// put aside as `what`.
template <typename Own>
std::wstring TakenOut(const std::wstring& text, const std::wstring& part, std::wstring_view what, const Own& own) {
    if (part.empty() || text.size() < part.size()) return text;
    const std::wstring textKey = CaseKey(text);
    const std::wstring partKey = CaseKey(part);
    // The keys stand for the texts character by character only when their lengths are theirs.
    if (textKey.size() != text.size() || partKey.size() != part.size()) return text;
    std::wstring result;
    size_t from = 0;
    for (size_t at = textKey.find(partKey); at != std::wstring::npos; at = textKey.find(partKey, at + 1)) {
        if (at < from || !StandsAlone(text, at, part.size()) || !own(std::wstring_view(text).substr(at, part.size())))
            continue;
        const size_t end = at + part.size();
        result.append(text, from, at - from);
        const bool quoted = PutInstead(result, what, end < text.size() ? text[end] : L'\0');
        from = end + (quoted ? 1 : 0);
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

// The files of one reason.
struct Group {
    std::wstring reason;  // as it reads of any file
    bool saidAbove = false;
    std::vector<const std::wstring*> names;
    std::vector<const std::wstring*> reasons;  // as the run gave them, name by name
};

// The reason's lines: a single file on one line with its reason; several under their reason,
// the first `most` of them by name (all of them when that would leave only one unnamed).
void AddGroup(const Group& group, size_t most, std::vector<std::wstring>& lines) {
    const size_t count = group.names.size();
    if (count == 1) {
        // Under the file's own name, the reason reads as the run gave it.
        const std::wstring name = ShortenedInTheMiddle(*group.names[0], kNameChars);
        lines.push_back(group.saidAbove ? name
                                        : name + L": " + ShortenedInTheMiddle(*group.reasons[0], kOwnReasonChars));
        return;
    }
    const std::wstring said = group.saidAbove ? std::wstring() : ShortenedInTheMiddle(group.reason, kReasonChars);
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

ListedNames::ListedNames(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names) {
        std::vector<std::wstring>& spellings = byKey_[CaseKey(name)];
        if (std::find(spellings.begin(), spellings.end(), name) == spellings.end()) spellings.push_back(name);
    }
}

bool ListedNames::NamesAnother(std::wstring_view text, const std::wstring& name) const {
    if (text == name) return false;
    const auto found = byKey_.find(CaseKey(text));
    if (found == byKey_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const std::wstring& spelling) { return spelling != name; });
}

bool ListedNames::HasCaseTwin(const std::wstring& name) const {
    const auto found = byKey_.find(CaseKey(name));
    if (found == byKey_.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const std::wstring& spelling) { return spelling != name; });
}

std::wstring ReasonOfAnyFile(const std::wstring& reason, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& output, const ListedNames* listed) {
    const auto notAnother = [&](std::wstring_view spelt) {
        return listed == nullptr || !listed->NamesAnother(spelt, name);
    };
    // The output of a file that has a case twin is its own only as it is spelt: in another case it
    // may be the twin's.
    const bool twin = listed != nullptr && listed->HasCaseTwin(name);
    // The longest first, so that a path is put aside whole before the name inside it is.
    std::wstring any = TakenOut(reason, folder + name, kTheFile,
                                [&](std::wstring_view spelt) { return notAnother(spelt.substr(folder.size())); });
    any = TakenOut(any, output, kTheOutput, [&](std::wstring_view spelt) { return !twin || spelt == output; });
    any = TakenOut(any, name, kTheFile, notAnother);
    if (const std::wstring leaf = LastPartOf(name); leaf.size() != name.size())
        any = TakenOut(any, leaf, kTheFile, notAnother);
    return any;
}

std::wstring ReportText(const RunOutcome& outcome, const std::wstring& folder, const ListSaved* list,
                        const std::vector<std::wstring>& names) {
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
        std::vector<std::wstring> everyName = names;
        for (const FailedFile& file : failed) everyName.push_back(file.name);
        const ListedNames listed(everyName);
        // The reasons in the order they first came, each once, with the names it holds.
        for (const FailedFile& file : failed) {
            const std::wstring reason = ReasonOfAnyFile(file.reason, folder, file.name, file.output, &listed);
            auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.reason == reason; });
            if (group == groups.end()) {
                // The reason the box already gave above is not given again.
                const bool saidAbove = neverReached && file.reason == outcome.unreachable;
                group = groups.insert(groups.end(), Group{reason, saidAbove, {}, {}});
            }
            group->names.push_back(&file.name);
            group->reasons.push_back(&file.reason);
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
