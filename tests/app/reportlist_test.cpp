// The run's full list among the window's reports: its name, a second report in the same second,
// what it holds, a folder it cannot be written to, and that of one folder's reports only the
// latest are kept, and nothing else is ever removed.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/reportlist.h"
#include "convert/csvlog.h"
#include "tests/support/csvreader.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::Utf8;

// Starts from an all-zero value, so the day of the week and the milliseconds stay 0; the report
// names compared below have no place for either.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME at{};
    at.wYear = year;
    at.wMonth = month;
    at.wDay = day;
    at.wHour = hour;
    at.wMinute = minute;
    at.wSecond = second;
    return at;
}

// The names of the files (not the folders) in `folder`.
std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data{};
    // The call already fills `data` with the first entry, which is why the loop below handles an
    // entry before it asks for the next.
    const UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    // A folder that cannot be listed gives the same empty set as one without files, so a caller
    // has to expect at least one name for its check to mean anything.
    if (!find) return names;
    do {
        // The pattern also yields "." and ".."; both carry the directory attribute, so this test
        // drops them along with real subfolders.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.insert(data.cFileName);
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

TEST(ReportName, IsTheFoldersLastPartAndTheLocalTime) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* stem;
    };
    // The closing backslash makes no difference. A drive's root has no last part, so its letter is
    // used; each character a file name cannot hold becomes one underscore; dots and spaces at the
    // end are dropped; an empty folder still gives a usable stem.
    const Case cases[] = {
        {L"D:\\Parts\\", L"Parts"},
        {L"D:\\Parts", L"Parts"},
        {L"D:\\Projects\\Pump housing\\", L"Pump housing"},
        {L"D:\\", L"Drive D"},
        {L"Z:\\", L"Drive Z"},
        {L"\\\\server\\share\\", L"share"},
        {L"\\\\server\\share\\cad parts\\", L"cad parts"},
        {L"Z:\\tmp\\pipe|name?\\", L"pipe_name_"},
        {L"D:\\Parts. \\", L"Parts"},
        {L"", L"Run"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReportStem(c.folder), c.stem) << Utf8(c.folder);
    // A name has room for the time and a copy within the file system's 255 characters.
    EXPECT_EQ(ReportStem(L"D:\\" + std::wstring(250, L'n') + L"\\").size(), 200u);

    const SYSTEMTIME christmas = At(2026, 12, 25, 22, 4, 31);
    EXPECT_EQ(ReportName(L"Parts", christmas), L"Parts 2026-12-25 22-04-31.csv");
    EXPECT_EQ(ReportName(L"Parts", christmas, 2), L"Parts 2026-12-25 22-04-31 (2).csv");
    // Single digits are padded with zeros. With every field at a fixed width, the times sort as
    // text in the order they happened.
    EXPECT_EQ(ReportName(L"Drive D", At(2027, 1, 2, 3, 4, 5)), L"Drive D 2027-01-02 03-04-05.csv");
}

TEST(ReportName, OnlyNamesOfTheFormAreReportsOfTheFolder) {
    struct Case {
        const wchar_t* name;
        bool report;
        int copy;
    };
    // A name without a number counts as copy 1, so a written "(1)" is refused, as is a number with
    // a leading zero. Letter case is ignored, but the stem must match whole: "Parts notes" is not
    // "Parts".
    const Case cases[] = {
        {L"Parts 2026-12-25 22-04-31.csv", true, 1},        {L"parts 2026-12-25 22-04-31.CSV", true, 1},
        {L"Parts 2026-12-25 22-04-31 (2).csv", true, 2},    {L"Parts 2026-12-25 22-04-31 (17).csv", true, 17},
        {L"Parts 2026-12-25 22-04-31 (1).csv", false, 0},   {L"Parts 2026-12-25 22-04-31 (02).csv", false, 0},
        {L"Parts 2026-12-25 22-04-31 (x).csv", false, 0},   {L"Parts 2026-12-25 22-04-31.csv.bak", false, 0},
        {L"Parts 2026-12-25 22-04-31.txt", false, 0},       {L"Parts 2026-12-25.csv", false, 0},
        {L"Parts 2026-1-25 22-04-31.csv", false, 0},        {L"Parts 2026-12-25 22:04:31.csv", false, 0},
        {L"Parts notes 2026-12-25 22-04-31.csv", false, 0}, {L"Parts2026-12-25 22-04-31.csv", false, 0},
        {L"Gears 2026-12-25 22-04-31.csv", false, 0},       {L"Parts 2026-12-25 22-04-31 copy.csv", false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<ReportOrder> order = ReportOrderOf(L"Parts", c.name);
        EXPECT_EQ(order.has_value(), c.report) << Utf8(c.name);
        // Reading an empty optional is undefined, so the time and copy are compared only for
        // accepted names; the 0 in the refused rows is never looked at.
        if (order) {
            EXPECT_EQ(order->time, L"2026-12-25 22-04-31") << Utf8(c.name);
            EXPECT_EQ(order->copy, c.copy) << Utf8(c.name);
        }
    }
}

// One row for each way a file can end here. The second has commas and quotes in both paths and in
// the reason, so the fields have to be quoted and their quotes doubled to read back unchanged; the
// third has no seconds.
const std::vector<ListRow> kRows = {
    {L"D:\\Parts\\a.par", L"D:\\Parts\\a.stp", FileEnd::Converted, L"", L"3.2"},
    {L"D:\\Parts\\b, \"the\" part.par", L"D:\\Parts\\b, \"the\" part.stp", FileEnd::Failed,
     L"Cannot open D:\\Parts\\b, \"the\" part.par: Access is denied.", L"0.1"},
    {L"D:\\Parts\\c.par", L"D:\\Parts\\c.stp", FileEnd::NotRun, L"the run was stopped", L""},
};

TEST(SaveRunList, WritesTheLogsFormatUnderANameNoOtherReportHas) {
    test::TempFolder work(L"saved");
    // Nothing in the test creates these two nested folders, so saving has to make both.
    const std::wstring reports = work.path() + L"\\Vortaline Converter\\Reports";
    const SYSTEMTIME at = At(2026, 12, 25, 22, 4, 31);
    const SavedReport first = SaveRunList(reports, L"D:\\Parts\\", at, kRows);
    // The same folder and second again, so the plain name is already taken and the copy number has
    // to come into play.
    const SavedReport second = SaveRunList(reports, L"D:\\Parts\\", at, kRows);
    ASSERT_EQ(first.problem, L"");
    ASSERT_EQ(second.problem, L"");
    EXPECT_EQ(first.path, reports + L"\\Parts 2026-12-25 22-04-31.csv");
    EXPECT_EQ(second.path, reports + L"\\Parts 2026-12-25 22-04-31 (2).csv");

    const std::string bytes = test::ReadFileBytes(first.path);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << bytes;
    // 3 is the length of the byte-order mark just checked; left in, it would become part of the
    // first header field.
    const test::CsvText csv = test::ReadCsv(bytes, 3);
    ASSERT_TRUE(csv.ok()) << csv.problem << "\n" << bytes;
    const std::vector<test::CsvRecord> expected = {
        {"part", "output", "result", "reason", "seconds"},
        {"D:\\Parts\\a.par", "D:\\Parts\\a.stp", "converted", "", "3.2"},
        {"D:\\Parts\\b, \"the\" part.par", "D:\\Parts\\b, \"the\" part.stp", "failed",
         "Cannot open D:\\Parts\\b, \"the\" part.par: Access is denied.", "0.1"},
        {"D:\\Parts\\c.par", "D:\\Parts\\c.stp", "not-run", "the run was stopped", ""},
    };
    EXPECT_EQ(csv.records, expected);
    // The same rows give the same bytes, so nothing in the content depends on the report's own
    // name.
    EXPECT_EQ(test::ReadFileBytes(second.path), bytes);
}

TEST(SaveRunList, SaysWhyInAFewWordsWhenItCannotWrite) {
    test::TempFolder work(L"unsaved");
    // Where the reports' folder would be, a file stands.
    const std::wstring blocked = work.AddFile(L"Reports", FILE_ATTRIBUTE_NORMAL, "not a folder");
    const SavedReport saved = SaveRunList(blocked, L"D:\\Parts\\", At(2026, 12, 25, 22, 4, 31), kRows);
    // A failed save is told by an empty path together with a problem text, and that text must fit
    // on one line.
    EXPECT_EQ(saved.path, L"");
    EXPECT_NE(saved.problem, L"");
    EXPECT_EQ(saved.problem.find(L'\n'), std::wstring::npos) << Utf8(saved.problem);
    // The file in the way must come through untouched, neither replaced by a folder nor written
    // over.
    EXPECT_EQ(test::ReadFileBytes(blocked), "not a folder");
    EXPECT_EQ(SaveRunList(L"", L"D:\\Parts\\", At(2026, 12, 25, 22, 4, 31), kRows).path, L"");
}

TEST(SaveRunList, KeepsTheLatestTwentyReportsOfWhicheverFoldersAndRemovesNothingElse) {
    test::TempFolder reports(L"Reports");
    // Twenty-five older reports of the folder, out of order; two of other folders, one newer than all
    // of those and one older; and files of other forms.
    std::vector<std::wstring> older;
    for (int i = 0; i < 25; ++i) {
        // 7 and 25 share no factor, so the minutes run 0, 7, 14, 21, 3 and so on without
        // repeating. Every fifth report is a copy 2, but as no two share a time, the time alone
        // decides which are latest.
        const int minute = (i * 7) % 25;  // every minute from 0 to 24 once
        older.push_back(ReportName(L"Parts", At(2025, 3, 1, 9, static_cast<WORD>(minute), 0), i % 5 == 0 ? 2 : 1));
    }
    for (const std::wstring& name : older) reports.AddFile(name, FILE_ATTRIBUTE_NORMAL, "old");
    // 09:30 is later than the last of the older ones, 09:24, so this one stays, while the 2024
    // report below is the oldest of all and has to go.
    const std::wstring newerOfAnother = L"Gears 2025-03-01 09-30-00.csv";
    const std::wstring olderOfAnother = L"Pump housing 2024-01-01 00-00-00 (3).csv";
    reports.AddFile(newerOfAnother, FILE_ATTRIBUTE_NORMAL, "other folder");
    reports.AddFile(olderOfAnother, FILE_ATTRIBUTE_NORMAL, "other folder");
    // The dated names here are older than every "Parts" report above, so any of them wrongly taken
    // for a report would be among the first removed.
    const std::vector<std::wstring> others = {
        L"Parts 2024-01-01 00-00-00.txt",     L"Parts notes.csv",
        L"Parts 2024-01-01 00-00-00 (1).csv", L"Parts 2024-1-01 00-00-00.csv",
        L"Parts2024-01-01 00-00-00.csv",      L"Parts 2024-01-01 00-00-00 copy.csv",
        L" 2024-01-01 00-00-00.csv",          L"2024-01-01 00-00-00.csv",
    };
    for (const std::wstring& name : others) reports.AddFile(name, FILE_ATTRIBUTE_NORMAL, "other");
    // The name has a report's exact form and an old date; only its being a folder keeps it.
    reports.AddFolder(L"Parts 2024-01-01 00-00-00.csv");

    const SavedReport saved = SaveRunList(reports.path(), L"D:\\Parts\\", At(2026, 12, 25, 22, 4, 31), kRows);
    ASSERT_EQ(saved.problem, L"");

    // The new one, the other folder's newer one and the eighteen latest of the older ones, by the
    // times in their names.
    std::vector<std::wstring> latest = older;
    // Latest first. The dereference relies on every name in `older` having been built by
    // ReportName with this same stem.
    std::sort(latest.begin(), latest.end(), [](const std::wstring& a, const std::wstring& b) {
        return *ReportOrderOf(L"Parts", a) > *ReportOrderOf(L"Parts", b);
    });
    // 20 less the new report and the newer one of the other folder leaves 18, the minutes 24 down
    // to 7. Eight go: minutes 0 to 6 and the 2024 report.
    latest.resize(kReportsKept - 2);
    std::set<std::wstring> expected(latest.begin(), latest.end());
    expected.insert(L"Parts 2026-12-25 22-04-31.csv");
    expected.insert(newerOfAnother);
    expected.insert(others.begin(), others.end());
    // Comparing the whole set catches a report kept too long as well as a file removed wrongly. It
    // cannot see folders, hence the separate check that follows.
    EXPECT_EQ(FilesIn(reports.path()), expected);
    EXPECT_NE(::GetFileAttributesW((reports.path() + L"\\Parts 2024-01-01 00-00-00.csv").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "a folder of the form was removed";
}

TEST(SaveRunList, SaysWhichOlderReportStaysWhenItCannotBeRemoved) {
    test::TempFolder reports(L"Reports kept");
    // Fills the limit exactly, from 09:10 on; the minute must stay below 60, which holds for 20
    // reports (10 to 29).
    for (int minute = 0; minute < static_cast<int>(kReportsKept); ++minute)
        reports.AddFile(ReportName(L"Parts", At(2025, 3, 1, 9, static_cast<WORD>(10 + minute), 0)),
                        FILE_ATTRIBUTE_NORMAL, "old");
    const std::wstring oldest = ReportName(L"Parts", At(2025, 3, 1, 9, 0, 0));
    // Windows refuses to delete a read-only file, which makes the removal fail. The attribute is
    // cleared after the save so that the file can be deleted again.
    const std::wstring locked = reports.AddFile(oldest, FILE_ATTRIBUTE_READONLY, "old");

    const SavedReport saved = SaveRunList(reports.path(), L"D:\\Parts\\", At(2026, 12, 25, 22, 4, 31), kRows);
    ::SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(saved.problem, L"") << "the list itself was saved";
    EXPECT_NE(saved.path, L"");
    // Only the beginning is compared, up to the colon after the file's name; the reason that
    // follows is left open.
    EXPECT_EQ(saved.cleanup.rfind(L"an older report could not be removed: " + oldest + L": ", 0), 0u)
        << Utf8(saved.cleanup);
    EXPECT_EQ(saved.cleanup.find(L'\n'), std::wstring::npos) << Utf8(saved.cleanup);
    EXPECT_EQ(FilesIn(reports.path()).count(oldest), 1u);
    // With the new list there are 22 reports, two over the limit. The 09:10 one still goes
    // although the 09:00 one cannot, which leaves 21.
    EXPECT_EQ(FilesIn(reports.path()).size(), kReportsKept + 1);
}

}  // namespace
}  // namespace vt
