// The full list of a run that the window reports: every listed file with its result, saved as a
// CSV file in the console program's log format among the window's reports, of which the latest
// few are kept.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "convert/convertfiles.h"
#include "convert/csvlog.h"

namespace vt {

// How many reports are kept: the latest, by the time in their names, whichever folder's run they list.
inline constexpr size_t kReportsKept = 20;

// One line of the list: an output of a listed file and how it ended, as the log has it.
using ListRow = LogRow;

// Where the reports go: %LOCALAPPDATA%\Vortaline Converter\Reports, without a final backslash;
// empty when the local application data folder is not known.
std::wstring ReportsFolder();

// What a report's name starts with for a run over `folder`: the folder's last part ("Parts" for
// D:\Parts\), "Drive D" for a drive's root; characters that a file name cannot hold become "_".
std::wstring ReportStem(const std::wstring& folder);

// A report's name for `stem` at `at` (local time): "<stem> yyyy-mm-dd hh-mm-ss.csv", or with
// " (<copy>)" before ".csv" for a copy from 2 on, for a second report in the same second.
std::wstring ReportName(const std::wstring& stem, const SYSTEMTIME& at, int copy = 1);

// Of a file named `name`, whether it is a report of `stem` (its stem compared as the file system
// compares names): its time as its name gives it and its copy number, by which reports are
// ordered; nothing for a name of any other form.
struct ReportOrder {
    std::wstring time;  // "yyyy-mm-dd hh-mm-ss"
    int copy = 1;
    auto operator<=>(const ReportOrder&) const = default;
};
std::optional<ReportOrder> ReportOrderOf(const std::wstring& stem, const std::wstring& name);
// Of a file named `name`, whether it is a report of any folder: "<stem> yyyy-mm-dd hh-mm-ss[ (n)].csv"
// with a stem of one character or more.
std::optional<ReportOrder> ReportOrderOf(const std::wstring& name);

// What became of a list.
struct SavedReport {
    std::wstring path;       // the file written, when it was
    std::wstring problem;    // why nothing was, in a few words of the system's
    std::wstring cleanup{};  // why an older report that was to go stays, when one does
};

// Saves `rows` into `reports` (made when missing) under the report's name of `runFolder` at `at`,
// a name that no file there has yet, then removes the reports there beyond the latest
// kReportsKept, of whichever folders. Nothing else in `reports` is ever removed. A list that cannot be written in
// full leaves no file, or says that it does. The folder is made through WriteInToolFolder.
SavedReport SaveRunList(const std::wstring& reports, const std::wstring& runFolder, const SYSTEMTIME& at,
                        const std::vector<ListRow>& rows);

}  // namespace vt
