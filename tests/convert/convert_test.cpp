// The conversion run against the stand-in CAD application, across processes as with the real one.
#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <algorithm>
#include <memory>

#include "app/form1.h"
#include "common/raii.h"
#include "convert/cadapp.h"
#include "convert/convertfiles.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using Microsoft::WRL::ComPtr;
using test::JournalEntry;
using test::Utf8;
using test::WindowText;
using namespace test::protocol;

// The last three characters are cut and the extension is appended. From gear.part that removes
// "art" and leaves "gear.p", hence gear.pstp. A path shorter than three characters loses
// everything, so "ab" becomes just stl.
TEST(TargetPathFor, ReplacesExactlyTheLastThreeCharacters) {
    struct Case {
        const wchar_t* source;
        const wchar_t* ext;
        const wchar_t* target;
    };
    const Case cases[] = {
        {L"Z:\\parts\\gear.par", L"stp", L"Z:\\parts\\gear.stp"},
        {L"Z:\\parts\\gear.par", L"x_t", L"Z:\\parts\\gear.x_t"},
        {L"Z:\\parts\\GEAR.PAR", L"igs", L"Z:\\parts\\GEAR.igs"},
        {L"Z:\\parts\\gear.part", L"stp", L"Z:\\parts\\gear.pstp"},  // counts characters, not the dot
        {L"ab", L"stl", L"stl"},
    };
    for (const Case& c : cases) EXPECT_EQ(TargetPathFor(c.source, c.ext), c.target) << Utf8(c.source);
}

// The journal's call lines, without the events between them.
std::vector<JournalEntry> CallEntries(const std::vector<JournalEntry>& journal) {
    std::vector<JournalEntry> calls;
    for (const JournalEntry& e : journal)
        if (e.kind == "call") calls.push_back(e);
    return calls;
}

// The comparison yields 0 or 1, so the sum is the number of entries of that kind.
size_t CountKind(const std::vector<JournalEntry>& journal, const std::string& kind) {
    size_t n = 0;
    for (const JournalEntry& e : journal) n += e.kind == kind;
    return n;
}

// A setting's put or get, with the value it carried, as the journal shows it.
struct SettingCall {
    // Kept apart from Call because the restore test compares the values carried, which Call's
    // types and flags do not show.
    DISPID setting;
    WORD flags;
    std::string value;
    bool operator==(const SettingCall&) const = default;
    // GoogleTest finds this by argument-dependent lookup and uses it to print a readable call when
    // a comparison fails.
    friend void PrintTo(const SettingCall& call, std::ostream* out) {
        *out << "{" << MemberName({App, call.setting}) << ", " << FlagsName(call.flags) << ", \"" << call.value
             << "\"}";
    }
};

class Convert : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs without COM or without a
        // window.
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        journal_ = folder_.path() + L"\\journal.txt";
        config_ = std::make_unique<test::StandinConfig>(journal_);
        form_ = Form1::Load();
        ASSERT_TRUE(form_);
        form_->Show();
    }

    void TearDown() override {
        form_.reset();
        EXPECT_TRUE(test::WaitForStandinsToEnd(journal_)) << "a stand-in is still running";
        config_.reset();
    }

    // Part files a.par, b.par, ... in their own folder, scanned into the window.
    void ScanParts(std::initializer_list<const wchar_t*> names) {
        for (const wchar_t* name : names) parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part data");
        // Sets the folder directly and scans it, without the folder dialog. The count is compared
        // with names alone, so a test calls this once, while the parts folder is still empty.
        form_->FolderPath = parts_.path();
        ASSERT_TRUE(form_->ScanFolder());
        ASSERT_EQ(form_->FileCount, static_cast<std::int32_t>(names.size()));
    }

    // Sent, not posted: the call returns when the click has been handled, so the whole run is over
    // and its results can be checked at once.
    void ClickConvert() { ::SendMessageW(form_->Control(cmdConvert), BM_CLICK, 0, 0); }

    std::wstring Part(const std::wstring& name) const { return parts_.path() + L"\\" + name; }

    std::vector<JournalEntry> Journal() const { return test::ReadJournal(journal_); }

    // The SaveAs calls in the journal, by their target path.
    std::vector<std::string> SavedTargets() const {
        // Lists the calls made, whatever came of them, so a SaveAs that failed is in here too.
        std::vector<std::string> targets;
        for (const JournalEntry& entry : CallEntries(Journal()))
            if (Call::From(entry).member() == Member{Doc, SaveAs}) targets.push_back(entry.field("path"));
        return targets;
    }

    void SelectFormat(ControlId option) { ::SendMessageW(form_->Control(option), BM_CLICK, 0, 0); }

    // Declared first, so it is built before the other members and destroyed after them; interface
    // pointers in the window must be gone before the apartment is.
    ComApartment com_;
    test::TempFolder folder_{L"run"};
    test::TempFolder parts_{L"parts"};
    std::wstring journal_;
    std::unique_ptr<test::StandinConfig> config_;
    test::MessageBoxWatcher boxes_;
    std::unique_ptr<Form1> form_;
};

// The full path of a user: browse, choose a format, convert. It checks the window, the files and
// then the exact sequence of calls that crossed the process boundary.
TEST_F(Convert, ConvertsEveryListedFileThroughTheDialogAndReports) {
    for (const wchar_t* name : {L"gear.par", L"bolt.par", L"nut.par"})
        parts_.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");
    {
        // Must exist before the click, because the click opens a modal dialog and returns only
        // when something has closed it.
        test::FolderDialogDriver driver({test::FolderDialogDriver::Confirm(parts_.path())});
        ::SendMessageW(form_->Control(cmdBrowse), BM_CLICK, 0, 0);
        ASSERT_TRUE(driver.finished());
    }
    ASSERT_TRUE(::IsWindowEnabled(form_->Control(cmdConvert)));
    SelectFormat(optSTP);
    ClickConvert();

    // The window after the run.
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 3 files in : ");
    EXPECT_EQ(WindowText(form_->Control(Text1)), parts_.path() + L"\\");
    EXPECT_TRUE(::IsWindowEnabled(form_->Control(Text1)));
    EXPECT_TRUE(::IsWindowEnabled(form_->Control(cmdConvert)));
    // FileIndex ends at the number of files, 3, while the list box counts from zero and rests on
    // its last entry, 2.
    EXPECT_EQ(form_->FileIndex, 3);
    EXPECT_EQ(::SendMessageW(form_->Control(List1), LB_GETCURSEL, 0, 0), 2);
    EXPECT_EQ(form_->CadApp, nullptr);
    EXPECT_EQ(form_->CadDoc, nullptr);
    EXPECT_TRUE(boxes_.seen().empty());

    // The output beside each part file, and the part files untouched.
    const std::vector<std::wstring> listed = test::ListBoxEntries(form_->Control(List1));
    // The order is taken from the list box and not from the names above, since the run follows the
    // list and the list may be ordered differently.
    ASSERT_EQ(listed.size(), 3u);
    for (const std::wstring& name : listed) {
        const std::wstring source = Part(name);
        const std::wstring target = source.substr(0, source.size() - 3) + L"stp";
        EXPECT_EQ(test::ReadFileBytes(target),
                  "Vortaline stand-in output\r\nsource=" + Utf8(source) + "\r\nformat=stp\r\n");
        EXPECT_EQ(test::ReadFileBytes(source), "part");
    }
    // The paths of the last file stay behind after the run.
    EXPECT_EQ(form_->SourcePath, Part(listed.back()));
    EXPECT_EQ(form_->TargetPath, Part(listed.back()).substr(0, Part(listed.back()).size() - 3) + L"stp");

    // Exactly these calls, in this order: by DISPID, flags, argument types and named DISPIDs.
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    const std::vector<JournalEntry> journal = Journal();
    // An instance that the run started itself gets its two settings turned off without being asked
    // for their old values, as there is no user's state to restore.
    std::vector<Call> expected = {
        Call{App, Setting59, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}},
        Call{App, Setting18, PropertyPut, {VT_BOOL}, {DISPID_PROPERTYPUT}},
    };
    // Four calls for each file, so with the two settings before and Quit after them the list has 2
    // + 3 * 4 + 1 = 15 entries.
    for (int i = 0; i < 3; ++i) {
        expected.push_back(Call{App, Documents, MethodOrGet, {}, {}});
        expected.push_back(Call{Docs, Open, MethodOrGet, {VT_BYREF | VT_BSTR}, {}});
        // The target path goes as a named argument with DISPID 0, whereas Open takes its path by
        // position.
        expected.push_back(Call{Doc, SaveAs, Method, {VT_BYREF | VT_BSTR}, {0}});
        expected.push_back(Call{Doc, Close, Method, {}, {}});
    }
    expected.push_back(Call{App, Quit, Method, {}, {}});
    EXPECT_EQ(CallsOf(journal), expected);
    const std::vector<JournalEntry> calls = CallEntries(journal);
    // The checks below read the calls by their place: without them all, the test has failed above.
    ASSERT_EQ(calls.size(), expected.size());
    for (const JournalEntry& call : calls)
        EXPECT_EQ(call.field("hr"), Hr(S_OK)) << testing::PrintToString(Call::From(call));
    EXPECT_EQ(calls[0].field("value"), "0");
    EXPECT_EQ(calls[1].field("value"), "0");
    for (int i = 0; i < 3; ++i) {
        const std::wstring source = Part(listed[static_cast<size_t>(i)]);
        // Two settings come first, then groups of four: Documents at 2 + 4i, Open at 3 + 4i,
        // SaveAs at 4 + 4i. For the second file, i = 1, the two paths are at 7 and 8.
        EXPECT_EQ(calls[static_cast<size_t>(3 + 4 * i)].field("path"), Utf8(source));
        EXPECT_EQ(calls[static_cast<size_t>(4 + 4 * i)].field("path"),
                  Utf8(source.substr(0, source.size() - 3) + L"stp"));
    }
    EXPECT_EQ(CountKind(journal, "start"), 1u);
    EXPECT_EQ(CountKind(journal, "names"), 0u) << "members are called by DISPID alone";
    EXPECT_EQ(CountKind(journal, "quit"), 1u);
    // The last entry must be the exit: its live count tells whether references were still held
    // when the process ended.
    ASSERT_EQ(journal.back().kind, "exit");
    EXPECT_EQ(journal.back().field("live"), "0") << "every reference released";
}

// The list survives a run, so a second click needs no new scan. No option is chosen before the
// first click, which therefore writes the default format, igs.
TEST_F(Convert, ASecondClickConvertsTheSameListAgainInTheNewFormat) {
    ScanParts({L"gear.par", L"plate.par"});
    ClickConvert();
    // The first instance must be gone before the second click, or that run could find it still
    // there and the count of starts would mean nothing.
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    SelectFormat(optXT);
    ClickConvert();
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 2 files in : ");
    for (const wchar_t* base : {L"gear", L"plate"}) {
        EXPECT_FALSE(test::ReadFileBytes(Part(std::wstring(base) + L".igs")).empty()) << Utf8(base);
        EXPECT_NE(test::ReadFileBytes(Part(std::wstring(base) + L".x_t")).find("format=x_t"), std::string::npos)
            << Utf8(base);
    }
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    EXPECT_EQ(CountKind(Journal(), "start"), 2u) << "each run starts the application anew";
    EXPECT_EQ(CountKind(Journal(), "quit"), 2u);
}

TEST_F(Convert, AttachesToARunningInstanceAndLeavesItAsItWas) {
    // One setting on and one off: a run that put back a fixed value for both, instead of what it
    // had read, would get one of them wrong.
    config_->SetDword(L"Setting59", 1);
    config_->SetDword(L"Setting18", 0);
    // Created before the process starts, so its signal cannot come too early to be seen; manual
    // reset keeps it set.
    UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, L"VortalineStandinReady"));
    test::ToolProcess running(test::StandinExe(), L"/run");
    ASSERT_TRUE(running.started());
    const HANDLE waits[] = {ready.get(), running.handle()};
    ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0) << "the stand-in did not come up";

    ScanParts({L"gear.par", L"bolt.par"});
    ClickConvert();
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 2 files in : ");

    // No waiting for an exit here, because the instance is meant to be still running.
    const std::vector<JournalEntry> journal = Journal();
    EXPECT_EQ(CountKind(journal, "start"), 1u) << "no second instance";
    EXPECT_EQ(CountKind(journal, "quit"), 0u) << "the user's session is not shut down";
    // Gets and puts go into one list, so the comparison also proves their order: both reads come
    // before the first write, and the old values are written last.
    std::vector<SettingCall> settings;
    for (const JournalEntry& entry : CallEntries(journal)) {
        const Call call = Call::From(entry);
        if (call.dispid == Setting59 || call.dispid == Setting18)
            settings.push_back({call.dispid, call.flags, entry.field("value")});
    }
    // Read, turned off for the run, then put back as they were.
    EXPECT_EQ(settings, (std::vector<SettingCall>{{Setting59, PropertyGet, "1"},
                                                  {Setting18, PropertyGet, "0"},
                                                  {Setting59, PropertyPut, "0"},
                                                  {Setting18, PropertyPut, "0"},
                                                  {Setting59, PropertyPut, "1"},
                                                  {Setting18, PropertyPut, "0"}}));
    EXPECT_EQ(SavedTargets().size(), 2u);

    // Still running, and still answering; then this test ends it.
    EXPECT_EQ(::WaitForSingleObject(running.handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    ComPtr<IDispatch> app;
    ASSERT_TRUE(cad::Attach(app).ok());
    VARIANT_BOOL value = VARIANT_FALSE;
    ASSERT_TRUE(cad::GetSetting(app.Get(), Setting59, value).ok());
    EXPECT_EQ(value, VARIANT_TRUE);
    EXPECT_TRUE(cad::Quit(app.Get()).ok());
    // Released before the wait, so that the test's own reference is not counted in the live field
    // of the exit entry.
    app.Reset();
    EXPECT_TRUE(running.WaitForExit(20000));
    EXPECT_EQ(Journal().back().field("live"), "0");
}

// Both cases stop the run before any file is converted. The user gets one message box with the
// reason and the name of each file, not a box per file.
TEST_F(Convert, SaysSoWhenTheApplicationCannotBeReached) {
    struct Case {
        const char* what;
        bool unregistered;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {"refuses to start", false, L"could not be started"},
        {"not registered", true, L"not installed"},
    };
    ScanParts({L"gear.par", L"bolt.par", L"nut.par"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.unregistered) {
            // Unregistered only after the scan and just around the click, as the registration is
            // shared by the other tests.
            test::ToolProcess unregister(test::StandinExe(), L"/unregserver");
            ASSERT_TRUE(unregister.WaitForExit(20000));
        } else {
            config_->SetDword(L"RefuseStart", 1);
        }
        // The watcher keeps the boxes of earlier passes, so each pass counts from where it began.
        const size_t before = boxes_.seen().size();
        ClickConvert();
        if (c.unregistered) {
            test::ToolProcess reregister(test::StandinExe(), L"/regserver");
            // Starts at 1, so an exit code that was never filled in does not pass for success.
            DWORD code = 1;
            ASSERT_TRUE(reregister.WaitForExit(20000, &code));
            ASSERT_EQ(code, 0u);
        }
        EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 0 of 3 files in : ");
        EXPECT_EQ(WindowText(form_->Control(Text1)), parts_.path() + L"\\");
        EXPECT_TRUE(SavedTargets().empty());
        ASSERT_EQ(boxes_.seen().size(), before + 1);
        const test::SeenMessageBox& box = boxes_.seen().back();
        EXPECT_EQ(box.title, L"Vortaline Converter v1.0");
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, IDI_WARNING));
        EXPECT_NE(box.text.find(L"could not be reached"), std::wstring::npos) << Utf8(box.text);
        EXPECT_NE(box.text.find(c.reason), std::wstring::npos) << Utf8(box.text);
        for (const wchar_t* name : {L"gear.par", L"bolt.par", L"nut.par"})
            EXPECT_NE(box.text.find(name), std::wstring::npos) << Utf8(name);
        // Back to 0 for the next pass, so that the two causes do not mix.
        config_->SetDword(L"RefuseStart", 0);
    }
}

// The failing file is the middle one of three, which shows both that the file before it is kept
// and that the run goes on to the one after it.
TEST_F(Convert, AFailedOpenOrWriteIsReportedAndNothingIsWrittenInItsName) {
    struct Case {
        const char* what;
        const wchar_t* setting;
        Member failedStep;  // the last call made for the failing file
    };
    const Case cases[] = {
        {"open fails", L"FailOpen", {Docs, Open}},
        {"write fails", L"FailWrite", {Doc, Close}},  // the close is still made
    };
    ScanParts({L"a.par", L"b.par", L"c.par"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(journal_.c_str());
        config_->SetNames(c.setting, {L"b.par"});
        const size_t before = boxes_.seen().size();
        ClickConvert();
        config_->SetNames(c.setting, {});
        EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 2 of 3 files in : ");
        EXPECT_TRUE(test::ReadFileBytes(Part(L"b.igs")).empty()) << "no output for the failed file";
        EXPECT_NE(test::ReadFileBytes(Part(L"a.igs")).find("a.par"), std::string::npos);
        EXPECT_NE(test::ReadFileBytes(Part(L"c.igs")).find("c.par"), std::string::npos);
        ASSERT_EQ(boxes_.seen().size(), before + 1);
        const std::wstring& text = boxes_.seen().back().text;
        EXPECT_NE(text.find(L"b.par: Cannot "), std::wstring::npos) << Utf8(text);
        // Files that were converted are not mentioned in the report.
        EXPECT_EQ(text.find(L"a.par"), std::wstring::npos) << Utf8(text);

        ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
        const std::vector<JournalEntry> calls = CallEntries(Journal());
        // The failed file's calls end where it failed; the next file starts afresh.
        std::vector<Member> members;
        for (const JournalEntry& call : calls) members.push_back(Call::From(call).member());
        const std::string path = Utf8(Part(L"b.par"));
        // The first call that carries the path of b.par is its Open. From there the search runs to
        // the next Documents call, which begins the following file, so the call just before that
        // is the last one made for b.par.
        size_t open = 0;
        while (open < calls.size() && calls[open].field("path") != path) ++open;
        ASSERT_LT(open, calls.size());
        size_t next = open + 1;
        while (next < calls.size() && members[next] != Member{App, Documents}) ++next;
        // After two settings and four calls for a.par, the Open of b.par is at 7. If it fails, the
        // next Documents call is at 8 and the step is Open; if the write fails, SaveAs and Close
        // follow at 8 and 9, and the step is Close.
        EXPECT_EQ(members[next - 1], c.failedStep);
        const std::vector<std::string> saved = SavedTargets();
        // Close as the last step tells the two cases apart: the document was open, so it had to be
        // closed even though the write failed.
        const bool writeFails = c.failedStep == Member{Doc, Close};
        EXPECT_EQ(std::count(saved.begin(), saved.end(), Utf8(Part(L"b.igs"))), writeFails ? 1 : 0)
            << "a failed open gets no write, on no document";
        // The failed write still counts as a call, giving three; a failed open leaves just those
        // of a.par and c.par.
        EXPECT_EQ(saved.size(), writeFails ? 3u : 2u);
        EXPECT_EQ(Journal().back().field("live"), "0");
    }
}

// What a thread timer sends to the window while a run holds it.
struct DuringRun {
    // Static, because a timer procedure is a plain function and gets no pointer to an object; the
    // test sets it before it starts the timer.
    static inline HWND form = nullptr;
    // Neither TRUE nor FALSE, so the test fails if the timer never met a run. textEnabled starts
    // as true for the same reason.
    static inline LRESULT queryEndSession = -1;
    static inline bool textEnabled = true;
    // Once the first file is under way.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
        // Earlier ticks leave the timer running and try again 50 ms later; the first one that
        // finds a file under way stops it and takes the readings once.
        if (WindowText(::GetDlgItem(form, Label1)) != L"Converting file...") return;
        ::KillTimer(nullptr, timer);
        // The timer procedure runs on the window's own thread, from the message loop that the run
        // keeps going, so this asks the window in the middle of its run.
        queryEndSession = ::SendMessageW(form, WM_QUERYENDSESSION, 0, 0);
        textEnabled = ::IsWindowEnabled(::GetDlgItem(form, Text1)) != FALSE;
    }
};

// Input that arrives during a run must be dropped and not merely delayed, so the state is checked
// only after a further half second of pumping messages.
TEST_F(Convert, InputDuringARunChangesNothingThenOrLater) {
    config_->SetDword(L"SlowMs", 150);
    ScanParts({L"a.par", L"b.par", L"c.par"});
    // Waiting in the queue when the run starts, so the window meets them during the run: an
    // option, a second Convert, Help; and the session's end is asked about.
    ::PostMessageW(form_->Control(optSTL), BM_CLICK, 0, 0);
    ::PostMessageW(form_->Control(cmdConvert), BM_CLICK, 0, 0);
    ::PostMessageW(form_->Control(cmdHelp), BM_CLICK, 0, 0);
    DuringRun::form = form_->hwnd();
    ::SetTimer(nullptr, 0, 50, &DuringRun::Tick);
    ClickConvert();
    // Whatever was put off would come now.
    test::PumpUntil([] { return false; }, 500);

    EXPECT_EQ(DuringRun::queryEndSession, FALSE) << "the session's end is held off during a run";
    EXPECT_FALSE(DuringRun::textEnabled) << "the folder text is disabled during the run";
    // The same question after the run, to show that the refusal ends with it.
    EXPECT_EQ(::SendMessageW(form_->hwnd(), WM_QUERYENDSESSION, 0, 0), TRUE) << "and allowed after it";
    // The queued click on the STL option changed neither the stored extension nor the buttons.
    EXPECT_EQ(form_->TargetExt, L"igs");
    EXPECT_EQ(::SendMessageW(form_->Control(optIGS), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(::SendMessageW(form_->Control(optSTL), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_TRUE(::IsWindowVisible(form_->hwnd())) << "Help was not carried out";
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 3 files in : ");
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    EXPECT_EQ(CountKind(Journal(), "start"), 1u) << "no second run";
    // All three targets end in igs and appear once, so neither the option nor the second Convert
    // had an effect on the run.
    EXPECT_EQ(SavedTargets(),
              (std::vector<std::string>{Utf8(Part(L"a.igs")), Utf8(Part(L"b.igs")), Utf8(Part(L"c.igs"))}));
}

// Calls that meet a busy application must be waited out, so the run ends with every file converted
// and no message box.
TEST_F(Convert, WaitsOutABusyApplication) {
    config_->SetDword(L"BusyMs", 3000);
    ScanParts({L"gear.par", L"bolt.par"});
    ClickConvert();
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 2 files in : ");
    EXPECT_TRUE(boxes_.seen().empty());
    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    // Without a busy entry the success above would prove nothing about waiting.
    EXPECT_GT(CountKind(Journal(), "busy"), 0u) << "the stand-in was not busy: the case tests nothing";
}

TEST_F(Convert, StartsTheApplicationAgainWhenItDiesMidRun) {
    config_->SetString(L"DieAtOpen", L"f3.par");
    ScanParts({L"f1.par", L"f2.par", L"f3.par", L"f4.par", L"f5.par", L"f6.par"});
    ClickConvert();
    // The file whose open the death cut off is tried once more, on the new instance.
    EXPECT_EQ(WindowText(form_->Control(Label1)), L"Converted 6 files in : ");
    // Six outputs: those from before the death are still there, and f3 itself was not skipped.
    for (const wchar_t* name : {L"f1", L"f2", L"f3", L"f4", L"f5", L"f6"})
        EXPECT_FALSE(test::ReadFileBytes(Part(std::wstring(name) + L".igs")).empty()) << Utf8(name);
    EXPECT_TRUE(boxes_.seen().empty());

    ASSERT_TRUE(test::WaitForStandinsToEnd(journal_));
    const std::vector<JournalEntry> journal = Journal();
    EXPECT_EQ(CountKind(journal, "start"), 2u) << "started once more, and only once";
    EXPECT_EQ(CountKind(journal, "die"), 1u);
    // The new instance got the settings turned off again, and was shut down at the end.
    size_t secondStart = 0;
    // The loop does not stop at the first match, so it ends with the index of the last start,
    // which is the second one.
    for (size_t i = 0; i < journal.size(); ++i)
        if (journal[i].kind == "start") secondStart = i;
    std::vector<DISPID> after;
    for (size_t i = secondStart; i < journal.size(); ++i) {
        const Call call = Call::From(journal[i]);
        // Calls on documents are left out, so the list begins with the two settings and ends with
        // Quit.
        if (call.object == App) after.push_back(call.dispid);
    }
    // Guards the fixed places read below: two settings and Quit make at least three.
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(after[0], Setting59);
    EXPECT_EQ(after[1], Setting18);
    // The run started this instance too, so it also has to shut it down.
    EXPECT_EQ(after.back(), Quit);
    EXPECT_EQ(journal.back().field("live"), "0");
}

}  // namespace
}  // namespace vt
