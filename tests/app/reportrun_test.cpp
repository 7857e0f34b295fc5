// The window's report after a real run of vortaline.exe against the stand-in: the run's full list
// saved as a CSV report and read back as the console's log is, opened through the shell with the
// prefix's handler of .csv files, and the run's progress on the taskbar button as a stand-in for
// the shell's taskbar class sees it; a taskbar that is missing or fails costs the run nothing.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/layout.h"
#include "app/report.h"
#include "app/reportlist.h"
#include "common/raii.h"
#include "common/text.h"
#include "tests/app/reports_cleanup.h"
#include "tests/convert/standin_client.h"
#include "tests/support/csvreader.h"
#include "tests/support/testsupport.h"
#include "tests/support/tooldriver.h"

namespace vt {
namespace {

using test::JournalEntry;
using test::ToolDriver;
using test::Utf8;

const wchar_t kClasses[] = L"Software\\Classes";
const wchar_t kTaskbarServer[] = L"CLSID\\{56FDF344-FD6D-11d0-958A-006097C9A090}\\InprocServer32";
const wchar_t kCsvProgId[] = L"VortalineTest.CsvFile";

// A value under HKLM\Software\Classes for as long as the object lives: what was there before
// comes back, and keys that were not there go again.
class ClassesValue {
public:
    ClassesValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) : key_(key), name_(name) {
        // The outermost key that is not there yet goes at the end, with all under it.
        for (size_t at = 0; at != std::wstring::npos && created_.empty();) {
            at = key.find(L'\\', at + 1);
            const std::wstring part = key.substr(0, at);
            UniqueRegKey probe;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + L"\\" + part).c_str(), 0, KEY_READ,
                                probe.put()) != ERROR_SUCCESS)
                created_ = part;
        }
        if (created_.empty()) {
            wchar_t before[1024] = {};
            DWORD size = sizeof before;
            if (::RegGetValueW(HKEY_LOCAL_MACHINE, Path().c_str(), name_.empty() ? nullptr : name_.c_str(),
                               RRF_RT_REG_SZ, nullptr, before, &size) == ERROR_SUCCESS)
                previous_ = before;
        }
        Set(value);
    }
    ~ClassesValue() {
        if (!created_.empty()) {
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + L"\\" + created_).c_str());
        } else if (previous_) {
            Set(*previous_);
        } else {
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Path().c_str(), name_.empty() ? nullptr : name_.c_str());
        }
    }
    ClassesValue(const ClassesValue&) = delete;
    ClassesValue& operator=(const ClassesValue&) = delete;

    bool set() const { return set_; }

private:
    std::wstring Path() const { return std::wstring(kClasses) + L"\\" + key_; }
    void Set(const std::wstring& value) {
        set_ = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Path().c_str(), name_.empty() ? nullptr : name_.c_str(), REG_SZ,
                                 value.c_str(),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    std::wstring key_;
    std::wstring name_;
    std::wstring created_;
    std::optional<std::wstring> previous_;
    bool set_ = false;
};

// Which taskbar the tool finds.
enum class Taskbar {
    Journal,  // the stand-in, writing every call
    Failing,  // the stand-in, each of whose calls after HrInit fails
    Missing,  // a class whose server cannot be loaded
};

class ReportRun : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        journal_ = work_.path() + L"\\journal.txt";
        config_ = std::make_unique<test::StandinConfig>(journal_);
        config_->SetDword(L"SlowMs", 150);
        environment_.push_back(std::make_unique<test::ScopedEnvironment>(L"VORTALINE_TEST_TASKBAR_JOURNAL", taskbar_));
        environment_.push_back(std::make_unique<test::ScopedEnvironment>(L"VORTALINE_TEST_OPENED", opened_));
        csvExt_ = std::make_unique<ClassesValue>(L".csv", L"", kCsvProgId);
        csvCommand_ = std::make_unique<ClassesValue>(std::wstring(kCsvProgId) + L"\\shell\\open\\command", L"",
                                                     L"\"" + test::ExeFolder() + L"csvopener.exe\" \"%1\"");
        ASSERT_TRUE(csvExt_->set() && csvCommand_->set());
    }

    void TearDown() override {
        if (tool_ && tool_->running()) {
            ADD_FAILURE() << "the tool still runs at the end";
            ::TerminateProcess(tool_->process().handle(), 1);
        }
        tool_.reset();
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 20000)) << "a stand-in is still running";
        config_.reset();
        // This test's reports, which no other test's folder shares a name with.
        test::RemoveReportsOf(parts_.path());
    }

    void UseTaskbar(Taskbar taskbar) {
        const std::wstring server = taskbar == Taskbar::Missing ? test::ExeFolder() + L"no-such-taskbar.dll"
                                                                : test::ExeFolder() + L"taskbarjournal.dll";
        taskbarServer_.reset();  // what was there before comes back first
        taskbarServer_ = std::make_unique<ClassesValue>(kTaskbarServer, L"", server);
        ASSERT_TRUE(taskbarServer_->set());
        if (taskbar == Taskbar::Failing)
            environment_.push_back(std::make_unique<test::ScopedEnvironment>(L"VORTALINE_TEST_TASKBAR_FAIL", L"1"));
    }

    // The tool, with the parts listed: a.par, b.par, ... up to `count` files.
    ToolDriver* StartTool(int count) {
        for (int i = 0; i < count; ++i)
            parts_.AddFile(std::wstring(1, L'a' + static_cast<wchar_t>(i)) + L".par", FILE_ATTRIBUTE_NORMAL, "part");
        tool_ = std::make_unique<ToolDriver>();
        if (!tool_->ready() || !tool_->PickFolder(parts_.path())) return nullptr;
        return tool_.get();
    }

    std::wstring Stem() const { return ReportStem(parts_.path()); }
    std::wstring Part(const wchar_t* name) const { return parts_.path() + L"\\" + name; }

    // The taskbar's calls of progress, in order, the window named "W" when it is the tool's.
    std::vector<std::string> ProgressCalls() const {
        char hex[32];
        wsprintfA(hex, " %llx ", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(tool_->form())));
        const std::string window = hex;
        std::vector<std::string> calls;
        for (const std::string& line : test::ReadJournalLines(taskbar_)) {
            if (line.rfind("SetProgress", 0) != 0) continue;
            const size_t at = line.find(window);
            calls.push_back(at == std::string::npos ? line
                                                    : line.substr(0, at) + " W " + line.substr(at + window.size()));
        }
        return calls;
    }

    std::string TaskbarListing() const {
        std::string text = "\nthe taskbar's calls:\n";
        for (const std::string& line : test::ReadJournalLines(taskbar_)) text.append("  ").append(line).append("\n");
        return text;
    }

    ComApartment com_;
    test::TempFolder work_{L"reportrun"};
    // The reports are named after the folder: one of this process's own.
    test::TempFolder parts_{L"Report run " + std::to_wstring(::GetCurrentProcessId())};
    std::wstring journal_;
    std::wstring taskbar_ = work_.path() + L"\\taskbar.txt";
    std::wstring opened_ = work_.path() + L"\\opened.txt";
    std::unique_ptr<test::StandinConfig> config_;
    std::vector<std::unique_ptr<test::ScopedEnvironment>> environment_;
    std::unique_ptr<ClassesValue> csvExt_, csvCommand_, taskbarServer_;
    std::unique_ptr<ToolDriver> tool_;
};

bool IsSeconds(const std::string& text) { return std::regex_match(text, std::regex("[0-9]+\\.[0-9]")); }

TEST_F(ReportRun, SavesTheFullListOpensItThroughTheShellAndShowsTheProgressOnTheTaskbar) {
    UseTaskbar(Taskbar::Journal);
    config_->SetNames(L"FailOpen", {L"b.par"});
    ToolDriver* tool = StartTool(5);
    ASSERT_NE(tool, nullptr) << "the tool did not come up with the parts listed";
    tool->Click(cmdConvert);
    // Stopped once the third file is written (the second fails): the files after it are not run.
    ASSERT_TRUE(test::WaitForJournal(journal_, [&](const std::vector<JournalEntry>& journal) {
        return test::KindCount(journal, "write") >= 2;
    })) << test::ReadFileBytes(journal_);
    tool->Click(cmdQuit);

    const std::optional<test::ForeignBox> box = tool->WaitForBox(20000);
    ASSERT_TRUE(box.has_value()) << "no report";
    const std::string listing = std::string("\nthe box says:\n").append(Utf8(box->text));
    EXPECT_TRUE(box->Has(IDYES) && box->Has(IDNO) && !box->Has(IDOK)) << listing;
    // The reason under the file's own name reads as the run gave it, with the file's path.
    EXPECT_NE(box->text.find(L"b.par: Cannot open "), std::wstring::npos) << listing;
    EXPECT_NE(box->text.find(L"this file (FailOpen)."), std::wstring::npos) << listing;
    EXPECT_EQ(box->text.find(L"the file"), std::wstring::npos) << listing;
    const std::wregex saved(L"\nThe full list is saved as (.+)\\.\n\nOpen the full list now\\?$");
    std::wsmatch match;
    ASSERT_TRUE(std::regex_search(box->text, match, saved)) << listing;
    const std::wstring name = match[1].str();
    EXPECT_TRUE(ReportOrderOf(Stem(), name).has_value()) << Utf8(name);
    const std::wstring report = ReportsFolder() + L"\\" + name;

    // Yes: the shell opens the report with the program it gives .csv files; the stopped run's
    // tool then ends.
    ASSERT_TRUE(tool->Press(*box, IDYES));
    ASSERT_TRUE(test::PumpUntil([&] { return !test::ReadFileBytes(opened_).empty(); }, 10000))
        << "the .csv handler was not started";
    EXPECT_TRUE(EqualIgnoringCase(FromUtf8(test::ReadFileBytes(opened_)), report + L"\r\n"))
        << test::ReadFileBytes(opened_) << " is not " << Utf8(report);
    DWORD exitCode = 99;
    EXPECT_TRUE(tool->WaitForExit(10000, &exitCode)) << "the stopped run's tool did not end";
    EXPECT_EQ(exitCode, 0u);

    // The list, read as the console's log is read: every file with its result.
    const std::string bytes = test::ReadFileBytes(report);
    ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "no UTF-8 byte-order mark: " << bytes;
    const test::CsvText csv = test::ReadCsv(bytes, 3);
    ASSERT_TRUE(csv.ok()) << csv.problem << " at byte " << csv.problemAt << "\n" << bytes;
    ASSERT_EQ(csv.records.size(), 6u) << bytes;
    EXPECT_EQ(csv.records[0], (test::CsvRecord{"part", "output", "result", "reason", "seconds"}));
    const wchar_t* names[] = {L"a.par", L"b.par", L"c.par", L"d.par", L"e.par"};
    for (size_t i = 0; i < 5; ++i) {
        const test::CsvRecord& row = csv.records[i + 1];
        ASSERT_EQ(row.size(), 5u) << bytes;
        const std::wstring part = Part(names[i]);
        const std::wstring output = part.substr(0, part.size() - 3) + L"igs";
        EXPECT_EQ(row[0], Utf8(part));
        EXPECT_EQ(row[1], Utf8(output));
        // The fourth may have been under way when the stop came.
        const bool written = !test::ReadFileBytes(output).empty();
        const char* result = i == 1 ? "failed" : written ? "converted" : "not-run";
        if (i != 3) {
            EXPECT_EQ(written, i == 0 || i == 2) << Utf8(output);
        }
        EXPECT_EQ(row[2], result) << bytes;
        if (std::string(result) == "not-run") {
            EXPECT_EQ(row[3], "the run was stopped") << bytes;
            EXPECT_EQ(row[4], "") << bytes;
        } else {
            // The reason as the CAD application gave it, path and all.
            EXPECT_EQ(row[3], i == 1 ? "Cannot open " + Utf8(part) +
                                           ": the stand-in is set to fail this file (FailOpen). (0x80004005)"
                                     : "")
                << bytes;
            EXPECT_TRUE(IsSeconds(row[4])) << bytes;
        }
    }

    // The taskbar: the share of files done, the error state from the failed file on, and no
    // progress once the run has ended.
    const std::vector<std::string> expected = {
        "SetProgressState W normal", "SetProgressValue W 0 5", "SetProgressValue W 1 5",
        "SetProgressState W error",  "SetProgressValue W 2 5", "SetProgressValue W 3 5",
        "SetProgressValue W 4 5",    "SetProgressValue W 5 5", "SetProgressState W none",
    };
    EXPECT_EQ(ProgressCalls(), expected) << TaskbarListing();
    const std::vector<std::string> all = test::ReadJournalLines(taskbar_);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), "HrInit") << TaskbarListing();
}

TEST_F(ReportRun, ABusyCadApplicationPausesTheProgressOnTheTaskbar) {
    UseTaskbar(Taskbar::Journal);
    // Busy from its first call for three seconds, well within the patience.
    config_->SetDword(L"BusyMs", 3000);
    environment_.push_back(std::make_unique<test::ScopedEnvironment>(L"VORTALINE_BUSY_PATIENCE_MS", L"20000"));
    ToolDriver* tool = StartTool(2);
    ASSERT_NE(tool, nullptr);
    tool->Click(cmdConvert);
    // While paused, the taskbar makes the button anew (as when the shell restarts): the window
    // shows it where the run stands.
    ASSERT_TRUE(test::PumpUntil([&] { return ProgressCalls().size() >= 3; }, 10000)) << TaskbarListing();
    DWORD_PTR ignored = 0;
    EXPECT_NE(::SendMessageTimeoutW(tool->form(), ::RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0, SMTO_NORMAL,
                                    5000, &ignored),
              0);
    EXPECT_TRUE(test::PumpUntil([&] { return tool->Text(Label1) == L"Converted 2 files in : "; }, 30000))
        << Utf8(tool->Text(Label1));
    ASSERT_TRUE(test::PumpUntil([&] { return ProgressCalls().size() >= 9; }, 5000)) << TaskbarListing();
    config_->Delete(L"BusyMs");
    EXPECT_TRUE(tool->Boxes().empty()) << "a box came up";
    const std::vector<std::string> expected = {
        "SetProgressState W normal", "SetProgressValue W 0 2", "SetProgressState W paused",
        "SetProgressState W paused", "SetProgressValue W 0 2", "SetProgressState W normal",
        "SetProgressValue W 1 2",    "SetProgressValue W 2 2", "SetProgressState W none",
    };
    EXPECT_EQ(ProgressCalls(), expected) << TaskbarListing();
    EXPECT_EQ(test::ReadJournalLines(taskbar_).front(), "HrInit");
    ::PostMessageW(tool->form(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(tool->WaitForExit(10000));
}

// A taskbar that is not there, or whose every call fails: the run goes on to its report, with no
// other box; Yes opens the full list, and the window then goes on as after OK.
TEST_F(ReportRun, ATaskbarThatIsMissingOrFailsCostsTheRunNothing) {
    config_->SetNames(L"FailOpen", {L"b.par"});
    for (const Taskbar taskbar : {Taskbar::Missing, Taskbar::Failing}) {
        SCOPED_TRACE(taskbar == Taskbar::Missing ? "missing" : "failing");
        UseTaskbar(taskbar);
        ToolDriver* tool = StartTool(3);
        ASSERT_NE(tool, nullptr);
        tool->Click(cmdConvert);
        const std::optional<test::ForeignBox> box = tool->WaitForBox(30000);
        ASSERT_TRUE(box.has_value()) << "no report";
        EXPECT_TRUE(box->text.starts_with(L"1 of 3 files were not converted:")) << Utf8(box->text);
        ASSERT_TRUE(tool->Press(*box, IDYES));
        EXPECT_TRUE(test::PumpUntil([&] { return !test::ReadFileBytes(opened_).empty(); }, 10000))
            << "the .csv handler was not started";
        EXPECT_TRUE(test::PumpUntil([&] { return tool->Boxes().empty(); }, 3000)) << "the report stays up";
        EXPECT_TRUE(tool->RoundTrip());
        EXPECT_TRUE(tool->Boxes().empty()) << "another box came up";
        EXPECT_TRUE(tool->running());
        EXPECT_EQ(tool->Text(Label1), L"Converted 2 of 3 files in : ");
        EXPECT_TRUE(::IsWindowEnabled(tool->control(cmdConvert)));
        if (taskbar == Taskbar::Failing) {
            EXPECT_EQ(ProgressCalls().size(), 7u) << "the calls go on after one has failed" << TaskbarListing();
        } else {
            EXPECT_TRUE(test::ReadJournalLines(taskbar_).empty()) << TaskbarListing();
        }
        ::PostMessageW(tool->form(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(tool->WaitForExit(10000));
        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000));
        tool_.reset();
        ::DeleteFileW(taskbar_.c_str());
        ::DeleteFileW(opened_.c_str());
        for (const wchar_t* name : {L"a", L"c"}) ::DeleteFileW((Part(name) + L".igs").c_str());
    }
}

}  // namespace
}  // namespace vt
