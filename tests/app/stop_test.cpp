// Stopping a conversion run, and what the window does with input while one runs: the real
// vortaline.exe, driven from outside its process as a user drives it, against the stand-in CAD
// application slowed down so that a run lasts a few seconds. Each row of the table is one thing
// done at one moment of a run, with everything that is to follow from it: the calls the stand-in
// received, the report, the files written, the status line and how the process ends.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/layout.h"
#include "app/report.h"
#include "common/raii.h"
#include "tests/app/reports_cleanup.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"
#include "tests/support/tooldriver.h"

namespace vt {
namespace {

using Microsoft::WRL::ComPtr;
using test::AttachToStandin;
using test::CallMember;
using test::ForeignBox;
using test::JournalEntry;
using test::ToolDriver;
using test::Utf8;
using namespace test::protocol;

// Every call the stand-in answers takes this long, so that a four-file run lasts about three seconds.
constexpr DWORD kSlowMs = 150;
// The tool's wait for a call in flight after a stop request, before it asks, in the rows that hang.
constexpr DWORD kNotRespondingMs = 500;
// How long one call may stay busy before its file fails, for the tool under test.
constexpr DWORD kBusyPatienceMs = 1000;

const wchar_t kCaption[] = L"Vortaline Converter v1.0";
const wchar_t kNotRespondingQuestion[] =
    L"The CAD application is not responding. End Vortaline now? The file being converted will not be finished.";

// ---- The journal, read as the run's story ----

std::string Leaf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

// The files that the stand-in opened, by name, in the order it opened them.
std::vector<std::string> Opened(const std::vector<JournalEntry>& journal) {
    std::vector<std::string> names;
    for (const JournalEntry& entry : journal)
        if (Call::From(entry).member() == Member{Docs, Open} && entry.field("hr") == Hr(S_OK))
            names.push_back(Leaf(entry.field("path")));
    return names;
}

// Every Open call that reached the stand-in, however it ended.
size_t OpenCalls(const std::vector<JournalEntry>& journal) {
    size_t n = 0;
    for (const JournalEntry& entry : journal) n += Call::From(entry).member() == Member{Docs, Open} ? 1 : 0;
    return n;
}

// The targets written, by name.
std::set<std::string> WrittenTargets(const std::vector<JournalEntry>& journal) {
    std::set<std::string> names;
    for (const JournalEntry& entry : journal)
        if (entry.kind == "write") names.insert(Leaf(entry.field("target")));
    return names;
}

bool HasCall(const std::vector<JournalEntry>& journal, const Member& member, WORD flags) {
    for (const JournalEntry& entry : journal) {
        const Call call = Call::From(entry);
        if (call.member() == member && call.flags == flags) return true;
    }
    return false;
}

// The journal as written, for failure messages.
std::string Listing(const std::wstring& journalPath) {
    std::string text = "\nthe journal:\n";
    for (const std::string& line : test::ReadJournalLines(journalPath)) text += "  " + line + "\n";
    return text;
}

std::string BoxListing(const ForeignBox& box) {
    return "\nthe box \"" + Utf8(box.title) + "\" says:\n" + Utf8(box.text) + "\n";
}

bool Contains(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// ---- Calls of the test's own ----

// One call to an automation object by DISPID, without arguments; its HRESULT.
// A message sent from a thread of its own: the sender waits until the window has handled it.
class SentFromAnotherThread {
public:
    SentFromAnotherThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
        : window_(window), message_(message), wParam_(wParam), lParam_(lParam) {
        thread_.reset(::CreateThread(nullptr, 0, &SentFromAnotherThread::Send, this, 0, nullptr));
    }
    ~SentFromAnotherThread() {
        if (thread_) ::WaitForSingleObject(thread_.get(), 60000);
    }
    SentFromAnotherThread(const SentFromAnotherThread&) = delete;
    SentFromAnotherThread& operator=(const SentFromAnotherThread&) = delete;

private:
    static DWORD WINAPI Send(void* param) {
        auto* self = static_cast<SentFromAnotherThread*>(param);
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(self->window_, self->message_, self->wParam_, self->lParam_, SMTO_NORMAL, 45000, &result);
        return 0;
    }
    HWND window_;
    UINT message_;
    WPARAM wParam_;
    LPARAM lParam_;
    UniqueHandle thread_;
};

// ---- The table ----

// The CAD application the run finds.
enum class Cad {
    Started,       // none runs: the run starts one
    Attached,      // the user's own, started by hand (cadstandin.exe /run), with Setting59 on, Setting18 off
    HangsAtThird,  // as Started, but the Open of the third file never returns
    // As Started, but the Open of the third file does not return, as inside a prompt: the instance
    // serves its messages, and closes when told to.
    PromptAtThird,
    BusyTwice,  // as Started; from the moment on, it turns every call away for good
    BusyOnce,   // as Started; from the moment on, it turns calls away for a patience and a half
};

// When the action comes.
enum class Moment {
    SettingsOff,  // the run has turned the second setting off; its first file comes next
    SecondOpen,   // the second file has been opened
    Hang,         // the Open of the third file hangs
};

// What is to follow.
enum class Then {
    Stops,         // the run stops after the call in flight: report of the stopped files, then the end
    EndsSilently,  // the run stops after the call in flight, with no question and no box; the process ends
    RunsToTheEnd,  // the action changes nothing: the run converts every file and the tool stays
    AsksThenEnds,  // the tool asks whether to end; Yes ends it at once
    AsksAgain,     // the same, No first: it waits on, and asks again at the next stop request
    // The tool ended with Yes; a new one ends the instance that it left behind, hung, and converts
    // every file on an instance of its own.
    EndedByASecondRun,
    WritesOffTheCad,  // the files left are written off as the application stays busy; the tool stays
    FailsOneFile,     // one busy file fails, the rest convert; the tool stays
};

class StopRun;

struct Row {
    const char* name;
    Cad cad;
    Moment moment;
    void (*action)(StopRun&);
    Then then;
    // For RunsToTheEnd: checks before the run, while the action is under way and once the run has
    // ended; each may be absent.
    void (*before)(StopRun&) = nullptr;
    void (*during)(StopRun&) = nullptr;
    void (*after)(StopRun&) = nullptr;
    size_t runs = 1;  // the runs that the journal shows in the end
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class StopRun : public testing::TestWithParam<Row> {
public:
    ToolDriver& tool() { return *tools_.back(); }
    const std::vector<std::wstring>& names() const { return names_; }
    std::vector<JournalEntry> Journal() const { return test::ReadJournal(journal_); }
    const std::wstring& journalPath() const { return journal_; }
    test::StandinConfig& config() { return *config_; }
    void KeepSending(std::unique_ptr<SentFromAnotherThread> sender) { senders_.push_back(std::move(sender)); }

    // The tool's answer to WM_QUERYENDSESSION; nothing when it did not answer within 3 s.
    std::optional<LRESULT> QueryEndSession() {
        DWORD_PTR answer = 0;
        if (::SendMessageTimeoutW(tool().form(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 3000,
                                  &answer) == 0)
            return std::nullopt;
        return static_cast<LRESULT>(answer);
    }

    // The output of `name` in `ext`, or empty when there is none.
    std::string Output(const std::wstring& name, const wchar_t* ext) const {
        return test::ReadFileBytes(parts_.path() + L"\\" + name.substr(0, name.size() - 3) + ext);
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        journal_ = work_.path() + L"\\journal.txt";
        config_ = std::make_unique<test::StandinConfig>(journal_);
        config_->SetDword(L"SlowMs", kSlowMs);
    }

    void TearDown() override {
        // Whatever happened, nothing stays behind: the hung stand-in goes by itself once let go,
        // a tool still up is ended, and a stand-in left without its client is told to quit.
        release_.Release();
        for (auto& tool : tools_)
            if (tool->running()) ADD_FAILURE() << "the tool still runs at the end";
        tools_.clear();
        senders_.clear();  // their messages come back once the tool is gone
        config_->Delete(L"BusyMs");
        std::vector<DWORD> pids = test::StartedStandins(Journal());
        if (!pids.empty() && !test::WaitForStandinsToEnd(journal_, 3000)) {
            if (ComPtr<IDispatch> app = AttachToStandin()) CallMember(app.Get(), Quit, Method);
        }
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 20000)) << "a stand-in is still running";
        if (userInstance_) ::WaitForSingleObject(userInstance_.get(), 5000);
        config_.reset();
        test::RemoveReportsOf(parts_.path());
    }

    // Starts a tool, picks the parts folder in it and reads the names it lists.
    ToolDriver* StartTool() {
        tools_.push_back(std::make_unique<ToolDriver>());
        ToolDriver& started = *tools_.back();
        if (!started.ready()) return nullptr;
        if (!started.PickFolder(parts_.path())) return nullptr;
        names_ = test::ListBoxEntries(started.control(List1));
        return &started;
    }

    // The user's own instance, started by hand and up in the Running Object Table.
    bool StartUserInstance() { return test::StartUserStandin(userInstance_); }

    bool WaitForMoment(Moment moment) {
        return test::WaitForJournal(
            journal_,
            [&](const std::vector<JournalEntry>& journal) {
                switch (moment) {
                    case Moment::SettingsOff: return HasCall(journal, {App, Setting18}, PropertyPut);
                    case Moment::SecondOpen: return Opened(journal).size() >= 2;
                    case Moment::Hang: return test::KindCount(journal, "hang") + test::KindCount(journal, "prompt") > 0;
                }
                return false;
            },
            20000);
    }

    // How many files had been opened at the moment.
    static size_t OpenedAt(Moment moment) { return moment == Moment::SettingsOff ? 0 : 2; }

    // The names as the list shows them, from `first` on.
    std::vector<std::string> NamesFrom(size_t first, size_t count) const {
        std::vector<std::string> picked;
        for (size_t i = first; i < first + count && i < names_.size(); ++i) picked.push_back(Utf8(names_[i]));
        return picked;
    }

    std::wstring Name(size_t index) const { return index < names_.size() ? names_[index] : L"?"; }

    void ThenStops(const Row& row, ULONGLONG actedAt);
    void ThenEndsSilently(const Row& row);
    void ThenRunsToTheEnd(const Row& row);
    void ThenAsks(const Row& row, ULONGLONG actedAt);
    void ThenBusy(const Row& row);
    // Waits for the question after a stop request made at `askedAt`, and checks it.
    std::optional<ForeignBox> Question(ToolDriver& tool, ULONGLONG askedAt);

    ComApartment com_;
    test::TempFolder work_{L"stop"};
    test::TempFolder parts_{L"parts"};
    std::wstring journal_;
    std::unique_ptr<test::StandinConfig> config_;
    test::StandinRelease release_;
    std::vector<std::unique_ptr<ToolDriver>> tools_;
    std::vector<std::unique_ptr<SentFromAnotherThread>> senders_;
    std::vector<std::wstring> names_;
    UniqueHandle userInstance_;
    std::unique_ptr<test::ScopedEnvironment> notResponding_, patience_;
};

// ---- The actions ----

void ClickQuit(StopRun& run) { run.tool().Click(cmdQuit); }

void ClickQuitWithTheMouse(StopRun& run) {
    ASSERT_TRUE(test::BringToForeground(run.tool().form())) << "the tool's window does not come to the foreground";
    const POINT centre = test::CentreOf(run.tool().control(cmdQuit));
    ASSERT_EQ(::WindowFromPoint(centre), run.tool().control(cmdQuit)) << "Quit is not under the mouse";
    ASSERT_TRUE(test::ClickAt(centre));
}

void PostCloseBox(StopRun& run) { ::PostMessageW(run.tool().form(), WM_SYSCOMMAND, SC_CLOSE, 0); }

void ClickCloseBoxWithTheMouse(StopRun& run) {
    const HWND form = run.tool().form();
    ASSERT_TRUE(test::BringToForeground(form)) << "the tool's window does not come to the foreground";
    RECT r{};
    ::GetWindowRect(form, &r);
    const POINT closeBox{r.right - ::GetSystemMetrics(SM_CXFRAME) - ::GetSystemMetrics(SM_CXSIZE) / 2,
                         r.top + ::GetSystemMetrics(SM_CYFRAME) + ::GetSystemMetrics(SM_CYCAPTION) / 2};
    DWORD_PTR hit = 0;
    ASSERT_NE(::SendMessageTimeoutW(form, WM_NCHITTEST, 0, MAKELPARAM(closeBox.x, closeBox.y), SMTO_NORMAL, 2000, &hit),
              0)
        << "the window does not answer WM_NCHITTEST during the run";
    ASSERT_EQ(hit, static_cast<DWORD_PTR>(HTCLOSE)) << "the point is not on the close box";
    ASSERT_TRUE(test::ClickAt(closeBox));
}

void PressAltF4(StopRun& run) {
    ASSERT_TRUE(test::BringToForeground(run.tool().form())) << "the tool's window does not come to the foreground";
    ASSERT_TRUE(test::PressKeys({VK_MENU, VK_F4}));
}

void PostClose(StopRun& run) { ::PostMessageW(run.tool().form(), WM_CLOSE, 0, 0); }

void SendClose(StopRun& run) {
    run.KeepSending(std::make_unique<SentFromAnotherThread>(run.tool().form(), WM_CLOSE, 0, 0));
}

void SendEndSession(StopRun& run) {
    run.KeepSending(std::make_unique<SentFromAnotherThread>(run.tool().form(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF));
}

void ClickConvert(StopRun& run) { run.tool().Click(cmdConvert); }

void ClickStl(StopRun& run) { run.tool().Click(optSTL); }

void ClickBrowseAndHelp(StopRun& run) {
    run.tool().Click(cmdBrowse);
    run.tool().Click(cmdHelp);
}

// The access keys of Stereolithography, Browse, Help and Convert.
void PressAccessKeys(StopRun& run) {
    ASSERT_TRUE(test::BringToForeground(run.tool().form())) << "the tool's window does not come to the foreground";
    for (WORD key : {'T', 'B', 'H', 'O'}) ASSERT_TRUE(test::PressKeys({VK_MENU, key}));
}

void AskToEndTheSession(StopRun& run) {
    EXPECT_EQ(run.QueryEndSession(), std::optional<LRESULT>(FALSE)) << "WM_QUERYENDSESSION during the run";
}

void TurnBusy(StopRun& run) { run.config().SetDword(L"BusyMs", 600000); }

// ---- The checks that some rows add ----

void NothingOpened(StopRun& run) {
    ASSERT_TRUE(run.tool().RoundTrip()) << "the window thread does not serve its queue";
    EXPECT_EQ(run.tool().FolderDialog(), nullptr) << "a folder dialog is up";
    EXPECT_EQ(run.tool().HelpWindow(), nullptr) << "the help window is up";
    EXPECT_TRUE(::IsWindowVisible(run.tool().form())) << "the main window was hidden";
}

void StillIges(StopRun& run) {
    NothingOpened(run);
    EXPECT_TRUE(run.tool().Checked(optIGS)) << "IGES is no longer checked";
    EXPECT_FALSE(run.tool().Checked(optSTL)) << "Stereolithography is checked";
}

// IGES is still the format: the options show it, and a new run writes it.
void StillIgesAndANewRunWritesIt(StopRun& run) {
    StillIges(run);
    const size_t writesBefore = test::KindCount(run.Journal(), "write");
    run.tool().Click(cmdConvert);
    EXPECT_TRUE(test::PumpUntil(
        [&] {
            const std::vector<JournalEntry> journal = run.Journal();
            const std::vector<DWORD> pids = test::StartedStandins(journal);
            return test::KindCount(journal, "quit") >= 2 && pids.size() >= 2 &&
                   test::WaitForStandinExit(pids.back(), 0).has_value();
        },
        20000))
        << "the second run did not end";
    const std::vector<JournalEntry> journal = run.Journal();
    std::vector<std::string> targets;
    for (const JournalEntry& entry : journal)
        if (entry.kind == "write") targets.push_back(Leaf(entry.field("target")));
    ASSERT_EQ(targets.size(), writesBefore + run.names().size()) << Listing(run.journalPath());
    for (size_t i = writesBefore; i < targets.size(); ++i) EXPECT_EQ(targets[i].substr(targets[i].size() - 4), ".igs");
    for (const std::wstring& name : run.names()) EXPECT_TRUE(run.Output(name, L"stl").empty()) << Utf8(name);
}

void AnswersTheSession(StopRun& run) {
    // The status line shows the end of the run a moment before the run has let the application go.
    EXPECT_TRUE(test::PumpUntil([&] { return run.QueryEndSession() == std::optional<LRESULT>(TRUE); }, 5000))
        << "WM_QUERYENDSESSION outside a run";
}

const Row kRows[] = {
    {"QuitClicked", Cad::Started, Moment::SecondOpen, ClickQuit, Then::Stops},
    {"QuitClickedWithTheMouse", Cad::Started, Moment::SecondOpen, ClickQuitWithTheMouse, Then::Stops},
    {"CloseBox", Cad::Started, Moment::SecondOpen, PostCloseBox, Then::Stops},
    {"CloseBoxClickedWithTheMouse", Cad::Started, Moment::SecondOpen, ClickCloseBoxWithTheMouse, Then::Stops},
    {"AltF4Pressed", Cad::Started, Moment::SecondOpen, PressAltF4, Then::Stops},
    {"CloseMessagePosted", Cad::Started, Moment::SecondOpen, PostClose, Then::Stops},
    {"CloseMessageSent", Cad::Started, Moment::SecondOpen, SendClose, Then::Stops},
    {"CloseMessagePostedBeforeTheFirstFile", Cad::Started, Moment::SettingsOff, PostClose, Then::Stops},
    {"QuitClickedWithTheUsersOwnInstance", Cad::Attached, Moment::SecondOpen, ClickQuit, Then::Stops},
    {"EndSession", Cad::Started, Moment::SecondOpen, SendEndSession, Then::EndsSilently},
    {"ConvertClickedAgain", Cad::Started, Moment::SecondOpen, ClickConvert, Then::RunsToTheEnd},
    {"FormatOptionClicked", Cad::Started, Moment::SecondOpen, ClickStl, Then::RunsToTheEnd, nullptr, nullptr,
     StillIgesAndANewRunWritesIt, 2},
    {"BrowseAndHelpClicked", Cad::Started, Moment::SecondOpen, ClickBrowseAndHelp, Then::RunsToTheEnd, nullptr,
     NothingOpened, NothingOpened},
    {"AccessKeysPressed", Cad::Started, Moment::SecondOpen, PressAccessKeys, Then::RunsToTheEnd, nullptr, nullptr,
     StillIges},
    {"QueryEndSession", Cad::Started, Moment::SecondOpen, AskToEndTheSession, Then::RunsToTheEnd, AnswersTheSession,
     nullptr, AnswersTheSession},
    {"QuitWhileTheCallHangsThenYes", Cad::HangsAtThird, Moment::Hang, ClickQuit, Then::AsksThenEnds},
    {"QuitWhileTheCallHangsNoThenCloseBoxYes", Cad::HangsAtThird, Moment::Hang, ClickQuit, Then::AsksAgain},
    {"SecondRunEndsTheInstanceLeftHung", Cad::PromptAtThird, Moment::Hang, ClickQuit, Then::EndedByASecondRun},
    {"BusyForGood", Cad::BusyTwice, Moment::SettingsOff, TurnBusy, Then::WritesOffTheCad},
    {"BusyForOneCall", Cad::BusyOnce, Moment::SettingsOff, TurnBusy, Then::FailsOneFile},
};

TEST_P(StopRun, DoesWhatTheActionAsks) {
    const Row& row = GetParam();
    const bool busy = row.cad == Cad::BusyTwice || row.cad == Cad::BusyOnce;
    notResponding_ = std::make_unique<test::ScopedEnvironment>(
        L"VORTALINE_NOT_RESPONDING_MS",
        std::to_wstring(row.cad == Cad::HangsAtThird || row.cad == Cad::PromptAtThird ? kNotRespondingMs : 5000));
    patience_ = std::make_unique<test::ScopedEnvironment>(L"VORTALINE_BUSY_PATIENCE_MS",
                                                          std::to_wstring(row.cad == Cad::BusyOnce ? 2 * kBusyPatienceMs
                                                                                                   : kBusyPatienceMs));
    for (const wchar_t* name :
         busy ? std::vector<const wchar_t*>{L"a.par", L"b.par", L"c.par", L"d.par", L"e.par", L"f.par"}
              : std::vector<const wchar_t*>{L"a.par", L"b.par", L"c.par", L"d.par"})
        parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
    if (row.cad == Cad::Attached) {
        config_->SetDword(L"Setting59", 1);
        config_->SetDword(L"Setting18", 0);
        ASSERT_TRUE(StartUserInstance()) << "the user's instance did not come up";
    }
    ToolDriver* tool = StartTool();
    ASSERT_NE(tool, nullptr) << "the tool did not come up with the parts listed";
    ASSERT_EQ(names_.size(), busy ? 6u : 4u);
    if (row.cad == Cad::HangsAtThird) config_->SetString(L"HangAtOpen", names_[2]);
    if (row.cad == Cad::PromptAtThird) config_->SetNames(L"HangPumpingAtOpen", {names_[2]});
    if (row.before) row.before(*this);

    tool->Click(cmdConvert);
    ASSERT_TRUE(WaitForMoment(row.moment)) << "the run did not get to the moment" << Listing(journal_);
    // While the run goes on, the buttons and options stay enabled; the folder text takes no typing.
    // (The run disables it right after the settings, so at that moment it may take a little longer.)
    EXPECT_TRUE(test::PumpUntil([&] { return ::IsWindowEnabled(tool->control(Text1)) == FALSE; }, 2000))
        << "the folder text is enabled during the run";
    for (int id : {cmdBrowse, cmdConvert, cmdQuit, cmdHelp, optIGS, optSTL})
        EXPECT_TRUE(::IsWindowEnabled(tool->control(id))) << "control " << id << " is disabled during the run";

    const ULONGLONG actedAt = ::GetTickCount64();
    row.action(*this);
    if (testing::Test::HasFatalFailure()) return;
    switch (row.then) {
        case Then::Stops: ThenStops(row, actedAt); break;
        case Then::EndsSilently: ThenEndsSilently(row); break;
        case Then::RunsToTheEnd: ThenRunsToTheEnd(row); break;
        case Then::AsksThenEnds:
        case Then::AsksAgain:
        case Then::EndedByASecondRun: ThenAsks(row, actedAt); break;
        case Then::WritesOffTheCad:
        case Then::FailsOneFile: ThenBusy(row); break;
    }
}

// The run stops after the call in flight; the started instance is shut down (the user's own gets
// its settings back); the report names the stopped files; OK ends the process with 0.
void StopRun::ThenStops(const Row& row, ULONGLONG actedAt) {
    ToolDriver& tool = this->tool();
    const std::optional<ForeignBox> box = tool.WaitForBox(10000);
    const ULONGLONG tookMs = ::GetTickCount64() - actedAt;
    DWORD exitCode = 99;
    if (!box && tool.WaitForExit(0, &exitCode))
        FAIL() << "the tool ended without a report, exit code " << exitCode << Listing(journal_);
    ASSERT_TRUE(box.has_value()) << "no report within 10 s" << Listing(journal_);
    EXPECT_LT(tookMs, 5000u) << "the report took too long after the stop request";

    // The report comes once the application has been let go.
    const std::vector<JournalEntry> journal = Journal();
    const size_t opened = OpenedAt(row.moment);
    EXPECT_EQ(Opened(journal), NamesFrom(0, opened)) << "files opened after the stop request" << Listing(journal_);
    EXPECT_EQ(OpenCalls(journal), opened) << Listing(journal_);
    if (row.cad == Cad::Attached) {
        EXPECT_EQ(test::KindCount(journal, "quit"), 0u) << "the user's own instance was shut down" << Listing(journal_);
        EXPECT_EQ(SettingCalls(journal),
                  (std::vector<std::string>{"get59=1", "get18=0", "put59=0", "put18=0", "put59=1", "put18=0"}))
            << "the settings are not put back as they were" << Listing(journal_);
    } else {
        EXPECT_EQ(test::KindCount(journal, "quit"), 1u)
            << "the started instance was not shut down" << Listing(journal_);
    }

    // Written: the files whose SaveAs returned before the run stopped, and only those.
    const std::set<std::string> written = WrittenTargets(journal);
    size_t converted = 0;
    std::vector<std::wstring> stopped;
    for (const std::wstring& name : names_) {
        const bool wrote = written.count(Utf8(name.substr(0, name.size() - 3) + L"igs")) != 0;
        converted += wrote ? 1 : 0;
        if (!wrote) stopped.push_back(name);
        EXPECT_EQ(!Output(name, L"igs").empty(), wrote) << Utf8(name);
    }
    EXPECT_LE(converted, opened) << Listing(journal_);
    EXPECT_EQ(tool.Text(Label1),
              L"Converted " + std::to_wstring(converted) + L" of " + std::to_wstring(names_.size()) + L" files in : ");

    EXPECT_EQ(box->title, kCaption);
    // The report ends with the question whether to open the run's full list.
    EXPECT_TRUE(box->Has(IDYES) && box->Has(IDNO) && !box->Has(IDOK)) << "not a report box" << BoxListing(*box);
    EXPECT_TRUE(box->text.ends_with(kOpenListQuestion)) << BoxListing(*box);
    EXPECT_EQ(box->iconColour, ForeignBox::Colour::Yellow) << "not the warning icon" << BoxListing(*box);
    EXPECT_TRUE(Contains(box->text, L"The run was stopped")) << BoxListing(*box);
    EXPECT_TRUE(Contains(box->text, std::to_wstring(stopped.size()) + L" of " + std::to_wstring(names_.size()) +
                                        L" files were not converted"))
        << BoxListing(*box);
    // The files the stop left, under their one reason: a line "<name>: the run was stopped" for a
    // single one, or "the run was stopped (K files):" and then their names on the next line.
    const std::vector<std::wstring> lines = box->Lines();
    std::vector<std::wstring> named;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::wstring single = L": the run was stopped";
        if (lines[i].size() > single.size() &&
            lines[i].compare(lines[i].size() - single.size(), single.size(), single) == 0)
            named.push_back(lines[i].substr(0, lines[i].size() - single.size()));
        if (lines[i] == L"the run was stopped (" + std::to_wstring(stopped.size()) + L" files):" &&
            i + 1 < lines.size()) {
            std::wstring list = lines[i + 1];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = list.find(L", ", at);
                std::wstring name = list.substr(at, comma == std::wstring::npos ? std::wstring::npos : comma - at);
                while (!name.empty() && name.front() == L' ') name.erase(0, 1);
                named.push_back(name);
                if (comma == std::wstring::npos) break;
                at = comma + 2;
            }
        }
    }
    std::sort(named.begin(), named.end());
    std::vector<std::wstring> expectedNames = stopped;
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(named, expectedNames) << BoxListing(*box);

    ASSERT_TRUE(tool.Press(*box, IDNO));
    exitCode = 99;
    EXPECT_TRUE(tool.WaitForExit(5000, &exitCode)) << "the tool did not end after the report";
    EXPECT_EQ(exitCode, 0u);

    if (row.cad == Cad::Attached) {
        // The user's instance runs on, with its settings back; then the test ends it.
        EXPECT_EQ(::WaitForSingleObject(userInstance_.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
            << "the user's instance ended";
        ComPtr<IDispatch> app = AttachToStandin();
        ASSERT_TRUE(app) << "the user's instance is no longer in the Running Object Table";
        Variant value;
        EXPECT_EQ(Hr(CallMember(app.Get(), Setting59, PropertyGet, value.put())), Hr(S_OK));
        EXPECT_EQ(V_VT(value.get()), VT_BOOL);
        EXPECT_NE(V_BOOL(value.get()), VARIANT_FALSE) << "Setting59 is not on again";
        EXPECT_EQ(Hr(CallMember(app.Get(), Quit, Method)), Hr(S_OK));
    }
    EXPECT_TRUE(test::WaitForStandinsToEnd(journal_, 15000)) << "the stand-in did not end";
    EXPECT_EQ(OpenCalls(Journal()), opened) << "a file was opened after the report" << Listing(journal_);
}

// The run stops after the call in flight as for a stop request, but asks nothing and reports
// nothing: the process ends with 0.
void StopRun::ThenEndsSilently(const Row& row) {
    ToolDriver& tool = this->tool();
    std::vector<ForeignBox> seen;
    test::PumpUntil(
        [&] {
            for (const ForeignBox& box : tool.Boxes()) {
                if (std::none_of(seen.begin(), seen.end(), [&](const ForeignBox& s) { return s.hwnd == box.hwnd; }))
                    seen.push_back(box);
                tool.Press(box, box.Has(IDNO) ? IDNO : IDOK);
            }
            return !tool.running();
        },
        10000);
    for (const ForeignBox& box : seen) ADD_FAILURE() << "a box came up" << BoxListing(box);
    DWORD exitCode = 99;
    ASSERT_TRUE(tool.WaitForExit(0, &exitCode)) << "the tool did not end within 10 s" << Listing(journal_);
    EXPECT_EQ(exitCode, 0u);
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000)) << "the stand-in did not end";
    const std::vector<JournalEntry> journal = Journal();
    EXPECT_EQ(Opened(journal), NamesFrom(0, OpenedAt(row.moment))) << Listing(journal_);
    EXPECT_EQ(OpenCalls(journal), OpenedAt(row.moment)) << Listing(journal_);
    EXPECT_EQ(test::KindCount(journal, "quit"), 1u) << "the started instance was not shut down" << Listing(journal_);
}

// The action changed nothing: the run converts every file to IGES and ends as any run does, no
// second run follows, and the tool stays until it is closed.
void StopRun::ThenRunsToTheEnd(const Row& row) {
    ToolDriver& tool = this->tool();
    if (row.during) row.during(*this);
    const std::wstring done = L"Converted " + std::to_wstring(names_.size()) + L" files in : ";
    EXPECT_TRUE(
        test::PumpUntil([&] { return test::KindCount(Journal(), "quit") > 0 && tool.Text(Label1) == done; }, 20000))
        << "the run did not end as a whole run: " << Utf8(tool.Text(Label1)) << Listing(journal_);
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000)) << "the stand-in did not end";
    for (const ForeignBox& box : tool.Boxes()) ADD_FAILURE() << "a box is up after the run" << BoxListing(box);
    ASSERT_TRUE(tool.running()) << "the tool ended";
    const std::vector<JournalEntry> journal = Journal();
    EXPECT_EQ(Opened(journal), NamesFrom(0, names_.size())) << Listing(journal_);
    for (const std::wstring& name : names_)
        EXPECT_NE(Output(name, L"igs").find("format=igs"), std::string::npos) << Utf8(name);
    if (row.after) row.after(*this);

    // Everything queued before this close is handled before it: a run that input left to come
    // would show in the journal.
    ASSERT_TRUE(tool.RoundTrip());
    ::PostMessageW(tool.form(), WM_CLOSE, 0, 0);
    std::optional<ForeignBox> box = tool.WaitForBox(10000);
    if (box) {
        ADD_FAILURE() << "a box came up on closing after the run" << BoxListing(*box);
        tool.Press(*box, box->text == kNotRespondingQuestion ? IDYES : box->Has(IDNO) ? IDNO : IDOK);
    }
    DWORD exitCode = 99;
    EXPECT_TRUE(tool.WaitForExit(10000, &exitCode)) << "the tool did not end when closed after the run";
    EXPECT_EQ(exitCode, 0u);
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000));
    const std::vector<JournalEntry> all = Journal();
    EXPECT_EQ(test::KindCount(all, "start"), row.runs) << Listing(journal_);
    EXPECT_EQ(test::KindCount(all, "quit"), row.runs) << Listing(journal_);
    EXPECT_EQ(OpenCalls(all), row.runs * names_.size()) << Listing(journal_);
}

std::optional<ForeignBox> StopRun::Question(ToolDriver& tool, ULONGLONG askedAt) {
    std::optional<ForeignBox> box = tool.WaitForBox(kNotRespondingMs + 5000);
    const ULONGLONG tookMs = ::GetTickCount64() - askedAt;
    EXPECT_TRUE(box.has_value()) << (tool.running() ? "no question" : "the tool ended without asking")
                                 << Listing(journal_);
    if (!box) return box;
    EXPECT_GE(tookMs, kNotRespondingMs * 9 / 10) << "asked before the call had its time";
    EXPECT_LT(tookMs, kNotRespondingMs + 4000u) << "asked late";
    EXPECT_EQ(box->title, test::WindowText(tool.form()));
    EXPECT_EQ(box->text, kNotRespondingQuestion) << BoxListing(*box);
    EXPECT_TRUE(box->Has(IDYES) && box->Has(IDNO) && !box->Has(IDOK)) << "not a Yes/No box" << BoxListing(*box);
    return box;
}

// The call in flight never returns: the tool asks whether to end; Yes ends it at once, No keeps
// it waiting until the next stop request asks again.
void StopRun::ThenAsks(const Row& row, ULONGLONG actedAt) {
    ToolDriver& first = this->tool();
    std::optional<ForeignBox> box = Question(first, actedAt);
    ASSERT_TRUE(box.has_value());
    if (row.then == Then::AsksAgain) {
        ASSERT_TRUE(first.Press(*box, IDNO));
        EXPECT_TRUE(test::PumpUntil([&] { return first.Boxes().empty(); }, 3000)) << "the question stays up";
        EXPECT_TRUE(first.RoundTrip()) << "the window thread does not serve its queue after No";
        EXPECT_FALSE(test::PumpUntil([&] { return !first.Boxes().empty() || !first.running(); }, 2 * kNotRespondingMs))
            << "No did not keep the tool waiting";
        ASSERT_TRUE(first.running());
        const ULONGLONG again = ::GetTickCount64();
        ::PostMessageW(first.form(), WM_SYSCOMMAND, SC_CLOSE, 0);
        box = Question(first, again);
        ASSERT_TRUE(box.has_value());
    }
    ASSERT_TRUE(first.Press(*box, IDYES));
    const ULONGLONG answered = ::GetTickCount64();
    DWORD exitCode = 99;
    EXPECT_TRUE(first.WaitForExit(2000, &exitCode)) << "Yes did not end the tool at once";
    std::printf("  Yes ended the tool in %llu ms with exit code %lu\n", ::GetTickCount64() - answered, exitCode);

    if (row.then == Then::EndedByASecondRun) {
        // The instance left behind still hangs, and its record says that its run has gone: the next
        // run tells it to close, and it does, before that run starts an instance of its own.
        const std::vector<DWORD> hung = test::StartedStandins(Journal());
        ASSERT_EQ(hung.size(), 1u) << Listing(journal_);
        config_->Delete(L"HangPumpingAtOpen");
        ToolDriver* second = StartTool();
        ASSERT_NE(second, nullptr) << "the second tool did not come up with the parts listed";
        second->Click(cmdConvert);
        EXPECT_EQ(test::WaitForStandinExit(hung[0], 20000), std::optional<DWORD>(5))
            << "the instance left behind was not told to close" << Listing(journal_);
        const std::wstring done = L"Converted " + std::to_wstring(names_.size()) + L" files in : ";
        EXPECT_TRUE(test::PumpUntil(
            [&] { return test::KindCount(Journal(), "quit") > 0 && second->Text(Label1) == done; }, 20000))
            << "the second run did not convert every file: " << Utf8(second->Text(Label1)) << Listing(journal_);
        ::PostMessageW(second->form(), WM_CLOSE, 0, 0);
        EXPECT_TRUE(second->WaitForExit(10000, &exitCode)) << "the second tool did not end when closed";
        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000));
        const std::vector<JournalEntry> journal = Journal();
        EXPECT_EQ(test::KindCount(journal, "prompt-closed"), 1u) << Listing(journal_);
        EXPECT_EQ(test::KindCount(journal, "start"), 2u) << Listing(journal_);
        EXPECT_EQ(test::KindCount(journal, "quit"), 1u) << Listing(journal_);
        std::vector<std::string> opened = NamesFrom(0, 2);
        for (const std::string& name : NamesFrom(0, names_.size())) opened.push_back(name);
        EXPECT_EQ(Opened(journal), opened) << Listing(journal_);
        return;
    }

    const std::vector<JournalEntry> journal = Journal();
    EXPECT_EQ(test::KindCount(journal, "start"), 1u) << Listing(journal_);
    EXPECT_EQ(test::KindCount(journal, "quit"), 0u) << Listing(journal_);
    EXPECT_EQ(Opened(journal), NamesFrom(0, 2)) << Listing(journal_);
    EXPECT_EQ(OpenCalls(journal), 2u) << "the hung Open has no call line; no other Open came" << Listing(journal_);
    // The hung instance waits until it is let go, then ends itself.
    const std::vector<DWORD> pids = test::StartedStandins(journal);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(test::WaitForStandinExit(pids[0], 0).has_value()) << "the hung instance is gone already";
    release_.Release();
    EXPECT_EQ(test::WaitForStandinExit(pids[0], 10000), std::optional<DWORD>(4)) << Listing(journal_);
}

// A busy application: the window answers all along; a call that stays busy for the patience fails
// its file; a second one in a row writes the application off for the rest of the run. Not a stop:
// the tool stays.
void StopRun::ThenBusy(const Row& row) {
    ToolDriver& tool = this->tool();
    const bool once = row.then == Then::FailsOneFile;
    const DWORD patience = once ? 2 * kBusyPatienceMs : kBusyPatienceMs;
    ASSERT_TRUE(test::WaitForJournal(
        journal_, [](const auto& journal) { return test::KindCount(journal, "busy") > 0; }, 5000))
        << "the stand-in turned nothing away" << Listing(journal_);
    const ULONGLONG busyFrom = ::GetTickCount64();
    bool busyEnded = false;
    size_t unanswered = 0, unserved = 0, samples = 0;
    std::optional<ForeignBox> box;
    test::PumpUntil(
        [&] {
            if (once && !busyEnded && ::GetTickCount64() - busyFrom >= patience * 3 / 2) {
                config_->Delete(L"BusyMs");
                busyEnded = true;
            }
            const std::vector<ForeignBox> up = tool.Boxes();
            if (!up.empty()) {
                box = up.front();
                return true;
            }
            ++samples;
            DWORD_PTR ignored = 0;
            if (::SendMessageTimeoutW(tool.form(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored) == 0) ++unanswered;
            if (!tool.RoundTrip(1000)) ++unserved;
            return !tool.running();
        },
        once ? 30000 : 15000);
    const ULONGLONG tookMs = ::GetTickCount64() - busyFrom;
    config_->Delete(L"BusyMs");
    EXPECT_EQ(unanswered, 0u) << "of " << samples << " sent messages during the busy wait";
    EXPECT_EQ(unserved, 0u) << "of " << samples << " posted messages during the busy wait";
    ASSERT_TRUE(box.has_value()) << (tool.running() ? "no report" : "the tool ended") << Listing(journal_);
    if (box->text == kNotRespondingQuestion) {  // a stop question, answered No so that nothing ends
        tool.Press(*box, IDNO);
        FAIL() << "a busy application made the tool ask" << BoxListing(*box);
    }
    // Two patiences for the two calls in a row, one more for a Quit that stays busy too; not one
    // for each of the six files.
    if (!once) {
        EXPECT_LT(tookMs, 3 * patience + 1500u) << "the files left each waited for the application";
    }

    const std::vector<JournalEntry> journal = Journal();
    const std::vector<std::wstring> lines = box->Lines();
    const auto lineOf = [&](const std::wstring& name) {
        for (const std::wstring& line : lines)
            if (line.rfind(name + L": ", 0) == 0) return line;
        return std::wstring();
    };
    EXPECT_EQ(box->title, kCaption);
    EXPECT_TRUE(box->Has(IDNO) && box->text.ends_with(kOpenListQuestion)) << BoxListing(*box);
    EXPECT_EQ(box->iconColour, ForeignBox::Colour::Yellow) << "not the warning icon" << BoxListing(*box);
    EXPECT_FALSE(Contains(box->text, L"The run was stopped")) << BoxListing(*box);
    const size_t failed = once ? 1 : names_.size();
    EXPECT_TRUE(Contains(box->text, std::to_wstring(failed) + L" of " + std::to_wstring(names_.size()) +
                                        L" files were not converted"))
        << BoxListing(*box);
    // Every failed file is named, each under a reason of the busy application; no other is.
    for (const std::wstring& line : lines) {
        if (line.size() > 2 && line.back() == L':' && line.find(L" files):") != std::wstring::npos) {
            EXPECT_TRUE(Contains(line, L"stayed busy")) << Utf8(line) << BoxListing(*box);
        }
    }
    for (size_t i = 0; i < names_.size(); ++i) {
        const std::wstring line = lineOf(names_[i]);
        if (i < failed) {
            EXPECT_TRUE(Contains(box->text, names_[i])) << Utf8(names_[i]) << BoxListing(*box);
            if (!line.empty()) {
                EXPECT_TRUE(Contains(line, L"stayed busy")) << Utf8(names_[i]) << BoxListing(*box);
            }
            EXPECT_TRUE(Output(names_[i], L"igs").empty()) << Utf8(names_[i]);
        } else {
            EXPECT_FALSE(Contains(box->text, names_[i])) << Utf8(names_[i]) << BoxListing(*box);
            EXPECT_FALSE(Output(names_[i], L"igs").empty()) << Utf8(names_[i]);
        }
    }
    EXPECT_EQ(Opened(journal), NamesFrom(once ? 1 : 0, names_.size() - failed)) << Listing(journal_);
    EXPECT_EQ(tool.Text(Label1), L"Converted " + std::to_wstring(names_.size() - failed) + L" of " +
                                     std::to_wstring(names_.size()) + L" files in : ");

    // The report's No leaves the tool up and working, as OK does.
    ASSERT_TRUE(tool.Press(*box, IDNO));
    EXPECT_TRUE(test::PumpUntil([&] { return tool.Boxes().empty(); }, 3000)) << "the report stays up";
    EXPECT_FALSE(test::PumpUntil([&] { return !tool.running(); }, 1000)) << "the tool ended after the report";
    EXPECT_TRUE(tool.RoundTrip());
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_, 15000)) << "the stand-in did not end after the run";
    ::PostMessageW(tool.form(), WM_CLOSE, 0, 0);
    DWORD exitCode = 99;
    EXPECT_TRUE(tool.WaitForExit(5000, &exitCode)) << "the tool did not end when closed after the run";
    EXPECT_EQ(exitCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StopRun, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vt
