// The report of a run, laid out for the window's message box.
#pragma once

#include <cstddef>
#include <string>

#include "convert/convertfiles.h"

namespace vt {

// The report: the files that were not converted, grouped by their reason, and the notes; short
// enough for a message box on a small screen whatever the names. Empty when there is nothing to report.
std::wstring ReportText(const RunOutcome& outcome);

// `text` cut to at most `most` characters by taking out its middle, marked with "...".
std::wstring ShortenedInTheMiddle(const std::wstring& text, size_t most);

}  // namespace vt
