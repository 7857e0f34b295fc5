// The conversion run seen through a fake view, without a window: what it tells its view, in which
// order, and what it writes into the state it is given.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/report.h"
#include "common/raii.h"
#include "common/text.h"
#include "convert/convertfiles.h"
#include "convert/instanceprocess.h"
#include "convert/instancerecord.h"
#include "tests/convert/heldprocess.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::Utf8;
using namespace test::protocol;

// Records what the run shows, as lines such as "file 0 gear.par".
class FakeView final : public RunView {
public:
    std::vector<std::string> events;
    RunOutcome outcome;
    // Stays empty unless ShowReport is called, which lets a test tell a run that had nothing to
    // report from one that had.
    std::wstring report;

    void RunStarted() override { events.push_back("started"); }
    void FileStarted(std::int32_t index, const std::wstring& name) override {
        events.push_back("file " + std::to_string(index) + " " + Utf8(name));
    }
    void RunEnded(const RunOutcome& ended) override {
        events.push_back("ended");
        outcome = ended;
    }
    void ShowReport(const RunOutcome& shown) override {
        events.push_back("report");
        report = ReportText(shown);
    }
};

// A view that does something of its own when file `index` starts.
class ActingView final : public RunView {
public:
    ActingView(std::int32_t index, std::function<void()> act) : index_(index), act_(std::move(act)) {}
    FakeView seen;

    void RunStarted() override { seen.RunStarted(); }
    void FileStarted(std::int32_t index, const std::wstring& name) override {
        // Recorded before the action runs, so the event is in the list even when the action
        // throws.
        seen.FileStarted(index, name);
        if (index == index_) act_();
    }
    void FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) override {
        ends.push_back({index, how, reason});
    }
    void RunEnded(const RunOutcome& ended) override { seen.RunEnded(ended); }
    void ShowReport(const RunOutcome& shown) override { seen.ShowReport(shown); }

    struct End {
        std::int32_t index;
        FileEnd how;
        std::wstring reason;
    };
    std::vector<End> ends;

private:
    std::int32_t index_;
    std::function<void()> act_;
};

// The state fields a run writes, owned here as the window owns them.
struct Fields {
    Microsoft::WRL::ComPtr<IDispatch> CadApp;
    Microsoft::WRL::ComPtr<IDispatch> CadDoc;
    std::wstring SourcePath;
    std::wstring TargetPath;
    std::int16_t FileIndex = -1;
    // Refers to the fields above instead of holding copies: the tests hand this to ConvertFiles
    // and then read the results from the fields. A copied Fields would therefore still point into
    // the one it was copied from.
    RunState state{CadApp, CadDoc, SourcePath, TargetPath, FileIndex};
};

class Run : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        journal_ = work_.path() + L"\\journal.txt";
        config_.reset();  // its key goes before the next one is made
        config_ = std::make_unique<test::StandinConfig>(journal_);
    }
    void TearDown() override {
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_)) << "a stand-in is still running";
        // However the run ended, it let its instance go, and the record of it with it.
        const std::wstring record = InstanceRecordFolder() + L"\\" + InstanceRecordName(StampOfThisProcess());
        EXPECT_EQ(::GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES) << "the run left its record";
        config_.reset();
    }

    RunInput Input(std::vector<std::wstring> names, const wchar_t* ext = L"stp") {
        // The files are made while names still holds them; the next statement moves the list into
        // the result. The folder ends in a backslash because tests and expectations put a file
        // name straight after it.
        for (const std::wstring& name : names) parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
        return RunInput{parts_.path() + L"\\", std::move(names), {ext}};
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

    // The whole list is compared, so it also shows that no report came: ShowReport would have
    // added a sixth event.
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

TEST_F(Run, ReportsAfterTheEndAndGivesAReasonSharedByThirtyFilesOnce) {
    // An application that refuses to start fails every file, without a call per file.
    config_->SetDword(L"RefuseStart", 1);
    std::vector<std::wstring> names;
    for (int i = 1; i <= 30; ++i) names.push_back(L"part" + std::to_wstring(i) + L".par");
    const RunInput input = Input(names);
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    // Guards the index below: size() is unsigned, and with fewer than two events the subtraction
    // would wrap round to a huge number.
    ASSERT_GE(view.events.size(), 2u);
    EXPECT_EQ(view.events[view.events.size() - 2], "ended");
    EXPECT_EQ(view.events.back(), "report") << "the report comes once the run has ended";
    EXPECT_EQ(view.outcome.StatusText(), L"Converted 0 of 30 files in : ");
    EXPECT_TRUE(view.outcome.neverReached);
    EXPECT_EQ(view.outcome.failed.size(), 30u);
    const std::wstring& report = view.report;
    EXPECT_NE(report.find(L"could not be reached"), std::wstring::npos) << Utf8(report);
    EXPECT_NE(report.find(L"30 of 30 files were not converted"), std::wstring::npos) << Utf8(report);
    // The reason once, then the files it holds: all thirty names fit the box, so none is hidden.
    const std::wstring reason = view.outcome.failed.front().reason;
    EXPECT_NE(report.find(reason), std::wstring::npos) << Utf8(report);
    // The first and the last place where the reason is found are the same exactly when it occurs
    // once; the check before this one has ruled out that it is missing.
    EXPECT_EQ(report.find(reason), report.rfind(reason)) << "the reason is given once: " << Utf8(report);
    EXPECT_NE(report.find(L"(30 files):\n    part1.par, part2.par, part3.par"), std::wstring::npos) << Utf8(report);
    for (const std::wstring& name : names) EXPECT_NE(report.find(name), std::wstring::npos) << Utf8(name);
    EXPECT_EQ(report.find(L"more"), std::wstring::npos) << Utf8(report);
}

TEST_F(Run, TakesNoMoreNamesThanItsSixteenBitCounterReaches) {
    config_->SetDword(L"RefuseStart", 1);
    // Names only: the application is never reached, so no file is opened.
    RunInput input{parts_.path() + L"\\", std::vector<std::wstring>(kMaxListedFiles + 1, L"x.par"), {L"igs"}};
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    // The list handed in is one name longer than the limit. The extra name is not counted as
    // listed, and it gets no event of its own either, as the next check shows.
    EXPECT_EQ(view.outcome.listed, kMaxListedFiles);
    EXPECT_EQ(view.events.size(), static_cast<size_t>(kMaxListedFiles) + 3) << "started, each file, ended, report";
    // Event 0 is "started", so event n belongs to file n - 1: event 32767 is file 32766, the last
    // one that is taken.
    EXPECT_EQ(view.events[static_cast<size_t>(kMaxListedFiles)], "file 32766 x.par");
    EXPECT_EQ(fields.FileIndex, 32767) << "one past the last file, at the top of 16 bits";
}

// The files the stand-in was asked to open, by name, in order.
std::vector<std::string> Opened(const std::vector<test::JournalEntry>& journal) {
    std::vector<std::string> opened;
    for (const test::JournalEntry& entry : journal)
        if (entry.kind == "call" && Call::From(entry).member() == Member{Docs, Open}) {
            // Keeps what follows the last backslash. When there is none, find_last_of gives npos,
            // npos + 1 wraps to 0, and the whole text is kept. The test above compares object and
            // DISPID together, since Close on Doc has the same number as Open on Docs.
            const std::string path = entry.field("path");
            opened.push_back(path.substr(path.find_last_of('\\') + 1));
        }
    return opened;
}

TEST_F(Run, AStopOpensNoFurtherFileLetsTheApplicationGoAndReportsTheRestHonestly) {
    struct Case {
        const char* what;
        DWORD slowMs;     // each call of the stand-in takes this long
        DWORD stopAfter;  // the stop comes this long after file 1 starts
    };
    // Before file 1's first call, and in the middle of it.
    const Case cases[] = {{"before the call", 0, 0}, {"during a slow call", 600, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_->SetDword(L"SlowMs", c.slowMs);
        const RunInput input = Input({L"a.par", L"b.par", L"c.par", L"d.par"});
        Fields fields;
        RunControl control;
        // Declared outside the view's action because it has to outlive the callback that starts
        // it. It captures control by reference, so control is declared first and the thread is
        // joined before the two go out of scope.
        std::thread stopper;
        ActingView view(1, [&] {
            // With no delay the stop is requested from inside the callback, so it is set before
            // file 1's first call can be made.
            if (c.stopAfter == 0) {
                control.RequestStop();
                return;
            }
            // The delay has to pass on another thread. Sleeping in the callback would hold up the
            // run itself, and the stop would again come before the call instead of during it. With
            // 200 ms against calls of 600 ms it lands in the file's first call.
            stopper = std::thread([&] {
                ::Sleep(c.stopAfter);  // a moment inside the stand-in's slow call
                control.RequestStop();
            });
        });
        ConvertFiles(input, fields.state, view, control);
        // In the case without a delay no thread was started, and joining it would throw. In the
        // other case a thread that is still joinable when it is destroyed would end the whole test
        // program.
        if (stopper.joinable()) stopper.join();

        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
        const std::vector<std::string> opened = Opened(journal);
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.front(), "a.par");
        // One open or two are both right: a stop before the first call leaves b.par unopened,
        // while a call that is already under way may still complete and be recorded.
        EXPECT_LE(opened.size(), 2u) << "no file after the one under way is opened";
        EXPECT_TRUE(test::ReadFileBytes(input.folder + L"b.stp").empty()) << "the file under way is not written";
        const std::vector<Call> calls = CallsOf(journal);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), (Call{App, Quit, Method, {}, {}})) << "the started instance is shut down";
        EXPECT_EQ(journal.back().field("live"), "0");

        const RunOutcome& outcome = view.seen.outcome;
        EXPECT_TRUE(outcome.stopped);
        EXPECT_EQ(outcome.converted, 1);
        EXPECT_EQ(outcome.StatusText(), L"Converted 1 of 4 files in : ");
        // One file was converted out of four. The other three are b.par, which was under way, and
        // c.par and d.par, which had not started; the run gives them the same reason, so the
        // report groups them under one heading.
        ASSERT_EQ(outcome.failed.size(), 3u);
        for (const FailedFile& failed : outcome.failed) EXPECT_EQ(failed.reason, L"the run was stopped");
        EXPECT_NE(view.seen.report.find(L"The run was stopped"), std::wstring::npos) << Utf8(view.seen.report);
        EXPECT_NE(view.seen.report.find(L"3 of 4 files were not converted"), std::wstring::npos);
        EXPECT_NE(view.seen.report.find(L"\nthe run was stopped (3 files):\n    b.par, c.par, d.par"),
                  std::wstring::npos)
            << Utf8(view.seen.report);
        EXPECT_EQ(fields.CadApp, nullptr);
        EXPECT_EQ(fields.CadDoc, nullptr);
        config_->SetDword(L"SlowMs", 0);
    }
}

// Records how each file's turn ended, as lines such as "end 2 failed".
class EndingView final : public RunView {
public:
    // Indexes count from 0, so a stopAt of -1 matches no file and the view then requests no stop.
    explicit EndingView(RunControl& control, std::int32_t stopAt) : control_(control), stopAt_(stopAt) {}
    std::vector<std::string> ends;
    std::vector<std::wstring> reasons;

    void RunStarted() override {}
    void FileStarted(std::int32_t index, const std::wstring&) override {
        // Requested while the file's start is being announced, before any of its work, so the file
        // itself ends as not run along with those after it.
        if (index == stopAt_) control_.RequestStop();
    }
    void FileEnded(std::int32_t index, FileEnd how, const std::wstring& reason) override {
        // The last word is what remains when no other value matches; here that stands for NotRun.
        const char* word = how == FileEnd::Converted ? "converted"
                           : how == FileEnd::Failed  ? "failed"
                           : how == FileEnd::Skipped ? "skipped"
                                                     : "not-run";
        ends.push_back("end " + std::to_string(index) + " " + word);
        reasons.push_back(reason);
    }
    void RunEnded(const RunOutcome&) override {}
    void ShowReport(const RunOutcome&) override {}

private:
    RunControl& control_;
    std::int32_t stopAt_;
};

TEST_F(Run, TellsHowEachFileEndedOnceInOrderThoseNeverReachedIncluded) {
    // Names may lead through subfolders: a device is known by the last part of its path.
    parts_.AddFolder(L"sub");
    parts_.AddFile(L"sub\\gear.par", FILE_ATTRIBUTE_NORMAL, "part");
    config_->SetNames(L"FailOpen", {L"bad.par"});
    RunInput input = Input({L"bad.par", L"x.par", L"y.par"});
    // Input made the three plain files; the list is now replaced by five names. sub\gear.par was
    // made above, and sub\nul.par is not made at all, since its last part names a device and the
    // run has to refuse it by name.
    input.names = {L"sub\\gear.par", L"sub\\nul.par", L"bad.par", L"x.par", L"y.par"};
    Fields fields;
    RunControl control;
    // With the stop at index 3 the five files cover four endings: gear.par is converted, nul.par
    // and bad.par fail, x.par is announced and then not run, and y.par is not reached. Both of the
    // last two still get an ending and a reason.
    EndingView view(control, 3);
    ConvertFiles(input, fields.state, view, control);
    config_->Delete(L"FailOpen");

    EXPECT_EQ(view.ends, (std::vector<std::string>{"end 0 converted", "end 1 failed", "end 2 failed", "end 3 not-run",
                                                   "end 4 not-run"}));
    ASSERT_EQ(view.reasons.size(), 5u);
    EXPECT_EQ(view.reasons[0], L"");
    EXPECT_NE(view.reasons[1].find(L"device"), std::wstring::npos) << Utf8(view.reasons[1]);
    EXPECT_FALSE(view.reasons[2].empty());
    EXPECT_EQ(view.reasons[3], L"the run was stopped");
    EXPECT_EQ(view.reasons[4], L"the run was stopped");
    EXPECT_FALSE(test::ReadFileBytes(input.folder + L"sub\\gear.stp").empty()) << "written beside its part";
}

TEST_F(Run, GivesABusyApplicationUpAfterTwoCallsThatItTurnedAwayForTheWholePatience) {
    // Far longer than the patience given to the run below, so a run that waited for the
    // application to become free would clearly break the time limit checked at the end.
    config_->SetDword(L"BusyMs", 30000);
    const RunInput input = Input({L"a.par", L"b.par", L"c.par"});
    Fields fields;
    RunControl control(400);  // the patience, in ms
    FakeView view;
    const ULONGLONG start = ::GetTickCount64();
    ConvertFiles(input, fields.state, view, control);
    const ULONGLONG took = ::GetTickCount64() - start;

    // Two calls of 0.4 s each, then nothing more is waited for: far from the 30 s of busy.
    EXPECT_LT(took, 15000u) << "the run waited out the busy application";
    // Giving a busy application up is not a stop by the user: the files fail with a reason of
    // their own and the outcome must not say that the run was stopped.
    EXPECT_FALSE(view.outcome.stopped);
    EXPECT_EQ(view.outcome.converted, 0);
    ASSERT_EQ(view.outcome.failed.size(), 3u);
    // The two settings were the two calls: no file was tried after them.
    for (const FailedFile& failed : view.outcome.failed) {
        EXPECT_NE(failed.reason.find(L"stayed busy"), std::wstring::npos) << Utf8(failed.reason);
        EXPECT_NE(failed.reason.find(L"not tried"), std::wstring::npos) << Utf8(failed.reason);
    }
    EXPECT_EQ(view.events.back(), "report");
    EXPECT_EQ(fields.CadApp, nullptr);
    // The application may stay busy for its full 30 s before it can end, so the wait is given 60
    // s.
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 60000));
    // Documents is the member that leads to the object which opens files, so a run that did not
    // call it did not try a file.
    for (const Call& call : CallsOf(test::ReadJournal(journal_)))
        EXPECT_NE(call.member(), (Member{App, Documents})) << "a file was tried after the application was given up";
}

TEST_F(Run, AStopEndsTheWaitForABusyApplicationAtOnce) {
    config_->SetDword(L"BusyMs", 30000);
    const RunInput input = Input({L"a.par", L"b.par"});
    Fields fields;
    RunControl control;  // the full patience: only the stop can end the wait early
    FakeView view;
    std::thread stopper([&] {
        ::Sleep(500);
        control.RequestStop();
    });
    const ULONGLONG start = ::GetTickCount64();
    ConvertFiles(input, fields.state, view, control);
    const ULONGLONG took = ::GetTickCount64() - start;
    // The thread uses control by reference, so it has to finish before control goes out of scope;
    // it is joined before the first expectation.
    stopper.join();

    EXPECT_LT(took, 15000u) << "the run waited for the busy application after the stop";
    EXPECT_TRUE(view.outcome.stopped);
    // The application was still busy when the stop came, so neither file was converted and both
    // are listed as failed.
    EXPECT_EQ(view.outcome.converted, 0);
    EXPECT_EQ(view.outcome.failed.size(), 2u);
    EXPECT_EQ(fields.CadApp, nullptr);
}

TEST_F(Run, AnExceptionFromTheViewLetsTheApplicationGoAndReachesTheCaller) {
    const RunInput input = Input({L"a.par", L"b.par", L"c.par"});
    Fields fields;
    // Thrown from FileStarted of the second file, in the middle of the run and after the event was
    // recorded. The first file has been converted by then.
    ActingView view(1, [] { throw std::bad_alloc(); });
    const RunOutcome outcome = ConvertFiles(input, fields.state, view);
    // The exception comes back inside the outcome and is not thrown by ConvertFiles. It has to be
    // present before the next line, because rethrowing an empty exception_ptr is undefined.
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), std::bad_alloc);
    // The files that the exception kept the run from end as not run, with what ended it.
    ASSERT_EQ(view.ends.size(), 3u);
    EXPECT_EQ(view.ends[0].how, FileEnd::Converted);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(view.ends[i].index, static_cast<std::int32_t>(i));
        EXPECT_EQ(view.ends[i].how, FileEnd::NotRun);
        EXPECT_NE(view.ends[i].reason.find(L"the run ended early"), std::wstring::npos) << Utf8(view.ends[i].reason);
    }
    EXPECT_EQ(outcome.converted, 1);
    EXPECT_EQ(outcome.notRun, 2);
    EXPECT_EQ(fields.CadApp, nullptr);
    EXPECT_EQ(fields.CadDoc, nullptr);

    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
    // b.par was announced but not opened, because the exception left the callback before the
    // file's work began.
    EXPECT_EQ(Opened(journal), std::vector<std::string>{"a.par"});
    const std::vector<Call> calls = CallsOf(journal);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), (Call{App, Quit, Method, {}, {}})) << "the started instance is shut down";
    EXPECT_EQ(journal.back().field("live"), "0");
}

// Sets the last-write time of `path` to `minutes` from now.
void SetWriteTime(const std::wstring& path, int minutes) {
    // Setting a file's times needs only FILE_WRITE_ATTRIBUTES, not access to its data, and with
    // write sharing allowed the open does not fail because of another handle that writes to the
    // file.
    UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // An ASSERT in a helper returns from the helper alone: the test that called it is marked as
    // failed but goes on.
    ASSERT_TRUE(file) << Utf8(path);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER at{{now.dwLowDateTime, now.dwHighDateTime}};
    // File times count in units of 100 ns, so ten minutes are 10 * 60 * 10000000 = 6000000000,
    // which needs the 64-bit type. For minus ten the cast to unsigned wraps, and the addition
    // wraps back to the time ten minutes earlier.
    at.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(minutes) * 60 * 10000000);
    const FILETIME time{at.LowPart, at.HighPart};
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

TEST_F(Run, SkipsTheFilesWhoseOutputIsUpToDateAndCallsNothingWhenAllAre) {
    RunInput input = Input({L"new.par", L"old.par", L"stale.par"});
    input.skipUpToDate = true;
    // new.par's output is newer than it; stale.par's is older; old.par has none.
    SetWriteTime(parts_.AddFile(L"new.stp", FILE_ATTRIBUTE_NORMAL, "output"), 10);
    // Ten minutes either way is far more than the time between making the files, so the comparison
    // of part and output does not hang on how fast the test runs.
    SetWriteTime(parts_.AddFile(L"stale.stp", FILE_ATTRIBUTE_NORMAL, "output"), -10);
    {
        // The first run has a scope of its own, so that the second one starts with a new control
        // and a new view.
        RunControl control;
        EndingView view(control, -1);
        const RunOutcome outcome = ConvertFiles(input, view, control);
        EXPECT_EQ(view.ends, (std::vector<std::string>{"end 0 skipped", "end 1 converted", "end 2 converted"}));
        EXPECT_EQ(outcome.skipped, 1);
        EXPECT_EQ(outcome.converted, 2);
        EXPECT_TRUE(outcome.failed.empty());
        EXPECT_EQ(test::ReadFileBytes(input.folder + L"new.stp"), "output") << "a skipped output is left as it was";
    }
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    // Kept as the number to compare with after the second run: the journal is not cleared in
    // between, so a further start would raise it.
    const size_t started = test::StartedStandins(test::ReadJournal(journal_)).size();
    EXPECT_EQ(started, 1u);

    // Now every output is up to date: the application is not even started.
    SetWriteTime(input.folder + L"old.stp", 10);
    // Both outputs were written by the first run just now. Moving their times ahead makes them
    // newer than their parts beyond doubt, as new.stp already is.
    SetWriteTime(input.folder + L"stale.stp", 10);
    RunControl control;
    FakeView view;
    const RunOutcome outcome = ConvertFiles(input, view, control);
    EXPECT_EQ(outcome.skipped, 3);
    EXPECT_EQ(outcome.converted, 0);
    EXPECT_FALSE(outcome.neverReached);
    // Skipped files are not announced through FileStarted, so the list holds just the two ends of
    // the run. Skipping causes no report either, and not having started the application does not
    // count as failing to reach it.
    EXPECT_EQ(view.events, (std::vector<std::string>{"started", "ended"}));
    EXPECT_EQ(test::StartedStandins(test::ReadJournal(journal_)).size(), started) << "the application was called";
}

TEST_F(Run, AnApplicationThatWouldNotShutDownIsANoteOfTheRun) {
    config_->SetDword(L"FailQuit", 1);
    const RunInput input = Input({L"gear.par"});
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);
    config_->Delete(L"FailQuit");

    // The file itself was converted; the report comes because of the note alone, without a failed
    // file.
    EXPECT_EQ(view.outcome.converted, 1);
    EXPECT_EQ(view.events.back(), "report") << "a note is reported";
    EXPECT_NE(view.report.find(L"did not shut down"), std::wstring::npos) << Utf8(view.report);
    EXPECT_EQ(fields.CadApp, nullptr);
    // The stand-in goes on running, as a real one would: it is shut down here.
    Microsoft::WRL::ComPtr<IDispatch> standin = test::AttachToStandin();
    ASSERT_TRUE(standin);
    EXPECT_TRUE(SUCCEEDED(test::CallMember(standin.Get(), Quit, DISPATCH_METHOD)));
}

TEST_F(Run, OpensNoDeviceAndOverwritesNoOutputOfANameThatDiffersOnlyInCase) {
    struct Case {
        std::wstring name;
        bool converted;
        const wchar_t* reason;  // a part of it
    };
    // The order of the rows is the order of the run. Plain.par comes before plain.par and gear.par
    // before GEAR.par, and the first of two names that differ only in case is the one that is
    // converted.
    const Case cases[] = {
        {L"gear.par", true, L""},
        {L"nul.par", false, L"device"},
        {L"AUX.par", false, L"device"},
        {L"con.PAR", false, L"device"},
        {L"COM1.par", false, L"device"},
        {L"lpt9.par", false, L"device"},
        {L"Plain.par", true, L""},
        {L"plain.par", false, L"would overwrite that of Plain.par"},
        {L"GEAR.par", false, L"would overwrite that of gear.par"},
        {L"com10.par", true, L""},  // no device: the ports end at 9
        {L"nul-part.par", true, L""},
    };
    // Only the files that can be made from here: a device name reaches the device, and a name
    // that differs in case only finds the other file.
    for (const wchar_t* name : {L"gear.par", L"Plain.par", L"com10.par", L"nul-part.par"})
        parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
    // Built by hand because Input would try to make a file for every name, the device names
    // included. Four of the nine or more rows have a part on disk; for the rest the run has to
    // decide by the name.
    RunInput input{parts_.path() + L"\\", {}, {L"igs"}};
    for (const Case& c : cases) input.names.push_back(c.name);
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    EXPECT_EQ(view.outcome.converted, 4);
    for (const Case& c : cases) {
        // Compares names exactly, case included, so that Plain.par and plain.par are looked up as
        // two files. A name found among the failed must be one that the table says is not
        // converted, and the other way round.
        const auto failed = std::find_if(view.outcome.failed.begin(), view.outcome.failed.end(),
                                         [&](const FailedFile& f) { return f.name == c.name; });
        EXPECT_EQ(failed == view.outcome.failed.end(), c.converted) << Utf8(c.name);
        if (failed != view.outcome.failed.end()) {
            EXPECT_NE(failed->reason.find(c.reason), std::wstring::npos)
                << Utf8(c.name) << ": " << Utf8(failed->reason);
        }
    }
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    EXPECT_EQ(Opened(test::ReadJournal(journal_)),
              (std::vector<std::string>{"gear.par", "Plain.par", "com10.par", "nul-part.par"}))
        << "only the files that are converted are opened";
    // The output holds the name of the part it was made from, and the search minds the case: had
    // plain.par been written over it, "Plain.par" would not be found.
    EXPECT_NE(test::ReadFileBytes(input.folder + L"Plain.igs").find("Plain.par"), std::string::npos)
        << "the first name's output is left as it was written";
}

// The user's own instance of the application, running before the run attaches to it; ended at
// the end of the test, through Quit, unless it has ended already.
class UsersInstance {
public:
    // Members are set up in the order of their declaration, so the event exists before the process
    // starts. It is a manual-reset event, initially not set.
    UsersInstance()
        : ready_(::CreateEventW(nullptr, TRUE, FALSE, L"VortalineStandinReady")),
          process_(test::StandinExe(), L"/run") {
        const HANDLE waits[] = {ready_.get(), process_.handle()};
        // The ready event is the first handle, so WAIT_OBJECT_0 means that it was set. If the
        // process ends first the result is WAIT_OBJECT_0 + 1, and after 20 s it is WAIT_TIMEOUT;
        // both leave up_ false, as does a process that did not start.
        up_ = process_.started() && ::WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    }
    ~UsersInstance() {
        // A wait of 0 ms only looks at the state. Some tests end the instance, or have it shut
        // down by the run, and then there is nothing left to quit.
        if (::WaitForSingleObject(process_.handle(), 0) == WAIT_OBJECT_0) return;
        Microsoft::WRL::ComPtr<IDispatch> app;
        CLSID clsid{};
        Microsoft::WRL::ComPtr<IUnknown> running;
        // Finds the instance through COM's table of running objects, by the class of its ProgID.
        // When a step fails no Quit is sent, and the destructor goes on to the bounded wait.
        if (SUCCEEDED(::CLSIDFromProgID(L"SolidEdge.Application", &clsid)) &&
            SUCCEEDED(::GetActiveObject(clsid, nullptr, running.GetAddressOf())) && SUCCEEDED(running.As(&app))) {
            DISPPARAMS none{};
            app->Invoke(Quit, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
        }
        // The references are released before the wait, so that the test holds nothing of the
        // instance while it waits for the process to go.
        app.Reset();
        running.Reset();
        process_.WaitForExit(20000);
    }
    bool up() const { return up_; }
    // A process handle becomes signalled when the process ends, so a wait of 0 ms that times out
    // means that it still runs.
    bool running() const { return ::WaitForSingleObject(process_.handle(), 0) == WAIT_TIMEOUT; }
    HANDLE handle() const { return process_.handle(); }

private:
    UniqueHandle ready_;
    test::ToolProcess process_;
    bool up_ = false;
};

// Whether the user's instance still runs.
using UsersInstanceProbe = std::function<bool()>;

TEST_F(Run, KeepsToTheRulesOfTheUsersSessionWhenItsSettingsOrItsServerFail) {
    struct Case {
        const char* what;
        bool attached;  // the user's own instance runs before the run
        std::vector<std::pair<const wchar_t*, DWORD>> dwords;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> strings;
        bool refuseAfterStart;   // no instance can be started once the run is under way
        std::int32_t converted;  // of a.par, b.par, c.par, d.par
        size_t starts;           // servers started, the user's included
        size_t quits;            // servers shut down
        std::vector<std::pair<const wchar_t*, const wchar_t*>> failed;  // name, a part of its reason
        std::vector<std::string> settings;  // the calls on the settings, in order: "59 get", "18 put 0"
        const wchar_t* note;                // a part of the report's note; empty for none
        std::int32_t restartEvery = 0;      // the run's restartEvery
    };
    const Case cases[] = {
        {"a setting of the user's session cannot be read",
         true,
         {{L"FailSettingRead", 59}},
         {},
         false,
         4,
         1,
         1,
         {},
         {"59 get", "18 get", "18 put 0", "18 put 1"},
         L""},
        {"a setting of the user's session cannot be put back",
         true,
         {{L"FailSettingRestore", 18}},
         {},
         false,
         4,
         1,
         1,
         {},
         {"59 get", "18 get", "59 put 0", "18 put 0", "59 put 1", "18 put refused"},
         L"setting 18"},
        {"lost during a write", false, {}, {{L"DieAtWrite", L"b.par"}}, false, 4, 2, 1, {}, {}, L""},
        {"the user's session lost", true, {}, {{L"DieAtOpen", L"b.par"}}, false, 4, 2, 1, {}, {}, L""},
        {"lost, and no new one can be started",
         false,
         {},
         {{L"DieAtOpen", L"b.par"}},
         true,
         1,
         2,  // the second one starts, and refuses
         0,
         {{L"b.par", L"was lost"},
          {L"c.par", L"could not be started again"},
          {L"d.par", L"could not be started again"}},
         {},
         L""},
        {"lost at every file",
         false,
         {{L"DieTimes", 100}},
         {{L"DieAtOpen", L"*"}},
         false,
         0,
         6,
         0,
         {{L"a.par", L"lost twice on this file"},
          {L"b.par", L"lost twice on this file"},
          {L"c.par", L"lost twice on this file"},
          {L"d.par", L"lost on 3 files in a row (a.par, b.par, c.par), and the run gave it up"}},
         {},
         L""},
        {"restarted after two files, and no new one can be started",
         false,
         {},
         {},
         true,
         2,
         2,  // the second one starts, and refuses
         1,
         {{L"c.par", L"was shut down after 2 files and could not be started again"},
          {L"d.par", L"was shut down after 2 files and could not be started again"}},
         {},
         L"",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_.reset();  // its key goes before the next one is made
        config_ = std::make_unique<test::StandinConfig>(journal_);
        for (const auto& [name, value] : c.dwords) config_->SetDword(name, value);
        std::unique_ptr<UsersInstance> users;
        if (c.attached) {
            users = std::make_unique<UsersInstance>();
            ASSERT_TRUE(users->up()) << "the user's instance did not come up";
        }
        for (const auto& [name, value] : c.strings) config_->SetString(name, value);
        RunInput input = Input({L"a.par", L"b.par", L"c.par", L"d.par"});
        input.restartEvery = c.restartEvery;
        Fields fields;
        ActingView view(0, [&] {
            if (c.refuseAfterStart) config_->SetDword(L"RefuseStart", 1);
        });
        ConvertFiles(input, fields.state, view);
        config_->SetDword(L"RefuseStart", 0);

        const RunOutcome& outcome = view.seen.outcome;
        EXPECT_EQ(outcome.converted, c.converted) << Utf8(view.seen.report);
        ASSERT_EQ(outcome.failed.size(), c.failed.size()) << Utf8(view.seen.report);
        for (size_t i = 0; i < c.failed.size(); ++i) {
            EXPECT_EQ(outcome.failed[i].name, c.failed[i].first);
            EXPECT_NE(outcome.failed[i].reason.find(c.failed[i].second), std::wstring::npos)
                << Utf8(outcome.failed[i].reason);
        }
        // The settings are put back once the run has ended: only the report can tell of them.
        if (*c.note == L'\0') {
            EXPECT_EQ(view.seen.report.find(L"could not be put back"), std::wstring::npos) << Utf8(view.seen.report);
        } else {
            EXPECT_NE(view.seen.report.find(L"could not be put back"), std::wstring::npos) << Utf8(view.seen.report);
            EXPECT_NE(view.seen.report.find(c.note), std::wstring::npos) << Utf8(view.seen.report);
        }
        for (char name : std::string("abcd")) {
            const std::wstring output = input.folder + static_cast<wchar_t>(name) + L".stp";
            const bool written = std::none_of(c.failed.begin(), c.failed.end(), [&](const auto& f) {
                return f.first == std::wstring(1, static_cast<wchar_t>(name)) + L".par";
            });
            EXPECT_EQ(!test::ReadFileBytes(output).empty(), written) << name;
            ::DeleteFileW(output.c_str());
        }
        users.reset();  // the user's instance, if it still runs, is ended only now
        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
        size_t starts = 0, quits = 0;
        std::vector<std::string> settings;
        for (const test::JournalEntry& entry : journal) {
            starts += entry.kind == "start";
            quits += entry.kind == "quit";
            if (entry.kind != "call") continue;
            const Call call = Call::From(entry);
            if (call.dispid != Setting59 && call.dispid != Setting18) continue;
            const std::string put = entry.field("hr") == Hr(S_OK) ? entry.field("value") : "refused";
            settings.push_back(std::to_string(call.dispid) + (call.flags == PropertyGet ? " get" : " put " + put));
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(quits, c.quits);
        if (!c.settings.empty()) {
            EXPECT_EQ(settings, c.settings);
        }
        EXPECT_EQ(fields.CadApp, nullptr);
    }
}

TEST_F(Run, GivesTheApplicationUpOnlyWhenThreeFilesInARowHaveLostIt) {
    struct Case {
        const char* what;
        std::int32_t files;              // p01.par, p02.par, ...
        std::vector<std::wstring> die;   // every server dies at the open of each of these
        std::vector<std::wstring> fail;  // the open of each of these fails
        std::int32_t converted;
        std::vector<std::pair<std::wstring, const wchar_t*>> failed;  // name, a part of its reason
        size_t starts;
        size_t quits;
        bool attached = false;  // the user's own instance runs before the run, and is the first one lost
    };
    const wchar_t* const twice = L"the CAD application was lost twice on this file";
    const wchar_t* const givenUp =
        L"not tried: the CAD application was lost on 3 files in a row (p02.par, p03.par, p04.par), and the run "
        L"gave it up";
    const Case cases[] = {
        {"two crashing files far apart in 20",
         20,
         {L"p03.par", L"p15.par"},
         {},
         18,
         {{L"p03.par", twice}, {L"p15.par", twice}},
         5,
         1},
        {"three crashing files in a row",
         6,
         {L"p02.par", L"p03.par", L"p04.par"},
         {},
         1,
         {{L"p02.par", twice}, {L"p03.par", twice}, {L"p04.par", twice}, {L"p05.par", givenUp}, {L"p06.par", givenUp}},
         6,
         0},
        {"a crashing file, a failed open that reached the application, then two more crashing files",
         6,
         {L"p01.par", L"p03.par", L"p04.par"},
         {L"p02.par"},
         2,
         {{L"p01.par", twice}, {L"p02.par", L"FailOpen"}, {L"p03.par", twice}, {L"p04.par", twice}},
         7,
         1},
        // The user's session is lost at p01.par's open: that loss begins the row as any other does.
        {"the user's own session lost first, then two more crashing files",
         4,
         {L"p01.par", L"p02.par", L"p03.par"},
         {},
         0,
         {{L"p01.par", twice},
          {L"p02.par", twice},
          {L"p03.par", twice},
          {L"p04.par",
           L"not tried: the CAD application was lost on 3 files in a row (p01.par, p02.par, p03.par), and the run "
           L"gave it up"}},
         6,  // the user's own start among them
         0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_.reset();
        config_ = std::make_unique<test::StandinConfig>(journal_);
        config_->SetNames(L"DieAtOpen", c.die);
        config_->SetNames(L"FailOpen", c.fail);
        std::unique_ptr<UsersInstance> users;
        if (c.attached) {
            users = std::make_unique<UsersInstance>();
            ASSERT_TRUE(users->up()) << "the user's instance did not come up";
        }
        std::vector<std::wstring> names;
        for (std::int32_t i = 1; i <= c.files; ++i)
            names.push_back((i < 10 ? L"p0" : L"p") + std::to_wstring(i) + L".par");
        const RunInput input = Input(names);
        Fields fields;
        FakeView view;
        ConvertFiles(input, fields.state, view);

        EXPECT_EQ(view.outcome.converted, c.converted) << Utf8(view.report);
        ASSERT_EQ(view.outcome.failed.size(), c.failed.size()) << Utf8(view.report);
        for (size_t i = 0; i < c.failed.size(); ++i) {
            EXPECT_EQ(view.outcome.failed[i].name, c.failed[i].first);
            EXPECT_NE(view.outcome.failed[i].reason.find(c.failed[i].second), std::wstring::npos)
                << Utf8(view.outcome.failed[i].reason);
        }
        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        size_t starts = 0, quits = 0;
        for (const test::JournalEntry& entry : test::ReadJournal(journal_)) {
            starts += entry.kind == "start";
            quits += entry.kind == "quit";
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(quits, c.quits);
        for (const std::wstring& name : names) ::DeleteFileW(TargetPathFor(input.folder + name, L"stp").c_str());
    }
}

// A folder of files with names that Windows forbids, made before the test by CTest.
std::wstring OddNames(const wchar_t* folder) {
    wchar_t fixtures[MAX_PATH] = {};
    // Gives an empty text when the variable is not set; the test checks for that and says how it
    // must be run.
    if (::GetEnvironmentVariableW(L"VORTALINE_FIXTURES", fixtures, MAX_PATH) == 0) return std::wstring();
    return std::wstring(fixtures) + L"\\odd-names\\" + folder + L"\\";
}

TEST_F(Run, ConvertsOrReportsEveryNameThatWindowsForbids) {
    const std::wstring folder = OddNames(L"pipe");
    ASSERT_FALSE(folder.empty()) << "VORTALINE_FIXTURES is not set: run this test through ctest";
    ASSERT_NE(::GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << "no fixture: run it through ctest";
    const RunInput input{folder, {L"pipe|name.par", L"plain.par"}, {L"stl"}};
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);

    // Each name is either written or reported, never lost; the plain one is written.
    EXPECT_EQ(view.outcome.converted + static_cast<std::int32_t>(view.outcome.failed.size()), 2);
    EXPECT_NE(test::ReadFileBytes(folder + L"plain.stl").find("plain.par"), std::string::npos);
    // A failed entry is accepted only for the name with the pipe, so plain.par has to be converted
    // whatever happens to the other.
    for (const FailedFile& failed : view.outcome.failed) {
        EXPECT_EQ(failed.name, L"pipe|name.par");
        EXPECT_FALSE(failed.reason.empty());
        EXPECT_NE(view.report.find(L"pipe|name.par"), std::wstring::npos) << Utf8(view.report);
    }
    ::DeleteFileW((folder + L"plain.stl").c_str());
}

TEST_F(Run, ConvertsOrReportsEachFileOfAFolderLongerThanMaxPath) {
    std::wstring folder = parts_.path();
    // CreateDirectoryW makes one level at a time, so the path grows level by level until it has at
    // least 300 characters, beyond the 260 of MAX_PATH. The length at each step goes into the
    // name.
    while (folder.size() < 300) {
        folder += L"\\long-folder-name-of-a-deep-project-tree-" + std::to_wstring(folder.size());
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << Utf8(folder);
    }
    for (const wchar_t* name : {L"a.par", L"b.par"}) {
        const std::wstring path = folder + L"\\" + name;
        // Opened without sharing, so the handle has to be closed before the run can open the part;
        // that happens at the end of each turn of this loop.
        UniqueFile file(
            ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file) << Utf8(path);
    }
    const RunInput input{folder + L"\\", {L"a.par", L"b.par"}, {L"stp"}};
    Fields fields;
    FakeView view;
    ConvertFiles(input, fields.state, view);
    // Each file is written, or reported with the application's reason: none is lost.
    EXPECT_EQ(view.outcome.converted + static_cast<std::int32_t>(view.outcome.failed.size()), 2);
    for (const FailedFile& failed : view.outcome.failed) EXPECT_FALSE(failed.reason.empty()) << Utf8(failed.name);
    // Whether the application can handle such paths is left open, so the outputs are looked for
    // only when both files are said to be converted.
    if (view.outcome.converted == 2) {
        EXPECT_FALSE(test::ReadFileBytes(input.folder + L"a.stp").empty());
        EXPECT_FALSE(test::ReadFileBytes(input.folder + L"b.stp").empty());
    }
}

// How long a file may take in the tests of the time limit.
constexpr ULONGLONG kTestLimitMs = 2000;

TEST_F(Run, EndsAStartedInstanceWhoseFileRunsPastTheLimitAndGoesOnWithANewOne) {
    struct Case {
        const char* what;
        std::vector<std::wstring> hang;  // HangPumpingAtOpen: each server hangs, as in a prompt, at these
        std::vector<std::wstring> names;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> failed;  // name, its whole reason
        std::int32_t notRun;                                            // of the failed, those not run
        size_t starts;
        size_t quits;
    };
    // The "2 s" in both texts is kTestLimitMs in seconds. The reasons are compared whole, so a
    // change of that constant needs a change here.
    const wchar_t kEnded[] = L"did not finish within 2 s; the CAD application was ended";
    const wchar_t kGivenUp[] =
        L"not tried: 3 files in a row did not finish within 2 s, so the run gave the CAD application up";
    // A hung instance is replaced by a new one, so one hang makes two starts and two hangs three.
    // In the second row b.par is converted between the two hangs, so they do not count as a row.
    // In the third row the run gives up after three: no fourth start, no instance left to quit,
    // and d.par and e.par not run.
    const Case cases[] = {
        {"one file", {L"b.par"}, {L"a.par", L"b.par", L"c.par"}, {{L"b.par", kEnded}}, 0, 2, 1},
        {"two files apart",
         {L"a.par", L"c.par"},
         {L"a.par", L"b.par", L"c.par", L"d.par"},
         {{L"a.par", kEnded}, {L"c.par", kEnded}},
         0,
         3,
         1},
        {"three files in a row",
         {L"a.par", L"b.par", L"c.par"},
         {L"a.par", L"b.par", L"c.par", L"d.par", L"e.par"},
         {{L"a.par", kEnded}, {L"b.par", kEnded}, {L"c.par", kEnded}, {L"d.par", kGivenUp}, {L"e.par", kGivenUp}},
         2,
         3,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_->SetNames(L"HangPumpingAtOpen", c.hang);
        const RunInput input = Input(c.names);
        Fields fields;
        RunControl control;
        control.SetFileTimeLimitMs(kTestLimitMs);
        FakeView view;
        const ULONGLONG start = ::GetTickCount64();
        const RunOutcome outcome = ConvertFiles(input, fields.state, view, control);
        const ULONGLONG took = ::GetTickCount64() - start;
        config_->Delete(L"HangPumpingAtOpen");

        // Each hung file is given its limit, and its instance a moment to close: far from a wait of 5 s for its
        // process to be ended.
        EXPECT_LT(took, c.hang.size() * (kTestLimitMs + 4000) + 4000) << "the run waited for the hung calls";
        ASSERT_EQ(outcome.failed.size(), c.failed.size()) << Utf8(view.report);
        for (size_t i = 0; i < c.failed.size(); ++i) {
            EXPECT_EQ(outcome.failed[i].name, c.failed[i].first);
            EXPECT_EQ(outcome.failed[i].reason, c.failed[i].second);
        }
        EXPECT_EQ(outcome.notRun, c.notRun);
        // For the first row, three names less one failure make two converted files. Files that
        // were not run are among the failed, so they are subtracted as well.
        EXPECT_EQ(outcome.converted, static_cast<std::int32_t>(c.names.size() - c.failed.size()));
        EXPECT_FALSE(outcome.neverReached);
        EXPECT_EQ(view.events.back(), "report");
        // The names have a single letter before the extension, so the first character is enough to
        // build the output's name.
        for (const FailedFile& failed : outcome.failed)
            EXPECT_TRUE(test::ReadFileBytes(input.folder + failed.name.substr(0, 1) + L".stp").empty())
                << Utf8(failed.name);
        EXPECT_EQ(fields.CadApp, nullptr);

        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
        // The whole journal, printed with a failed expectation, so that the order of events can be
        // seen without running the test again.
        const std::string listing = "\n" + test::ReadFileBytes(journal_);
        // Each hung instance was told to close, and closed: none was ended by force or let go.
        EXPECT_EQ(test::KindCount(journal, "prompt"), c.hang.size()) << listing;
        EXPECT_EQ(test::KindCount(journal, "prompt-closed"), test::KindCount(journal, "prompt")) << listing;
        EXPECT_EQ(test::KindCount(journal, "hang-end"), 0u) << listing;
        EXPECT_EQ(test::KindCount(journal, "start"), c.starts) << listing;
        EXPECT_EQ(test::KindCount(journal, "quit"), c.quits) << listing;
        // The second case opens d.par rightly and has a notRun of 0. In the third, where notRun is
        // 2, finding d.par here is a failure.
        for (const std::string& name : Opened(journal))
            EXPECT_TRUE(name != "d.par" || c.notRun == 0) << "a file was opened after the application was given up";
        for (const std::wstring& name : c.names) ::DeleteFileW((input.folder + name.substr(0, 1) + L".stp").c_str());
    }
}

// A view that records how each output ended, as "a.par stp converted", and the reasons.
class OutputView final : public RunView {
public:
    // Keeps a reference to the input, which therefore has to outlive the view. The callback may be
    // left out, so it is tested before it is called.
    OutputView(const RunInput& input, std::function<void(std::int32_t)> started = {})
        : input_(input), started_(std::move(started)) {}
    std::vector<std::string> outputs;
    std::vector<std::wstring> reasons;
    std::vector<std::string> files;  // each file's end as a whole
    RunOutcome outcome;

    void RunStarted() override {}
    void FileStarted(std::int32_t index, const std::wstring&) override {
        if (started_) started_(index);
    }
    void OutputEnded(std::int32_t index, std::size_t output, const std::wstring& path, FileEnd how,
                     const std::wstring& reason) override {
        // The path that the run reports has to be the one OutputPathOf gives for the same file and
        // format, so that callers can work out an output's place without waiting for the run.
        EXPECT_EQ(path, OutputPathOf(input_, static_cast<size_t>(index), output));
        outputs.push_back(Utf8(input_.names[static_cast<size_t>(index)]) + " " + Utf8(input_.targetExts[output]) + " " +
                          Word(how));
        reasons.push_back(reason);
    }
    void FileEnded(std::int32_t index, FileEnd how, const std::wstring&) override {
        files.push_back(Utf8(input_.names[static_cast<size_t>(index)]) + " " + Word(how));
    }
    void RunEnded(const RunOutcome& ended) override { outcome = ended; }
    void ShowReport(const RunOutcome&) override {}

private:
    static std::string Word(FileEnd how) {
        return how == FileEnd::Converted ? "converted"
               : how == FileEnd::Failed  ? "failed"
               : how == FileEnd::Skipped ? "skipped"
                                         : "not-run";
    }
    const RunInput& input_;
    std::function<void(std::int32_t)> started_;
};

// A write counts only when its own try wrote the file: a try cut short by the server's death
// leaves half an output, and the try after it, on a new instance, reports success but writes
// nothing. The half output must not pass for the converted one; it fails, and goes. The stand-in's
// faults at random are set so that the first try's save dies halfway and the second's writes
// nothing.
TEST_F(Run, AWriteCountsOnlyWhenItsOwnTryWroteTheFile) {
    config_->SetDword(L"FaultSeed", 1);
    config_->SetDword(L"FaultPercent", 100);
    config_->SetNames(L"FaultKinds", {L"die-in-write", L"write-nothing"});
    const RunInput input = Input({L"b.par"});
    Fields fields;
    FakeView view;
    const RunOutcome outcome = ConvertFiles(input, fields.state, view);
    config_->Delete(L"FaultSeed");
    const std::string listing = "\n" + test::ReadFileBytes(journal_);
    const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
    ASSERT_EQ(test::KindCount(journal, "write-part"), 1u) << listing;
    ASSERT_EQ(test::KindCount(journal, "write-nothing"), 1u) << listing;
    EXPECT_EQ(outcome.converted, 0) << listing;
    ASSERT_EQ(outcome.failed.size(), 1u) << listing;
    EXPECT_EQ(::GetFileAttributesW((input.folder + L"b.stp").c_str()), INVALID_FILE_ATTRIBUTES)
        << "the half output stays: " << test::ReadFileBytes(input.folder + L"b.stp");
}

TEST_F(Run, OpensEachFileOnceForAllItsFormatsAndEndsEachOutputOnItsOwn) {
    struct Case {
        const char* what;
        std::vector<std::wstring> names;
        std::vector<std::wstring> exts;
        std::vector<std::pair<const wchar_t*, std::vector<std::wstring>>> lists;  // stand-in switches
        std::vector<std::pair<const wchar_t*, const wchar_t*>> strings;
        std::vector<std::pair<const wchar_t*, DWORD>> dwords;
        std::vector<std::wstring> upToDate;  // outputs, relative to the part folder, newer than their parts
        bool intoOutputFolder;               // the outputs go under out\ instead of beside the parts
        std::vector<std::wstring> blockers;  // files of out\ that stand where a folder must be made
        DWORD stopAfterMs;                   // the stop comes this long after file 0 starts; 0 for none
        ULONGLONG limitMs;                   // the time limit per output; 0 for the default
        std::vector<std::string> outputs;    // each output's end, in order
        // Outputs are numbered file by file, then format by format. With three formats, place 4 is
        // 1 * 3 + 1: the second file in the second format, b.igs in the first case.
        std::vector<std::pair<size_t, const wchar_t*>> reasons;  // output's place, a part of its reason
        // As the rows below have it, one failed output makes its file failed, and a stop that
        // leaves outputs undone makes it not run. A file with some outputs written and the others
        // skipped is converted, and one whose outputs are all skipped is skipped.
        std::vector<std::string> files;                          // each file's end as a whole
        std::vector<std::string> opened;                         // the opens, in order
        // Writes that were begun and either returned or ended with the server's death. Where the
        // server is lost in a.par's first write, that one and the six that follow make 7. A write
        // that hangs is not in the number: the last case has 1 for a.par and 3 for b.par.
        size_t saves;
        size_t closes;
    };
    // In the stop case a save takes 3000 ms and the stop comes 1500 ms after the first file
    // starts, so it falls inside the first save. That save completes and the file is closed, which
    // gives one save and one close; the other five outputs are not run.
    const Case cases[] = {
        {"three formats, one save failing",
         {L"a.par", L"b.par"},
         {L"stp", L"igs", L"stl"},
         {{L"FailWriteTarget", {L"b.igs"}}},
         {},
         {},
         {},
         false,
         {},
         0,
         0,
         {"a.par stp converted", "a.par igs converted", "a.par stl converted", "b.par stp converted",
          "b.par igs failed", "b.par stl converted"},
         {{4, L"FailWriteTarget"}},
         {"a.par converted", "b.par failed"},
         {"a.par", "b.par"},
         6,
         2},
        {"outputs up to date are skipped, and a file whose outputs all are is not opened",
         {L"a.par", L"b.par"},
         {L"stp", L"igs", L"stl"},
         {},
         {},
         {},
         {L"a.igs", L"b.stp", L"b.igs", L"b.stl"},
         false,
         {},
         0,
         0,
         {"a.par stp converted", "a.par igs skipped", "a.par stl converted", "b.par stp skipped", "b.par igs skipped",
          "b.par stl skipped"},
         {},
         {"a.par converted", "b.par skipped"},
         {"a.par"},
         2,
         1},
        {"into an output folder, subfolders made, one that cannot be made",
         {L"a.par", L"sub\\deeper\\b.par", L"blocked\\c.par", L"sub\\d.par"},
         {L"stp", L"stl"},
         {},
         {},
         {},
         {},
         true,
         {L"blocked"},
         0,
         0,
         {"a.par stp converted", "a.par stl converted", "sub\\deeper\\b.par stp converted",
          "sub\\deeper\\b.par stl converted", "blocked\\c.par stp failed", "blocked\\c.par stl failed",
          "sub\\d.par stp converted", "sub\\d.par stl converted"},
         {{4, L"its folder cannot be made, as a file stands there: "}, {5, L"blocked"}},
         {"a.par converted", "sub\\deeper\\b.par converted", "blocked\\c.par failed", "sub\\d.par converted"},
         {"a.par", "b.par", "d.par"},
         6,
         3},
        {"into an output folder, outputs that differ only in case",
         {L"A\\gear.par", L"a\\GEAR.par"},
         {L"stp", L"igs"},
         {},
         {},
         {},
         {},
         true,
         {},
         0,
         0,
         {"A\\gear.par stp converted", "A\\gear.par igs converted", "a\\GEAR.par stp failed", "a\\GEAR.par igs failed"},
         {{2, L"would overwrite that of A\\gear.par"}, {3, L"would overwrite that of A\\gear.par"}},
         {"A\\gear.par converted", "a\\GEAR.par failed"},
         {"gear.par"},
         2,
         1},
        {"a stop waits for the save in flight: the rest of the file's outputs are not run",
         {L"a.par", L"b.par"},
         {L"stp", L"igs", L"stl"},
         {},
         {},
         {{L"SaveMs", 3000}},
         {},
         false,
         {},
         1500,
         0,
         {"a.par stp converted", "a.par igs not-run", "a.par stl not-run", "b.par stp not-run", "b.par igs not-run",
          "b.par stl not-run"},
         {{1, L"the run was stopped"}, {3, L"the run was stopped"}},
         {"a.par not-run", "b.par not-run"},
         {"a.par"},
         1,
         1},
        {"a server lost in a write: the file is opened again, and every output written",
         {L"a.par", L"b.par"},
         {L"stp", L"igs", L"stl"},
         {},
         {{L"DieInWrite", L"a.par"}},
         {},
         {},
         false,
         {},
         0,
         0,
         {"a.par stp converted", "a.par igs converted", "a.par stl converted", "b.par stp converted",
          "b.par igs converted", "b.par stl converted"},
         {},
         {"a.par converted", "b.par converted"},
         {"a.par", "a.par", "b.par"},
         7,
         2},
        {"an open past the time limit fails each of the file's outputs for it",
         {L"a.par", L"b.par"},
         {L"stp", L"igs"},
         {{L"HangPumpingAtOpen", {L"a.par"}}},
         {},
         {},
         {},
         false,
         {},
         0,
         kTestLimitMs,
         {"a.par stp failed", "a.par igs failed", "b.par stp converted", "b.par igs converted"},
         {{0, L"did not finish within 2 s; the CAD application was ended"},
          {1, L"did not finish within 2 s; the CAD application was ended"}},
         {"a.par failed", "b.par converted"},
         {"b.par"},
         2,
         1},
        {"a save past the time limit fails its output, and the file's outputs after it with it",
         {L"a.par", L"b.par"},
         {L"stp", L"igs", L"stl"},
         {{L"HangPumpingAtWrite", {L"a.igs"}}},
         {},
         {},
         {},
         false,
         {},
         0,
         kTestLimitMs,
         {"a.par stp converted", "a.par igs failed", "a.par stl failed", "b.par stp converted", "b.par igs converted",
          "b.par stl converted"},
         {{1, L"did not finish within 2 s; the CAD application was ended"},
          {2, L"not written: the CAD application was ended while it wrote a.igs: did not finish within 2 s"}},
         {"a.par failed", "b.par converted"},
         {"a.par", "b.par"},
         4,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_.reset();  // its key goes before the next one is made
        config_ = std::make_unique<test::StandinConfig>(journal_);
        for (const auto& [name, list] : c.lists) config_->SetNames(name, list);
        for (const auto& [name, value] : c.strings) config_->SetString(name, value);
        for (const auto& [name, value] : c.dwords) config_->SetDword(name, value);
        // Made anew for each case, so that an output of an earlier case cannot pass for one of
        // this case or be taken for up to date.
        test::TempFolder parts{L"formats"};
        test::TempFolder out{L"formats-out"};
        RunInput input{parts.path() + L"\\", c.names, c.exts};
        for (const std::wstring& name : c.names) {
            // Makes the parent folders from the top down: sub\deeper\b.par asks for sub and then
            // for sub\deeper. Later names may ask for a folder that is already there, as sub\d.par
            // does.
            for (size_t slash = name.find(L'\\'); slash != std::wstring::npos; slash = name.find(L'\\', slash + 1))
                parts.AddFolder(name.substr(0, slash));
            parts.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
        }
        for (const std::wstring& output : c.upToDate)
            SetWriteTime(parts.AddFile(output, FILE_ATTRIBUTE_NORMAL, "output"), 10);
        if (c.intoOutputFolder) input.outputFolder = out.path() + L"\\";
        // A plain file that has the name of the folder the run needs, so that making the folder
        // fails.
        for (const std::wstring& blocker : c.blockers) out.AddFile(blocker, FILE_ATTRIBUTE_NORMAL, "in the way");
        input.skipUpToDate = !c.upToDate.empty();
        RunControl control;
        // Zero leaves the control's own limit in place, so only the two hanging cases run with the
        // short one.
        if (c.limitMs != 0) control.SetFileTimeLimitMs(c.limitMs);
        std::thread stopper;
        OutputView view(input, [&](std::int32_t index) {
            if (index == 0 && c.stopAfterMs != 0)
                stopper = std::thread([&control, after = c.stopAfterMs] {
                    ::Sleep(after);
                    control.RequestStop();
                });
        });
        const RunOutcome outcome = ConvertFiles(input, view, control);
        if (stopper.joinable()) stopper.join();

        EXPECT_EQ(view.outputs, c.outputs);
        // The checks below index the reasons by place, so their number has to match the table
        // first.
        ASSERT_EQ(view.reasons.size(), c.outputs.size());
        EXPECT_EQ(view.files, c.files);
        for (const auto& [place, part] : c.reasons) {
            ASSERT_LT(place, view.reasons.size());
            EXPECT_NE(view.reasons[place].find(part), std::wstring::npos) << Utf8(view.reasons[place]);
        }
        // Each output is there exactly when it was written or skipped, and a written one is the
        // stand-in's record of its file in its format.
        std::int32_t converted = 0, skipped = 0;
        for (size_t i = 0; i < c.names.size(); ++i)
            for (size_t format = 0; format < c.exts.size(); ++format) {
                // The same numbering as in the table: file i in a given format is at i times the
                // number of formats, plus the format.
                const std::string& end = c.outputs[i * c.exts.size() + format];
                const std::string bytes = test::ReadFileBytes(OutputPathOf(input, i, format));
                if (end.ends_with(" converted")) {
                    ++converted;
                    EXPECT_NE(bytes.find("format=" + Utf8(c.exts[format])), std::string::npos) << end;
                } else if (end.ends_with(" skipped")) {
                    ++skipped;
                    EXPECT_EQ(bytes, "output") << end;
                } else if (view.reasons[i * c.exts.size() + format].find(L"would overwrite") == std::wstring::npos) {
                    // (A case twin's path reaches its first's output, where case does not count.)
                    EXPECT_TRUE(bytes.empty()) << end << " left an output";
                }
            }
        // Counts outputs, not files: the first case has five converted, although one of its two
        // files failed as a whole.
        EXPECT_EQ(outcome.converted, converted);
        EXPECT_EQ(outcome.skipped, skipped);
        // There is one failed entry for each output that was neither written nor skipped, those
        // not run included. In the first case that is 6 - 5 = 1, and in the stop case 6 - 1 = 5.
        EXPECT_EQ(outcome.failed.size(), c.outputs.size() - static_cast<size_t>(converted + skipped));

        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
        EXPECT_EQ(Opened(journal), c.opened);
        size_t saves = 0, closes = 0;
        for (const Call& call : CallsOf(journal)) {
            // The object takes part in the comparison, so an Open on Docs, which has the same
            // DISPID as Close on Doc, is not counted as a close.
            saves += call.member() == Member{Doc, SaveAs};
            closes += call.member() == Member{Doc, Close};
        }
        // A write that the server died in, or hung in, has no call line: it never returned.
        EXPECT_EQ(saves + test::KindCount(journal, "die"), c.saves);
        for (const auto& [name, list] : c.lists) {
            if (std::wstring(name).starts_with(L"HangPumping")) {
                EXPECT_EQ(test::KindCount(journal, "prompt-closed"), 1u) << "the hung instance was told to close";
            }
        }
        // A document whose server died or hung is not closed by a call. After the loss in a write,
        // the two closes are those of a.par's second opening and of b.par.
        EXPECT_EQ(closes, c.closes);
    }
}

// A view that sees the run given over: on which thread, whether the user's instance still runs,
// and what the run had told it by then; then it lets the hung stand-in go, as the program would
// end instead.
class AbandonedView final : public RunView {
public:
    // Both arguments are kept by reference, so the caller needs named objects that outlive the
    // view.
    AbandonedView(const UsersInstanceProbe& users, const test::StandinRelease& release)
        : users_(users), release_(release) {}
    FakeView seen;
    int abandoned = 0;
    DWORD abandonedOn = 0;
    bool usersRunning = false;
    RunOutcome outcome;

    void RunStarted() override { seen.RunStarted(); }
    void FileStarted(std::int32_t index, const std::wstring& name) override { seen.FileStarted(index, name); }
    void RunEnded(const RunOutcome& ended) override { seen.RunEnded(ended); }
    void ShowReport(const RunOutcome& shown) override { seen.ShowReport(shown); }
    void RunAbandoned(const RunOutcome& given) override {
        seen.events.push_back("abandoned");
        // Counted, so that a test also notices a run that is given over twice.
        ++abandoned;
        abandonedOn = ::GetCurrentThreadId();
        usersRunning = users_();
        outcome = given;
        // Has to come last. It lets the hung call return, after which ConvertFiles can come back
        // and the test can read these fields; the user's instance also has to be looked at before
        // it is let go.
        release_.Release();
    }

private:
    const UsersInstanceProbe& users_;
    const test::StandinRelease& release_;
};

TEST_F(Run, LeavesTheUsersOwnSessionRunningWhenACallOnItRunsPastTheLimitAndGivesTheRunOver) {
    test::StandinRelease release;  // made, not set, before the stand-in may hang on it
    UsersInstance users;
    ASSERT_TRUE(users.up()) << "the user's instance did not come up";
    // Set when the instance is already up. a.par is converted on it first, so the run is well
    // under way when the hang comes.
    config_->SetString(L"HangAtOpen", L"b.par");
    const RunInput input = Input({L"a.par", L"b.par", L"c.par", L"d.par"});
    Fields fields;
    RunControl control;
    control.SetFileTimeLimitMs(kTestLimitMs);
    // Held in a variable because the view keeps a reference to it. A lambda passed directly would
    // be converted to a temporary std::function that is gone after the view is constructed.
    const UsersInstanceProbe probe = [&] { return users.running(); };
    AbandonedView view(probe, release);
    const RunOutcome returned = ConvertFiles(input, fields.state, view, control);

    // The thread, the state of the user's instance and the outcome are filled in by RunAbandoned,
    // so the checks that follow mean something only if it was called.
    ASSERT_EQ(view.abandoned, 1);
    EXPECT_NE(view.abandonedOn, ::GetCurrentThreadId()) << "given over on the run's own thread, which waits";
    EXPECT_TRUE(view.usersRunning) << "the user's session was ended";
    EXPECT_EQ(view.seen.events,
              (std::vector<std::string>{"started", "file 0 a.par", "file 1 b.par", "ended", "report", "abandoned"}));
    const RunOutcome& outcome = view.outcome;
    // a.par was converted before the hang. b.par failed on the limit, and c.par and d.par were not
    // tried, so three failures hold two files not run.
    EXPECT_EQ(outcome.converted, 1);
    ASSERT_EQ(outcome.failed.size(), 3u);
    EXPECT_EQ(outcome.failed[0].name, L"b.par");
    EXPECT_EQ(outcome.failed[0].reason,
              L"did not finish within 2 s; the CAD session is the user's own and was left running");
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(outcome.failed[i].reason,
                  L"not tried: the CAD session did not answer, and as it is the user's own it was left running");
    EXPECT_EQ(outcome.notRun, 2);
    EXPECT_NE(view.seen.report.find(L"left running"), std::wstring::npos) << Utf8(view.seen.report);
    // Once its call returned, the run's thread changed nothing that the view had been told.
    EXPECT_EQ(returned.failed.size(), 3u);
    EXPECT_EQ(returned.converted, 1);
    EXPECT_EQ(fields.CadApp, nullptr);

    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
    const std::string listing = "\n" + test::ReadFileBytes(journal_);
    // The stand-in was let go by the test, not ended by the run; the run asked nothing more of it, not even to put
    // its settings back.
    ASSERT_EQ(test::KindCount(journal, "hang-end"), 1u) << listing;
    const auto end = std::find_if(journal.begin(), journal.end(), [](const auto& e) { return e.kind == "hang-end"; });
    EXPECT_EQ(end->field("by"), "release") << listing;
    const auto hang = std::find_if(journal.begin(), journal.end(), [](const auto& e) { return e.kind == "hang"; });
    // Counts the call lines from the hang to the end of the journal. Zero means no Quit, no
    // further file and no write to a setting after it. The hung open is not counted either, as it
    // left no call line, which is also why b.par is missing from the opened files below.
    EXPECT_EQ(std::count_if(hang, journal.end(), [](const auto& e) { return e.kind == "call"; }), 0) << listing;
    EXPECT_EQ(Opened(journal), (std::vector<std::string>{"a.par"})) << listing;
    EXPECT_EQ(test::StartStandinAgain(), S_OK) << "the stand-in could not be started again after the hang";
}

TEST(InstanceProcess, TheProgramOfALocalServerCommandIsFoundQuotedOrNotWithItsArgumentsLeftOut) {
    // The folder, its subfolder and the program each have a space in their names, so an unquoted
    // command offers several places where the program's path could end.
    test::TempFolder folder(L"local server");
    folder.AddFolder(L"my cad");
    const std::wstring exe = folder.AddFile(L"my cad\\cad app.exe");
    // Drops the four characters of ".exe".
    const std::wstring stem = exe.substr(0, exe.size() - 4);
    // With quotes the program is what stands between them, whether or not the file exists. Without
    // quotes the command is cut where the part before a space names a file, here with ".exe" added
    // when needed; if no such file is found, the whole line is returned.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\"C:\\Program Files\\CAD\\cad.exe\" /automation", L"C:\\Program Files\\CAD\\cad.exe"},
        {L"  \"C:\\Program Files\\CAD\\cad.exe\"", L"C:\\Program Files\\CAD\\cad.exe"},
        {L"C:\\CAD\\cad.exe -Embedding", L"C:\\CAD\\cad.exe -Embedding"},  // no such file: the whole line
        {L"C:\\CAD\\cad.exe", L"C:\\CAD\\cad.exe"},
        {exe + L" -Embedding", exe},  // unquoted, with spaces: cut where a file is named
        {exe, exe},
        {stem + L" /automation", exe},  // without its extension
        {L"", L""},
    };
    for (const auto& [command, program] : cases) EXPECT_EQ(ProgramOfCommand(command), program) << Utf8(command);
}

TEST_F(Run, TellsTheProcessesOfTheRegisteredServerByTheirImage) {
    std::wstring why;
    const std::wstring image = LocalServerImage(L"SolidEdge.Application", why);
    EXPECT_TRUE(EqualIgnoringCase(image, test::StandinExe())) << Utf8(image) << " " << Utf8(why);
    // For a class that is not registered the image is empty, and the reason is given through the
    // second argument.
    EXPECT_TRUE(LocalServerImage(L"Vortaline.NoSuchClass", why).empty());
    EXPECT_FALSE(why.empty());
    // Taken before the instance starts, so that the count at the end is a difference of one and
    // does not depend on what else runs from the same image.
    const std::vector<DWORD> before = ProcessesRunning(image);
    {
        UsersInstance users;
        ASSERT_TRUE(users.up());
        const std::vector<DWORD> ids = test::StartedStandins(test::ReadJournal(journal_));
        ASSERT_EQ(ids.size(), 1u);
        const std::vector<DWORD> running = ProcessesRunning(image);
        EXPECT_EQ(std::count(running.begin(), running.end(), ids[0]), 1) << "the instance is not found by its image";
        EXPECT_EQ(running.size(), before.size() + 1);
    }
}

// The record of an instance, as the run finds it before it connects: left behind by a run whose
// program was ended (its owner gone, the instance running), kept by a run that still goes on (its
// owner running), or of an instance that has gone. The instance is the stand-in started by hand,
// with both settings on, so that a put back shows. One left behind is ended as a timed-out one is,
// told to close, and the run starts its own; one whose run goes on is shared as the user's own.
TEST_F(Run, EndsAnInstanceThatAnEndedRunLeftBehindAndSharesOneWhoseRunGoesOn) {
    struct Case {
        const char* what;
        bool instanceRuns;
        bool ownerRuns;
        bool ended;                         // the instance was told to close, and closed
        std::vector<std::string> settings;  // the calls on the settings, in order
        bool recordStays;                   // the record found stays as it was
    };
    const Case cases[] = {
        {"left behind", true, false, true, {"put59=0", "put18=0"}, false},
        {"its run goes on",
         true,
         true,
         false,
         {"get59=1", "get18=1", "put59=0", "put18=0", "put59=1", "put18=1"},
         true},
        {"its instance gone", false, false, false, {"put59=0", "put18=0"}, false},
    };
    const std::wstring folder = InstanceRecordFolder();
    ASSERT_FALSE(folder.empty());
    const std::wstring ownRecord = folder + L"\\" + InstanceRecordName(StampOfThisProcess());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_->SetDword(L"Setting59", 1);
        config_->SetDword(L"Setting18", 1);
        test::HeldProcess owner;
        test::HeldProcess endedInstance;
        ASSERT_TRUE(owner.started() && endedInstance.started());
        if (!c.ownerRuns) owner.End();
        endedInstance.End();
        std::optional<UsersInstance> instance;
        if (c.instanceRuns) {
            instance.emplace();
            ASSERT_TRUE(instance->up()) << "the stand-in did not come up";
        }
        const std::optional<ProcessStamp> instanceStamp = c.instanceRuns ? StampOf(::GetProcessId(instance->handle()))
                                                                         : endedInstance.stamp();
        ASSERT_TRUE(instanceStamp.has_value());
        std::wstring why;
        ASSERT_TRUE(WriteInstanceRecord(folder, {owner.stamp(), *instanceStamp}, why)) << Utf8(why);
        const std::wstring found = folder + L"\\" + InstanceRecordName(owner.stamp());
        const std::string foundBytes = test::ReadFileBytes(found);

        // While the first file is under way: the record that this run keeps, if any.
        std::string keptDuring = "none";
        ActingView view(0, [&] {
            if (::GetFileAttributesW(ownRecord.c_str()) != INVALID_FILE_ATTRIBUTES)
                keptDuring = test::ReadFileBytes(ownRecord);
        });
        Fields fields;
        const RunInput input = Input({L"a.par", L"b.par"});
        ConvertFiles(input, fields.state, view);

        const RunOutcome& outcome = view.seen.outcome;
        EXPECT_EQ(outcome.converted, 2);
        EXPECT_TRUE(view.seen.report.empty()) << "a note: " << Utf8(view.seen.report);
        EXPECT_EQ(::GetFileAttributesW(ownRecord.c_str()), INVALID_FILE_ATTRIBUTES) << "the run left its record";
        if (c.instanceRuns && !c.ended) {
            EXPECT_TRUE(instance->running()) << "the instance of a run that goes on was shut down";
        }
        if (c.ended) {
            EXPECT_EQ(::WaitForSingleObject(instance->handle(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
            DWORD code = 0;
            EXPECT_TRUE(::GetExitCodeProcess(instance->handle(), &code));
            EXPECT_EQ(code, 6u) << "the instance left behind was not told to close, or did not close";
        }
        if (!c.ownerRuns) {
            ASSERT_TRUE(test::WaitForStandinsToEnd(journal_)) << "an instance was not shut down";
        }
        const std::vector<test::JournalEntry> journal = test::ReadJournal(journal_);
        const std::string listing = "\n" + test::ReadFileBytes(journal_);
        const std::vector<DWORD> started = test::StartedStandins(journal);
        ASSERT_EQ(started.size(), c.ended ? 2u : 1u) << listing;
        if (c.instanceRuns) {
            EXPECT_EQ(started[0], instanceStamp->id) << listing;
        }
        EXPECT_EQ(test::KindCount(journal, "closed"), c.ended ? 1u : 0u) << listing;
        EXPECT_EQ(SettingCalls(journal), c.settings) << listing;
        EXPECT_EQ(test::KindCount(journal, "quit"), c.ownerRuns ? 0u : 1u) << listing;
        if (!c.ownerRuns) {
            const auto quit = std::find_if(journal.begin(), journal.end(),
                                           [](const auto& e) { return e.kind == "quit"; });
            ASSERT_NE(quit, journal.end());
            EXPECT_EQ(quit->field("s59") + quit->field("s18"), "00") << "its settings were put back" << listing;
            // The run kept a record of the instance it started, and of itself, while it worked.
            const ProcessStamp self = StampOfThisProcess();
            EXPECT_EQ(keptDuring.find("owner=" + std::to_string(self.id) + " " + std::to_string(self.started) +
                                      "\r\ninstance=" + std::to_string(started.back()) + " "),
                      keptDuring.find("owner="))
                << keptDuring;
            EXPECT_NE(keptDuring, "none");
        } else {
            EXPECT_EQ(keptDuring, "none") << "a record of a shared instance";
        }
        if (c.recordStays) {
            EXPECT_EQ(test::ReadFileBytes(found), foundBytes) << "the record of a run that goes on changed";
        } else {
            EXPECT_EQ(::GetFileAttributesW(found.c_str()), INVALID_FILE_ATTRIBUTES) << "the record found stays";
        }
        // The shared instance is the test's to shut down, and its record the other run's to remove.
        instance.reset();
        RemoveInstanceRecord(folder, owner.stamp());
        for (const wchar_t* name : {L"a.stp", L"b.stp"}) ::DeleteFileW((input.folder + name).c_str());
    }
}

// What the run could not do with its instance, and would once have passed over without a word: each
// is a note of the run, in its report, and the files are converted all the same.
TEST_F(Run, WhatItCouldNotDoWithItsInstanceIsANoteOfTheRun) {
    const std::wstring folder = InstanceRecordFolder();
    ASSERT_FALSE(folder.empty());
    const std::wstring localServer = L"Software\\Classes\\CLSID\\{02324B04-D56C-4810-86FE-F90C4147CD2C}\\LocalServer32";
    struct Case {
        const char* what;
        std::function<bool()> arrange;  // false: the case cannot be set up here, and is skipped
        std::function<void()> undo;
        const wchar_t* note;
    };
    std::optional<UsersInstance> users;
    test::HeldProcess goneOwner;
    ASSERT_TRUE(goneOwner.started());
    goneOwner.End();
    std::wstring command;  // the stand-in's LocalServer32, while it is taken away
    const Case cases[] = {
        {"a setting that cannot be turned off",
         [&] {
             config_->SetDword(L"FailSettingOff", 18);
             return true;
         },
         [&] { config_->Delete(L"FailSettingOff"); },
         L"The setting 18 of the CAD application could not be turned off for the run: "},
        {"a record of the started instance that cannot be written",
         [&] {
             // A file where the records' folder would be made.
             ::RemoveDirectoryW(folder.c_str());
             if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
             const UniqueFile blocking(
                 ::CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
             return static_cast<bool>(blocking);
         },
         [&] { ::DeleteFileW(folder.c_str()); },
         L"The CAD application that the run started could not be recorded, so if the run is ended from outside, "
         L"the next run will not shut it down: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool arranged = c.arrange();
        if (arranged) {
            const RunInput input = Input({L"a.par", L"b.par"});
            Fields fields;
            FakeView view;
            ConvertFiles(input, fields.state, view);
            EXPECT_EQ(view.outcome.converted, 2);
            ASSERT_EQ(view.outcome.notes.size(), 1u);
            EXPECT_EQ(view.outcome.notes[0].rfind(c.note, 0), 0u) << Utf8(view.outcome.notes[0]);
            EXPECT_GT(view.outcome.notes[0].size(), std::wstring(c.note).size()) << "no reason given";
            EXPECT_EQ(view.events.back(), "report");
            for (const wchar_t* name : {L"a.stp", L"b.stp"}) ::DeleteFileW((input.folder + name).c_str());
        }
        c.undo();
        if (!arranged) ADD_FAILURE() << "the case could not be set up";
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_));
    }
}

TEST(CallTexts, NameTheirCodeOnce) {
    const HRESULT codes[] = {CO_E_CLASSSTRING, E_ACCESSDENIED, RPC_E_SERVERCALL_RETRYLATER,
                             HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), static_cast<HRESULT>(0x8004ABCD)};
    for (const HRESULT hr : codes) {
        // "0x", eight digits and the terminator take 11 of the 16 characters. The digits are upper
        // case, and the search below minds the case, so the text has to write the code in the same
        // way.
        wchar_t hex[16];
        ::wsprintfW(hex, L"0x%08X", static_cast<unsigned>(hr));
        const std::wstring text = FailedWith(hr).error;
        // The second search starts one character after the first match, so it finds another
        // occurrence but not the same one again.
        const size_t first = text.find(hex);
        EXPECT_NE(first, std::wstring::npos) << Utf8(text);
        EXPECT_EQ(text.find(hex, first + 1), std::wstring::npos) << "the code twice: " << Utf8(text);
    }
}

TEST(RunOutcome, StatusAndReportSayHowManyOfHowManyWereConverted) {
    struct Case {
        const char* what;
        RunOutcome outcome;
        const wchar_t* status;
        const wchar_t* report;
    };
    // The outcomes are filled in by position, so the order of RunOutcome's first six members
    // matters here: converted, listed, the failed files, never reached, the error's text, and
    // stopped. In the row that was never reached, the reason stands once at the top and a.par is
    // listed without it.
    const Case cases[] = {
        {"all written", {2, 2, {}, false, L""}, L"Converted 2 files in : ", L""},
        {"one failed",
         {1, 2, {{L"b.par", L"Cannot open"}}, false, L""},
         L"Converted 1 of 2 files in : ",
         L"1 of 2 files were not converted:\n\nb.par: Cannot open"},
        {"never reached",
         {0, 1, {{L"a.par", L"not installed"}}, true, L"not installed", false},
         L"Converted 0 of 1 files in : ",
         L"The CAD application could not be reached, so no file was converted.\n\nnot installed\n\n"
         L"1 of 1 files were not converted:\n\na.par"},
        {"stopped",
         {1, 2, {{L"b.par", L"the run was stopped"}}, false, L"", true},
         L"Converted 1 of 2 files in : ",
         L"The run was stopped before every file was converted.\n\n1 of 2 files were not converted:\n\n"
         L"b.par: the run was stopped"},
    };
    for (const Case& c : cases) {
        // The status is checked along with the report because they differ: with everything written
        // there is still a status text, but the report is empty.
        EXPECT_EQ(c.outcome.StatusText(), c.status) << c.what;
        EXPECT_EQ(ReportText(c.outcome), c.report) << c.what;
    }
}

}  // namespace
}  // namespace vt
