// A started instance that hangs inside a call and serves nothing, not even a request to close:
// the run ends its process. Under Wine a COM server ended from outside leaves its class
// registered in rpcss, and every later start of the class in the prefix fails: this test is
// therefore an exe of its own, which CTest runs after every other test of the stand-in.
#include <gtest/gtest.h>

#include <windows.h>
#include <wrl/client.h>

#include <memory>
#include <string>
#include <vector>

#include "common/raii.h"
#include "convert/convertfiles.h"
#include "convert/instancerecord.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::Utf8;

// Records the reasons the run gives, and does something of its own when file `index` starts.
class View final : public RunView {
public:
    View(std::int32_t index, std::function<void()> act) : index_(index), act_(std::move(act)) {}
    void RunStarted() override {}
    void FileStarted(std::int32_t index, const std::wstring&) override {
        if (index == index_) act_();
    }
    void RunEnded(const RunOutcome&) override {}
    void ShowReport(const RunOutcome&) override {}
    void RunAbandoned(const RunOutcome&) override { ++abandoned; }
    int abandoned = 0;

private:
    std::int32_t index_;
    std::function<void()> act_;
};

TEST(HungServer, AStartedInstanceThatServesNothingHasItsOwnProcessEndedAndAFailedRestartIsReported) {
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    test::TempFolder work(L"hung");
    test::TempFolder parts(L"hung parts");
    const std::wstring journalPath = work.path() + L"\\journal.txt";
    test::StandinConfig config(journalPath);
    // Set only if the run failed to end the stand-in, which then ends itself.
    test::StandinRelease release;
    config.SetString(L"HangAtOpen", L"b.par");
    RunInput input{parts.path() + L"\\", {L"a.par", L"b.par", L"c.par"}, {L"stp"}};
    for (const std::wstring& name : input.names) parts.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");

    // The instance that the run started, held open by its id from the journal before it hangs, so
    // that its end can be read afterwards.
    UniqueHandle started;
    DWORD startedId = 0;
    View view(1, [&] {
        const std::vector<DWORD> ids = test::StartedStandins(test::ReadJournal(journalPath));
        if (ids.size() != 1) return;
        startedId = ids[0];
        started.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, startedId));
    });
    RunControl control;
    control.SetFileTimeLimitMs(2000);
    const ULONGLONG start = ::GetTickCount64();
    const RunOutcome outcome = ConvertFiles(input, view, control);
    const ULONGLONG took = ::GetTickCount64() - start;

    ASSERT_TRUE(started) << "the instance of the run was not found in the journal";
    // Told to close, it did not; its process was ended once the wait for it had passed.
    EXPECT_EQ(::WaitForSingleObject(started.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "it still runs";
    DWORD code = 0;
    EXPECT_TRUE(::GetExitCodeProcess(started.get(), &code));
    EXPECT_EQ(code, 1u) << "not the exit code of a process that the run ended";
    const std::vector<test::JournalEntry> journal = test::ReadJournal(journalPath);
    std::string listing = "\n";  // built by appending: GCC 12 warns wrongly (-Wrestrict) about "\n" + ...
    listing += test::ReadFileBytes(journalPath);
    EXPECT_EQ(test::KindCount(journal, "hang"), 1u) << listing;
    EXPECT_EQ(test::KindCount(journal, "hang-end"), 0u) << "the stand-in ended itself" << listing;
    EXPECT_EQ(test::StartedStandins(journal), std::vector<DWORD>{startedId}) << listing;

    EXPECT_EQ(view.abandoned, 0);
    // The instance was ended, and with it went the record of it.
    const std::wstring record = InstanceRecordFolder() + L"\\" + InstanceRecordName(StampOfThisProcess());
    EXPECT_EQ(::GetFileAttributesW(record.c_str()), INVALID_FILE_ATTRIBUTES)
        << "the record of the ended instance stays";
    EXPECT_EQ(outcome.converted, 1);
    ASSERT_EQ(outcome.failed.size(), 2u);
    EXPECT_EQ(outcome.failed[0].name, L"b.par");
    EXPECT_EQ(outcome.failed[0].reason, L"did not finish within 2 s; the CAD application was ended");
    // Under Wine the class cannot be started again in this prefix: the next file says so, and the
    // run does not wait for it.
    EXPECT_EQ(outcome.failed[1].name, L"c.par");
    EXPECT_EQ(outcome.failed[1].reason.rfind(L"The CAD application was ended and could not be started again: ", 0), 0u)
        << Utf8(outcome.failed[1].reason);
    EXPECT_EQ(outcome.notRun, 0);
    EXPECT_LT(took, 20000u) << "the run waited for the ended instance or its restart";
    EXPECT_FALSE(test::ReadFileBytes(parts.path() + L"\\a.stp").empty());
    EXPECT_TRUE(test::ReadFileBytes(parts.path() + L"\\b.stp").empty());
}

}  // namespace
}  // namespace vt
