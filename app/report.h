// The report of a run, laid out for the window's message box.
#pragma once

#include <cstddef>
#include <string>

#include "convert/convertfiles.h"

namespace vt {

// What became of the run's full list, which the box ends with: the name of the file it was saved
// as, or why it could not be saved.
struct ListSaved {
    std::wstring name;       // the file's name, without its folder, when it was saved
    std::wstring problem;    // why not, when it was not
    std::wstring cleanup{};  // why an older report that was to go stays, when one does
};

// The report: the files that were not converted, grouped by their reason, and the notes; short
// enough for a message box on a 1024 x 768 screen whatever the names, and hiding no name where
// the box has room for it. A reason that names its file (by `folder` and the file's name, or by
// its output) is grouped with those that say the same of theirs, and shows "the file" there.
// With `list`, it ends with what became of the full list, and asks whether to open it when it
// was saved. Empty when there is nothing to report.
std::wstring ReportText(const RunOutcome& outcome, const std::wstring& folder = std::wstring(),
                        const ListSaved* list = nullptr);

// The question the box ends with when the full list was saved.
inline constexpr wchar_t kOpenListQuestion[] = L"Open the full list now?";

// `reason` of the file `name` in `folder`, whose output is `output`, with the file's own path, its
// output's and its name put aside: what it says of any file, for grouping.
std::wstring ReasonOfAnyFile(const std::wstring& reason, const std::wstring& folder, const std::wstring& name,
                             const std::wstring& output);

// `text` cut to at most `most` characters by taking out its middle, marked with "...".
std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most);

}  // namespace vt
