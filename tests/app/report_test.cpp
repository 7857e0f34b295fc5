// The report's box: every file is named where the box has room, a reason that names its file is
// grouped with the others that say the same, and whatever the names and reasons, the box fits on
// a 1024 x 768 screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/report.h"
#include "common/raii.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::Utf8;

// Builds run outcomes by hand, has ReportText turn them into the report's text, and checks that
// text both as a string and as a real message box. Each row of kRows holds a function that makes
// its outcome and says what the text must then hold; the parameterized test counts names and
// groups in the text and passes it to ShowAsTheWindowDoes to be measured. Two plain tests check
// ReasonOfAnyFile and ShortenedInTheMiddle alone, and the table test also calls the latter to know
// how a long name reads in the box.
std::wstring TwoDigits(int n) { return (n < 10 ? L"0" : L"") + std::to_wstring(n); }

// The search goes on one character after the last hit, so overlapping hits count as well: "aa" is
// found twice in "aaa".
size_t Count(const std::wstring& text, const std::wstring& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A message box's text column on a 1024 x 768 screen at 144 dpi is 410 px wide or more: the box,
// laid out with that width, is to fit on such a screen whatever the screen it is shown on.
constexpr int kNarrowColumn = 410;

// The box's size once shown, and its height with the text in the narrowest column.
struct BoxSize {
    int width = 0;
    int height = 0;
    int heightInNarrowColumn = 0;
};

// A message box with an icon has one Static control for it and one for the text; the type bits of
// the style tell them apart. With no match, the handle behind `param` stays as the caller set it.
BOOL CALLBACK FindTextOfBox(HWND child, LPARAM param) {
    if (test::ClassName(child) == L"Static" && (::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON &&
        !test::WindowText(child).empty()) {
        *reinterpret_cast<HWND*>(param) = child;
        return FALSE;
    }
    return TRUE;
}

// Shows `text` as the window shows its report, and measures the box.
BoxSize ShowAsTheWindowDoes(const std::wstring& text) {
    BoxSize size;
    test::MessageBoxWatcher boxes;
    // MessageBoxW returns only once the box is closed, so the measuring is done in this callback,
    // which has to be in place before that call.
    boxes.onShown = [&](HWND box) {
        RECT r{};
        ::GetWindowRect(box, &r);
        size.width = r.right - r.left;
        size.height = r.bottom - r.top;
        HWND label = nullptr;
        ::EnumChildWindows(box, &FindTextOfBox, reinterpret_cast<LPARAM>(&label));
        if (label == nullptr) return;
        RECT shown{};
        ::GetWindowRect(label, &shown);
        ScreenDc dc(::GetDC(label));
        // The text is measured in the label's own font; a fresh device context has the system
        // font, whose widths and line breaks differ. As the later of the two locals, `font` is
        // destroyed before `dc`.
        const Selection font(dc.get(), reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
        // DT_CALCRECT draws nothing and only sets the rectangle to the size the text needs when
        // wrapped at this width. DT_NOPREFIX keeps an & in a file name an ordinary character.
        RECT narrow{0, 0, kNarrowColumn, 0};
        ::DrawTextW(dc.get(), text.c_str(), -1, &narrow,
                    DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_CALCRECT);
        // Only the text's height is taken to change with the column; the caption, buttons and
        // margins stay. A box 500 px high with a label of 300 px whose text needs 420 px in the
        // narrow column comes to 500 - 300 + 420 = 620.
        size.heightInNarrowColumn = size.height - (shown.bottom - shown.top) + (narrow.bottom - narrow.top);
    };
    ::MessageBoxW(nullptr, text.c_str(), L"Vortaline Converter v1.0", MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(boxes.seen().size(), 1u);
    return size;
}

// ---- The table ----

struct ReportRow {
    const char* name;
    std::function<RunOutcome()> outcome;
    std::wstring folder;  // the run's folder
    size_t groups;        // the reasons the box names, each once
    bool everyName;       // every failed file is named
    std::wstring reason;  // a reason the box gives, as it reads there, once
    ListSaved list{L"Parts 2026-12-25 22-04-31.csv", L""};
    std::vector<std::wstring> listed{};  // the files the run listed besides the failed ones
};

void PrintTo(const ReportRow& row, std::ostream* out) { *out << row.name; }

const wchar_t kParts[] = L"D:\\Parts\\";

// `count` files named `stem`01.par and on, of `listed`, each failed for `reason`(its path).
RunOutcome Failed(int count, int listed, const std::wstring& stem,
                  const std::function<std::wstring(const std::wstring& path)>& reason) {
    RunOutcome outcome;
    outcome.listed = listed;
    for (int i = 1; i <= count; ++i) {
        const std::wstring name = stem + TwoDigits(i) + L".par";
        // The output is the part's path with the last three characters changed:
        // D:\Parts\bracket-01.par gives D:\Parts\bracket-01.igs.
        outcome.failed.push_back({name, reason(kParts + name), kParts + name.substr(0, name.size() - 3) + L"igs"});
    }
    outcome.converted = listed - count;
    return outcome;
}

// The same words for each file, so these reasons group as they stand; those of Denied differ in
// the path and group only once it reads "the file".
std::wstring Locked(const std::wstring&) { return L"Cannot open: the part is locked by another user (0x80030021)"; }
std::wstring Denied(const std::wstring& path) { return L"Cannot open " + path + L": Access is denied. (0x80070005)"; }

const ReportRow kRows[] = {
    {"OneFileOneReason", [] { return Failed(1, 3, L"bracket-", Locked); }, kParts, 1, true,
     L"bracket-01.par: Cannot open: the part is locked by another user (0x80030021)"},
    {"FourFilesOneReason", [] { return Failed(4, 10, L"bracket-", Locked); }, kParts, 1, true,
     L"Cannot open: the part is locked by another user (0x80030021) (4 files):"},
    {"FiveFilesOneReason", [] { return Failed(5, 10, L"bracket-", Locked); }, kParts, 1, true,
     L"Cannot open: the part is locked by another user (0x80030021) (5 files):"},
    {"FortyFilesOneReason", [] { return Failed(40, 40, L"bracket-", Locked); }, kParts, 1, true,
     L"Cannot open: the part is locked by another user (0x80030021) (40 files):"},
    {"FortyReasonsNamingTheirOwnPaths", [] { return Failed(40, 40, L"bracket-", Denied); }, kParts, 1, true,
     L"Cannot open the file: Access is denied. (0x80070005) (40 files):"},
    {"ReasonsThatNameTheFileByNameOnly",
     [] {
         return Failed(6, 6, L"Gear-", [](const std::wstring& path) {
             // The name as the server spells it, in capitals.
             std::wstring name = path.substr(path.rfind(L'\\') + 1);
             for (wchar_t& c : name) c = static_cast<wchar_t>(::towupper(c));
             return L"The document " + name + L" is read-only";
         });
     },
     kParts, 1, true, L"The document is read-only (6 files):"},
    {"ReasonsThatBeginWithTheFilesPath",
     [] {
         return Failed(5, 5, L"bracket-",
                       [](const std::wstring& path) { return path + L" is locked by another user"; });
     },
     kParts, 1, true, L"The file is locked by another user (5 files):"},
    // A case twin's reason names the file it is the twin of, which the box keeps as the run spelt it.
    {"ACaseTwin",
     [] {
         RunOutcome outcome;
         outcome.listed = 2;
         outcome.converted = 1;
         outcome.failed.push_back(
             {L"plain.par", L"not converted: its output would overwrite that of PLAIN.PAR", L"D:\\Parts\\plain.igs"});
         return outcome;
     },
     kParts,
     1,
     true,
     L"plain.par: not converted: its output would overwrite that of PLAIN.PAR",
     ListSaved{L"Parts 2026-12-25 22-04-31.csv", L""},
     {L"PLAIN.PAR", L"plain.par"}},
    {"TwoCaseTwinsOfOneFile",
     [] {
         RunOutcome outcome;
         outcome.listed = 4;
         outcome.converted = 2;
         for (const wchar_t* name : {L"plain.par", L"Plain.par"})
             outcome.failed.push_back(
                 {name, L"not converted: its output would overwrite that of PLAIN.PAR", std::wstring(kParts) + name});
         return outcome;
     },
     kParts,
     1,
     true,
     L"not converted: its output would overwrite that of PLAIN.PAR (2 files):",
     ListSaved{L"Parts 2026-12-25 22-04-31.csv", L""},
     {L"PLAIN.PAR", L"plain.par", L"Plain.par", L"gear.par"}},
    {"TwoReasonsThatDifferOnlyByACode",
     [] {
         RunOutcome outcome = Failed(6, 6, L"bracket-", Denied);
         for (size_t i = 3; i < 6; ++i)
             outcome.failed[i].reason = L"Cannot open " + std::wstring(kParts) + outcome.failed[i].name +
                                        L": Access is denied. (0x80070020)";
         return outcome;
     },
     kParts, 2, true, L"Cannot open the file: Access is denied. (0x80070020) (3 files):"},
    {"LongNames",
     [] {
         return Failed(12, 12,
                       L"housing-bracket-assembly-left-hand-with-bolt-pattern-revision-" + std::wstring(60, L'x'),
                       Locked);
     },
     kParts, 1, true, L"Cannot open: the part is locked by another user (0x80030021) (12 files):"},
    {"AStopWithFiveFilesLeft",
     [] {
         RunOutcome outcome = Failed(5, 6, L"bracket-", [](const std::wstring&) { return L"the run was stopped"; });
         outcome.stopped = true;
         outcome.notRun = 5;
         return outcome;
     },
     kParts, 1, true, L"the run was stopped (5 files):"},
    {"FiveDeviceNames",
     [] {
         RunOutcome outcome;
         outcome.listed = 8;
         for (const wchar_t* name : {L"aux.par", L"com1.par", L"con.par", L"lpt1.par", L"nul.par"})
             outcome.failed.push_back(
                 {name, L"not opened: the name is a device of Windows, so its output would go to the device"});
         return outcome;
     },
     kParts, 1, true, L"not opened: the name is a device of Windows, so its output would go to the device (5 files):"},
    {"SixtyOfThreeThousandOneReason", [] { return Failed(60, 3000, L"housing-bracket-", Denied); }, kParts, 1, false,
     L"Cannot open the file: Access is denied. (0x80070005) (60 files):"},
    {"FortyLongReasonsEachOfItsOwnAndALongNote",
     [] {
         RunOutcome outcome;
         outcome.listed = 40;
         for (int i = 0; i < 40; ++i) {
             const std::wstring name = L"housing-bracket-assembly-left-hand-with-bolt-pattern-revision-" +
                                       std::wstring(40, L'a' + static_cast<wchar_t>(i % 26)) + std::to_wstring(i) +
                                       L".par";
             outcome.failed.push_back({name, L"Cannot open " + std::wstring(180, L'p') + L"\\" + name +
                                                 L": the document is locked by another user of the vault (0x800300" +
                                                 std::to_wstring(10 + i) + L")"});
         }
         outcome.notes.push_back(L"The setting 59 of your CAD session could not be put back as it was: " +
                                 std::wstring(300, L'x'));
         return outcome;
     },
     L"Z:\\" + std::wstring(180, L'p') + L"\\", 0, false, L""},
    {"TheListCouldNotBeSaved", [] { return Failed(3, 3, L"bracket-", Locked); }, kParts, 1, true,
     L"The full list could not be saved: Access is denied.", ListSaved{L"", L"Access is denied"}},
    {"AnOlderReportStays", [] { return Failed(3, 3, L"bracket-", Locked); }, kParts, 1, true,
     L"The reports keep more than the latest 20: an older report could not be removed: Parts 2026-12-24 "
     L"10-00-00.csv: Access is denied.",
     ListSaved{L"Parts 2026-12-25 22-04-31.csv", L"",
               L"an older report could not be removed: Parts 2026-12-24 10-00-00.csv: Access is denied"}},
};

class ReportBox : public testing::TestWithParam<ReportRow> {};

TEST_P(ReportBox, NamesEveryFileItHasRoomForGroupsByReasonAndFitsOnA1024By768Screen) {
    // Run again by the process test at 144 dpi: it says which density it expects.
    wchar_t expected[8] = {};
    int dpi = 96;
    {
        ScreenDc screen(::GetDC(nullptr));
        dpi = ::GetDeviceCaps(screen.get(), LOGPIXELSX);
    }
    if (::GetEnvironmentVariableW(L"VORTALINE_EXPECT_DPI", expected, 8) > 0) {
        ASSERT_EQ(dpi, _wtoi(expected));
    }
    const ReportRow& row = GetParam();
    const RunOutcome outcome = row.outcome();
    const std::wstring text = ReportText(outcome, row.folder, &row.list, row.listed);
    if (::GetEnvironmentVariableW(L"VORTALINE_PRINT_REPORTS", nullptr, 0) > 0)
        std::printf("---- %s\n%s\n", row.name, Utf8(text).c_str());
    const std::string shown = std::string("\n").append(Utf8(text));

    // Every failed file is named, or counted by an "and N more" with N of 2 or more.
    size_t named = 0;
    for (const FailedFile& file : outcome.failed)
        named += text.find(ShortenedInTheMiddle(file.name, 40)) != std::wstring::npos ? 1 : 0;
    size_t counted = 0;
    const std::wregex more(L" and (\\d+) more");
    for (auto m = std::wsregex_iterator(text.begin(), text.end(), more); m != std::wsregex_iterator(); ++m) {
        const size_t n = std::stoul((*m)[1].str());
        EXPECT_GE(n, 2u) << "a name hidden behind \"and 1 more\"" << shown;
        counted += n;
    }
    EXPECT_EQ(named + counted, outcome.failed.size()) << shown;
    if (row.everyName) {
        EXPECT_EQ(named, outcome.failed.size()) << "names hidden where the box had room" << shown;
    } else {
        EXPECT_GT(counted, 0u) << shown;
    }

    // The groups: each reason once, under the count of its files.
    const std::wregex group(L"\\((\\d+) files\\):");
    size_t groups = 0;
    for (auto m = std::wsregex_iterator(text.begin(), text.end(), group); m != std::wsregex_iterator(); ++m) ++groups;
    for (const FailedFile& file : outcome.failed)
        if (text.find(file.name + L": ") != std::wstring::npos) ++groups;
    if (row.groups > 0) {
        EXPECT_EQ(groups, row.groups) << shown;
    }
    if (!row.reason.empty()) {
        EXPECT_EQ(Count(text, row.reason), 1u) << shown;
    }
    // The run's full list: the name it was saved as and the question, or why it was not, in one line.
    if (row.list.problem.empty()) {
        EXPECT_NE(text.find(L"\nThe full list is saved as " + row.list.name + L".\n\n" + kOpenListQuestion),
                  std::wstring::npos)
            << shown;
        EXPECT_TRUE(text.ends_with(kOpenListQuestion)) << shown;
    } else {
        EXPECT_TRUE(text.ends_with(L"\n" + row.reason)) << shown;
        EXPECT_EQ(text.find(kOpenListQuestion), std::wstring::npos) << shown;
    }

    const BoxSize box = ShowAsTheWindowDoes(text);
    EXPECT_LE(box.width, 1024) << "at " << dpi << " dpi" << shown;
    EXPECT_LE(box.height, 768) << "at " << dpi << " dpi" << shown;
    EXPECT_LE(box.heightInNarrowColumn, 768)
        << "at " << dpi << " dpi, in a column of " << kNarrowColumn << " px" << shown;
}

INSTANTIATE_TEST_SUITE_P(Table, ReportBox, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<ReportRow>& info) { return std::string(info.param.name); });

TEST(ReasonOfAnyFile, PutsTheFilesPathAndNameAsideAndNothingElse) {
    struct Case {
        const wchar_t* reason;
        const wchar_t* name;
        const wchar_t* any;
        std::vector<std::wstring> listed{};  // the run's other files
    };
    const std::vector<std::wstring> twins = {L"PLAIN.PAR", L"Gear.par"};
    const Case cases[] = {
        {L"cannot open D:\\Parts\\bracket-07.par", L"bracket-07.par", L"cannot open the file"},
        {L"cannot open d:\\PARTS\\Bracket-07.PAR (0x80004005)", L"bracket-07.par",
         L"cannot open the file (0x80004005)"},
        {L"Cannot save D:\\Parts\\bracket-07.igs: Access is denied.", L"bracket-07.par",
         L"Cannot save the output: Access is denied."},
        {L"bracket-07.par is read-only; bracket-07.par stays", L"bracket-07.par",
         L"The file is read-only; the file stays"},
        {L"Cannot open D:\\Parts\\sub\\gear.par", L"sub\\gear.par", L"Cannot open the file"},
        {L"gear.par: not found", L"sub\\gear.par", L"The file: not found"},
        {L"Cannot open D:\\Parts\\bracket-08.par", L"bracket-07.par", L"Cannot open D:\\Parts\\bracket-08.par"},
        {L"the run was stopped", L"bracket-07.par", L"the run was stopped"},
        // A word before the mention that says what it is, quotes around it, a sentence it begins.
        {L"The document BRACKET-07.PAR is read-only", L"bracket-07.par", L"The document is read-only"},
        {L"Cannot save the file 'D:\\Parts\\bracket-07.igs'.", L"bracket-07.par", L"Cannot save the file."},
        {L"Cannot open \"bracket-07.par\". Bracket-07.par is locked.", L"bracket-07.par",
         L"Cannot open the file. The file is locked."},
        {L"D:\\Parts\\bracket-07.igs exists", L"bracket-07.par", L"The output exists"},
        // Only a whole name is the file's: not one inside a longer name or another folder's path.
        {L"would overwrite that of data.par", L"a.par", L"would overwrite that of data.par"},
        {L"bracket-07.par.bak is in the way", L"bracket-07.par", L"bracket-07.par.bak is in the way"},
        {L"Cannot open E:\\Old\\bracket-07.par", L"bracket-07.par", L"Cannot open E:\\Old\\bracket-07.par"},
        // A case twin: the name in another case is the other file's, in whatever case it stands;
        // the file's own spelling stays its own.
        {L"not converted: its output would overwrite that of PLAIN.PAR", L"plain.par",
         L"not converted: its output would overwrite that of PLAIN.PAR", twins},
        {L"not converted: its output would overwrite that of Plain.Par", L"plain.par",
         L"not converted: its output would overwrite that of Plain.Par", twins},
        {L"Cannot open D:\\Parts\\PLAIN.PAR", L"plain.par", L"Cannot open D:\\Parts\\PLAIN.PAR", twins},
        {L"Cannot open D:\\Parts\\plain.par", L"plain.par", L"Cannot open the file", twins},
        {L"Cannot save D:\\Parts\\PLAIN.igs", L"plain.par", L"Cannot save D:\\Parts\\PLAIN.igs", twins},
        {L"Cannot save D:\\Parts\\plain.igs", L"plain.par", L"Cannot save the output", twins},
        {L"The document PLAIN.PAR is read-only", L"plain.par", L"The document is read-only", {L"Gear.par"}},
        // A subfolder's file and a file of that name in the folder itself.
        {L"gear.par: not found", L"sub\\gear.par", L"gear.par: not found", {L"gear.par"}},
    };
    for (const Case& c : cases) {
        const std::wstring name = c.name;
        const std::wstring output = std::wstring(kParts) + name.substr(0, name.size() - 3) + L"igs";
        std::vector<std::wstring> names = c.listed;
        names.push_back(name);
        const ListedNames listed(names);
        EXPECT_EQ(ReasonOfAnyFile(c.reason, kParts, name, output, &listed), c.any) << Utf8(c.reason);
    }
}

TEST(ShortenedInTheMiddle, KeepsBothEndsOfALongText) {
    struct Case {
        const wchar_t* text;
        size_t most;
        const wchar_t* shortened;
    };
    // The three dots count towards the limit. Of 11 characters with 10 allowed, 7 remain beside
    // the dots, 4 in front and 3 behind, the odd one going to the front; with 15 allowed, 12
    // remain, 6 and 6. A text of exactly the limit is left whole.
    const Case cases[] = {
        {L"gear.par", 40, L"gear.par"},
        {L"abcdefghij", 10, L"abcdefghij"},
        {L"abcdefghijk", 10, L"abcd...ijk"},
        {L"housing-bracket-assembly.par", 15, L"housin...ly.par"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortenedInTheMiddle(c.text, c.most), c.shortened) << c.most;
}

}  // namespace
}  // namespace vt
