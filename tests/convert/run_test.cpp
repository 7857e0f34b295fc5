// The conversion run seen through a fake view, without a window: what it tells its view, in which
// order, and what it writes into the state it is given.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "common/raii.h"
#include "convert/convertfiles.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::Utf8;

// Records what the run shows, as lines such as "file 0 gear.par".
class FakeView final : public RunView {
public:
    std::vector<std::string> events;
    RunOutcome outcome;
    std::wstring report;

    void RunStarted() override { events.push_back("started"); }
    void FileStarted(std::int32_t index, const std::wstring& name) override {
        events.push_back("file " + std::to_string(index) + " " + Utf8(name));
    }
    void RunEnded(const RunOutcome& ended) override {
        events.push_back("ended");
        outcome = ended;
    }
    void ShowReport(const std::wstring& text) override {
        events.push_back("report");
        report = text;
    }
};

// The state fields a run writes, owned here as the window owns them.
struct Fields {
    Microsoft::WRL::ComPtr<IDispatch> CadApp;
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;
    std::wstring SourcePath;
    std::wstring TargetPath;
    std::int16_t FileIndex = -1;
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};
};

class Run : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        journal_ = work_.path() + L"\\journal.txt";
        config_ = std::make_unique<test::StandinConfig>(journal_);
    }
    void TearDown() override {
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_)) << "a stand-in is still running";
        config_.reset();
    }

    RunInput Input(std::vector<std::wstring> names, const wchar_t* ext = L"stp") {
        for (const std::wstring& name : names) parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
        return RunInput{parts_.path() + L"\\", std::move(names), ext};
    }

    ComApartment com_;
    test::TempFolder work_{L"run"};
    test::TempFolder parts_{L"parts"};
    std::wstring journal_;
    std::unique_ptr<test::StandinConfig> config_;
};

TEST_F(Run, TellsItsViewEachFileInOrderThenTheEndAndNoReportWhenAllWereWritten) {
    const RunInput input = Input({L"gear.par", L"bolt.par", L"nut.par"});
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    EXPECT_EQ(view.events,
              (std::vector<std::string>{"started", "file 0 gear.par", "file 1 bolt.par", "file 2 nut.par", "ended"}));
    EXPECT_EQ(view.outcome.converted, 3);
    EXPECT_EQ(view.outcome.listed, 3);
    EXPECT_TRUE(view.outcome.failed.empty());
    EXPECT_EQ(view.outcome.StatusText(), L"Converted 3 files in : ");
    // The state it was given holds the last file's paths, one past the last index, and no references.
    EXPECT_EQ(fields.SourcePath, input.folder + L"nut.par");
    EXPECT_EQ(fields.TargetPath, input.folder + L"nut.stp");
    EXPECT_EQ(fields.FileIndex, 3);
    EXPECT_EQ(fields.CadApp, nullptr);
    EXPECT_EQ(fields.CadDoc, nullptr);
    EXPECT_NE(test::ReadFileBytes(input.folder + L"bolt.stp").find("format=stp"), std::string::npos);
}

TEST_F(Run, ReportsAfterTheEndAndNamesTwentyFiveFailuresThenCountsTheRest) {
    // An application that refuses to start fails every file, without a call per file.
    config_->SetDword(L"RefuseStart", 1);
    std::vector<std::wstring> names;
    for (int i = 1; i <= 30; ++i) names.push_back(L"part" + std::to_wstring(i) + L".par");
    const RunInput input = Input(names);
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    ASSERT_GE(view.events.size(), 2u);
    EXPECT_EQ(view.events[view.events.size() - 2], "ended");
    EXPECT_EQ(view.events.back(), "report") << "the report comes once the run has ended";
    EXPECT_EQ(view.outcome.StatusText(), L"Converted 0 of 30 files in : ");
    EXPECT_TRUE(view.outcome.neverReached);
    EXPECT_EQ(view.outcome.failed.size(), 30u);
    EXPECT_NE(view.report.find(L"could not be reached"), std::wstring::npos) << Utf8(view.report);
    EXPECT_NE(view.report.find(L"30 of 30 files were not converted"), std::wstring::npos) << Utf8(view.report);
    EXPECT_NE(view.report.find(L"\npart25.par: "), std::wstring::npos) << "the 25th is named";
    EXPECT_EQ(view.report.find(L"\npart26.par: "), std::wstring::npos) << "the 26th is only counted";
    EXPECT_NE(view.report.find(L"... and 5 more."), std::wstring::npos) << Utf8(view.report);
}

TEST_F(Run, TakesNoMoreNamesThanItsSixteenBitCounterReaches) {
    config_->SetDword(L"RefuseStart", 1);
    // Names only: the application is never reached, so no file is opened.
    RunInput input{parts_.path() + L"\\", std::vector<std::wstring>(kMaxListedFiles + 1, L"x.par"), L"igs"};
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    EXPECT_EQ(view.outcome.listed, kMaxListedFiles);
    EXPECT_EQ(view.events.size(), static_cast<size_t>(kMaxListedFiles) + 3) << "started, each file, ended, report";
    EXPECT_EQ(view.events[static_cast<size_t>(kMaxListedFiles)], "file 32766 x.par");
    EXPECT_EQ(fields.FileIndex, 32767) << "one past the last file, at the top of 16 bits";
}

TEST(RunOutcome, StatusAndReportSayHowManyOfHowManyWereConverted) {
    struct Case {
        const char* what;
        RunOutcome outcome;
        const wchar_t* status;
        const wchar_t* report;
    };
    const Case cases[] = {
        {"all written", {2, 2, {}, false, L""}, L"Converted 2 files in : ", L""},
        {"one failed",
         {1, 2, {{L"b.par", L"Cannot open"}}, false, L""},
         L"Converted 1 of 2 files in : ",
         L"1 of 2 files were not converted:\n\nb.par: Cannot open"},
        {"never reached",
         {0, 1, {{L"a.par", L"not installed"}}, true, L"not installed"},
         L"Converted 0 of 1 files in : ",
         L"The CAD application could not be reached, so no file was converted.\n\nnot installed\n\n"
         L"1 of 1 files were not converted:\n\na.par: not installed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.StatusText(), c.status) << c.what;
        EXPECT_EQ(c.outcome.ReportText(), c.report) << c.what;
    }
}

}  // namespace
}  // namespace vt
