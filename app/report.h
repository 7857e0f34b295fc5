// The report of a run, laid out for the window's message box.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/convertfiles.h"

namespace vt {

// What became of the run's full list, which the box ends with: the name of the file it was saved
// as, or why it could not be saved.
struct ListSaved {
    std::wstring name;       // the file's name, without its folder, when it was saved
    std::wstring problem;    // why not, when it was not
    std::wstring cleanup{};  // why an older report that was to go stays, when one does
};

// The names of the files that a run lists, to tell a mention of another listed file from a
// mention of a file's own name.
class ListedNames {
public:
    explicit ListedNames(const std::vector<std::wstring>& names);
    // Whether `text`, spelt otherwise than `name`, is the name of another listed file, ignoring case.
    bool NamesAnother(std::wstring_view text, const std::wstring& name) const;
    // Whether another listed file has `name` in another case.
    bool HasCaseTwin(const std::wstring& name) const;

private:
    // The listed names by their case keys, each in every spelling it is listed in.
    std::unordered_map<std::wstring, std::vector<std::wstring>> byKey_;
};

// The report: the files that were not converted, grouped by their reason, and the notes; short
// enough for a message box on a 1024 x 768 screen whatever the names, and hiding no name where
// the box has room for it. A reason that names its file (by `folder` and the file's name, or by
// its output) is grouped with those that say the same of theirs, and says "the file" or "the
// output" there; a reason shown under one file's name reads as the run gave it. `names` are the
// files that the run listed, so that a reason that names another of them keeps that name (the
// failed files count as listed in any case). With `list`, it ends with what became of the full
// list, and asks whether to open it when it was saved. Empty when there is nothing to report.
std::wstring ReportText(const RunOutcome& outcome, const std::wstring& folder = std::wstring(),
                        const ListSaved* list = nullptr, const std::vector<std::wstring>& names = {});

// The question the box ends with when the full list was saved.
inline constexpr wchar_t kOpenListQuestion[] = L"Open the full list now?";

// `reason` of the file `name` in `folder`, whose output is `output`, with the file's own path, its
// output's and its name put aside: what it says of any file, for grouping. A name or path is the
// file's own in any case, unless `listed` (the run's files) has another file by that name: a
// name in another case, or a subfolder's file's name without its folder, then means that file,
// and stays as it stands. The file's own mentions read "the file" and "the output" ("The file" to
// begin a sentence), or go where a word before them already says what they are ("The document
// gear.par is read-only" reads "The document is read-only").
std::wstring ReasonOfAnyFile(const std::wstring& reason, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& output, const ListedNames* listed = nullptr);

// `text` cut to at most `most` characters by taking out its middle, marked with "...".
std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most);

}  // namespace vt
