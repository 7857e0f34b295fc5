// Browse: the real folder dialog, the scan into List1, and the messages when there is nothing to convert.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <set>

#include "app/form1.h"
#include "common/error.h"
#include "common/path.h"
#include "common/raii.h"
#include "discovery/folderscan.h"
#include "discovery/parsecount.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::FolderDialogDriver;
using test::WindowText;

std::vector<std::wstring> ListEntries(const Form1& form) { return test::ListBoxEntries(form.Control(List1)); }

class Browse : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(com_.result()));
        form_ = Form1::Load();
        ASSERT_TRUE(form_);
        form_->Show();
    }

    // Clicks Browse and answers its dialogs with `steps`; returns when the command has ended.
    void ClickBrowse(std::vector<FolderDialogDriver::Step> steps) {
        FolderDialogDriver driver(std::move(steps));
        ::SendMessageW(form_->Control(cmdBrowse), BM_CLICK, 0, 0);
        EXPECT_TRUE(driver.finished()) << "steps left unused";
        EXPECT_EQ(driver.problem(), L"");
        titles_ = driver.titles();
    }

    // Expects the window in the state that Browse leaves when it ends on a message.
    void ExpectNotScanned() {
        EXPECT_TRUE(ListEntries(*form_).empty());
        EXPECT_EQ(WindowText(form_->Control(Label1)), L"");
        EXPECT_EQ(WindowText(form_->Control(Text1)), L"");
        EXPECT_FALSE(::IsWindowEnabled(form_->Control(cmdConvert)));
    }

    void ExpectScanned(const std::wstring& folder, const std::set<std::wstring>& names) {
        const std::vector<std::wstring> entries = ListEntries(*form_);
        EXPECT_EQ(std::set<std::wstring>(entries.begin(), entries.end()), names);
        EXPECT_EQ(entries.size(), names.size()) << "each name once";
        EXPECT_EQ(form_->FileCount, static_cast<std::int32_t>(names.size()));
        EXPECT_EQ(form_->FolderPath, folder);
        EXPECT_EQ(WindowText(form_->Control(Text1)), folder);
        EXPECT_EQ(WindowText(form_->Control(Label1)), std::to_wstring(names.size()) + L" file(s) found in :");
        EXPECT_EQ(::SendMessageW(form_->Control(List1), LB_GETCURSEL, 0, 0), 0);
        EXPECT_TRUE(::IsWindowEnabled(form_->Control(cmdConvert)));
        // The list stays hidden, and it is left redrawing: a list still set not to redraw keeps
        // the scroll range it had before the names went in.
        const HWND list = form_->Control(List1);
        EXPECT_EQ(::GetWindowLongPtrW(list, GWL_STYLE) & WS_VISIBLE, 0);
        if (entries.size() >= 100) {
            SCROLLINFO scroll{};
            scroll.cbSize = sizeof scroll;
            scroll.fMask = SIF_RANGE;
            ASSERT_TRUE(::GetScrollInfo(list, SB_VERT, &scroll));
            EXPECT_EQ(scroll.nMax, static_cast<int>(entries.size()) - 1);
        }
        if (!entries.empty()) {
            EXPECT_EQ(form_->ScanItem, entries.back());
        }
    }

    ComApartment com_;
    test::MessageBoxWatcher boxes_;
    std::unique_ptr<Form1> form_;
    std::vector<std::wstring> titles_;
};

TEST_F(Browse, ListsTheChosenFoldersPartFiles) {
    struct Case {
        const char* what;
        std::wstring leaf;
        std::vector<std::wstring> files;
        std::set<std::wstring> listed;
    };
    const Case cases[] = {
        {"one file", L"one", {L"gear.par", L"readme.txt"}, {L"gear.par"}},
        {"many files, any case",
         L"many",
         {L"a.par", L"B.PAR", L"c.Par", L"d.par", L"e.dft", L"gear.part"},
         {L"a.par", L"B.PAR", L"c.Par", L"d.par"}},
        {"a name with #", L"hash", {L"flange#2.par", L"plate.par"}, {L"flange#2.par", L"plate.par"}},
        {"a folder named in Cyrillic and CJK",
         L"\u0414\u0435\u0442\u0430\u043b\u0438 \u90e8\u54c1",
         {L"\u03b3\u03c1\u03b1\u03bd\u03b1\u03b6\u03b9.par", L"ok.par"},
         {L"\u03b3\u03c1\u03b1\u03bd\u03b1\u03b6\u03b9.par", L"ok.par"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempFolder folder(c.leaf);
        for (const std::wstring& file : c.files) folder.AddFile(file);
        ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
        ExpectScanned(folder.path() + L"\\", c.listed);
        EXPECT_EQ(form_->ScanIndex, static_cast<std::int16_t>(c.listed.size() + 1));
    }
    EXPECT_TRUE(boxes_.seen().empty());
    EXPECT_EQ(titles_, std::vector<std::wstring>{L"Select Part files folder"});
}

TEST_F(Browse, ListsTwoThousandLongNamesInFull) {
    test::TempFolder folder(L"big");
    std::set<std::wstring> names;
    for (int i = 0; i < 2000; ++i) {
        std::wstring name = L"housing-bracket-" + std::to_wstring(100000 + i);
        name.resize(26, L'x');
        names.insert(name + L".par");
        folder.AddFile(name + L".par");
    }
    ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
    ExpectScanned(folder.path() + L"\\", names);
}

// The folder `name` of those that CTest makes before the test; empty when not run through CTest.
std::wstring Fixture(const std::wstring& name) {
    wchar_t fixtures[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"VORTALINE_FIXTURES", fixtures, MAX_PATH) == 0) return std::wstring();
    return std::wstring(fixtures) + L"\\" + name;
}

// A folder of `count` empty part files named 0.par, 1.par, ..., made before the test by CTest.
std::wstring BigFolder(int count) { return Fixture(L"parts-" + std::to_wstring(count)); }

TEST_F(Browse, RefusesAFolderWithMorePartFilesThanARunTakes) {
    const std::wstring folder = BigFolder(kMaxListedFiles + 1);
    ASSERT_FALSE(folder.empty()) << "VORTALINE_FIXTURES is not set: run this test through ctest";
    ClickBrowse({FolderDialogDriver::Confirm(folder)});
    ASSERT_EQ(boxes_.seen().size(), 1u);
    const test::SeenMessageBox& box = boxes_.seen()[0];
    EXPECT_EQ(box.title, L"Vortaline Converter v1.0");
    EXPECT_NE(box.text.find(L"32768"), std::wstring::npos) << "names how many the folder holds";
    EXPECT_NE(box.text.find(L"32767"), std::wstring::npos) << "names the limit";
    EXPECT_EQ(box.icon, ::LoadIconW(nullptr, IDI_WARNING));
    ExpectNotScanned();
}

TEST_F(Browse, ListsAFolderAtTheLimitInFull) {
    const std::wstring folder = BigFolder(kMaxListedFiles);
    ASSERT_FALSE(folder.empty()) << "VORTALINE_FIXTURES is not set: run this test through ctest";
    std::set<std::wstring> names;
    for (int i = 0; i < kMaxListedFiles; ++i) names.insert(std::to_wstring(i) + L".par");
    ClickBrowse({FolderDialogDriver::Confirm(folder)});
    EXPECT_TRUE(boxes_.seen().empty());
    ExpectScanned(folder + L"\\", names);
    EXPECT_EQ(form_->ScanIndex, 32767) << "the 16-bit counter stops at its top";
}

struct MessageCase {
    const char* what;
    bool cancel;
    std::vector<std::wstring> files;
    const wchar_t* text;
    LPCWSTR icon;
};

TEST_F(Browse, EndsOnAMessageWhenThereIsNothingToConvert) {
    const MessageCase cases[] = {
        {"cancelled", true, {}, L"No folder selected", IDI_EXCLAMATION},
        {"no part file",
         false,
         {L"notes.txt", L"gear.part", L"drawing.dft"},
         L"No Part file(s) in selected folder",
         IDI_INFORMATION},
    };
    test::TempFolder scanned(L"scanned");
    scanned.AddFile(L"first.par");
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case follows a successful scan, whose list must go.
        ClickBrowse({FolderDialogDriver::Confirm(scanned.path())});
        ASSERT_EQ(ListEntries(*form_).size(), 1u);

        test::TempFolder folder(L"empty");
        for (const std::wstring& file : c.files) folder.AddFile(file);
        // While the message is up, the list and status are already gone and Convert is off,
        // but the folder text still shows the previous folder.
        std::wstring textDuringMessage;
        bool convertDuringMessage = true;
        size_t entriesDuringMessage = 99;
        boxes_.onShown = [&](HWND) {
            textDuringMessage = WindowText(form_->Control(Text1));
            convertDuringMessage = ::IsWindowEnabled(form_->Control(cmdConvert)) != FALSE;
            entriesDuringMessage = ListEntries(*form_).size();
        };
        const size_t before = boxes_.seen().size();
        ClickBrowse({c.cancel ? FolderDialogDriver::Cancel() : FolderDialogDriver::Confirm(folder.path())});
        boxes_.onShown = nullptr;
        ASSERT_EQ(boxes_.seen().size(), before + 1);
        const test::SeenMessageBox& box = boxes_.seen().back();
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.title, L"Vortaline Converter v1.0");
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, c.icon));
        EXPECT_EQ(textDuringMessage, scanned.path() + L"\\");
        EXPECT_FALSE(convertDuringMessage);
        EXPECT_EQ(entriesDuringMessage, 0u);
        ExpectNotScanned();
        EXPECT_EQ(form_->FolderPath, c.cancel ? L"" : folder.path() + L"\\");
    }
}

TEST_F(Browse, ADrivesRootGetsNoSecondBackslash) {
    ClickBrowse({FolderDialogDriver::Confirm(L"Z:\\")});
    // The root of this machine holds no part file: Browse ends on its message with the folder kept.
    EXPECT_EQ(form_->FolderPath, L"Z:\\");
}

TEST_F(Browse, AFailureOfTheScanEndsInAMessageAndTheToolGoesOn) {
    test::TempFolder parent(L"parent");
    const std::wstring vanishing = parent.AddFolder(L"vanishing");
    // The folder goes away after it was chosen and before it is searched.
    ClickBrowse({FolderDialogDriver::Confirm(vanishing, [&](HWND) { ::RemoveDirectoryW(vanishing.c_str()); })});
    ASSERT_EQ(boxes_.seen().size(), 1u);
    const test::SeenMessageBox& box = boxes_.seen()[0];
    EXPECT_EQ(box.title, L"Vortaline Converter v1.0");
    EXPECT_NE(box.text.find(L"could not be searched"), std::wstring::npos) << testing::PrintToString(box.text);
    EXPECT_NE(box.text.find(std::to_wstring(ERROR_PATH_NOT_FOUND)), std::wstring::npos);
    // The picker finds the folder gone before the scan looks for it.
    EXPECT_NE(box.text.find(L"FolderBrowse:DoBrowse"), std::wstring::npos) << testing::PrintToString(box.text);
    ExpectNotScanned();

    // And the next Browse works.
    test::TempFolder folder(L"after");
    folder.AddFile(L"gear.par");
    ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
    ExpectScanned(folder.path() + L"\\", {L"gear.par"});
}

// A folder that cannot be listed is named in words, with the system's error and its number, and
// nothing of the code's own names.
TEST_F(Browse, AFolderThatCannotBeListedIsNamedWithTheSystemsError) {
    test::TempFolder parent(L"parent");
    const std::wstring gone = parent.path() + L"\\gone";
    form_->FolderPath = gone;
    EXPECT_FALSE(form_->ScanFolder());
    ASSERT_EQ(boxes_.seen().size(), 1u);
    const test::SeenMessageBox& box = boxes_.seen()[0];
    EXPECT_EQ(box.text, L"Cannot list the part files of " + gone + L": " + SystemMessage(ERROR_PATH_NOT_FOUND) +
                            L" (error " + std::to_wstring(ERROR_PATH_NOT_FOUND) + L")");
    EXPECT_EQ(box.icon, ::LoadIconW(nullptr, IDI_ERROR));
    EXPECT_TRUE(form_->FileList.empty());
}

TEST_F(Browse, ANestedBrowseIsOverwrittenByTheOneThatOpenedFirst) {
    test::TempFolder inner(L"inner");
    inner.AddFile(L"a.par");
    inner.AddFile(L"b.par");
    test::TempFolder outer(L"outer");
    outer.AddFile(L"c.par");
    // While the first dialog is up, Browse is clicked again; the second dialog lists `inner`,
    // then the first one returns with `outer`.
    ClickBrowse({FolderDialogDriver::Act([&](HWND) { ::PostMessageW(form_->Control(cmdBrowse), BM_CLICK, 0, 0); }),
                 FolderDialogDriver::InNewDialog(FolderDialogDriver::Confirm(inner.path())),
                 FolderDialogDriver::Confirm(outer.path())});
    ExpectScanned(outer.path() + L"\\", {L"c.par"});

    // Nested the other way round: the inner one finds files, the outer one is cancelled.
    ClickBrowse({FolderDialogDriver::Act([&](HWND) { ::PostMessageW(form_->Control(cmdBrowse), BM_CLICK, 0, 0); }),
                 FolderDialogDriver::InNewDialog(FolderDialogDriver::Confirm(inner.path())),
                 FolderDialogDriver::Cancel()});
    ExpectNotScanned();
}

// A folder made with its parents, and a file in it, by paths that may be longer than MAX_PATH.
void MakeFolder(const std::wstring& path) { ASSERT_TRUE(::CreateDirectoryW(FileCallPath(path).c_str(), nullptr)); }
void MakeFile(const std::wstring& path) {
    UniqueFile file(::CreateFileW(FileCallPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file) << ::GetLastError();
}

// A folder whose path is at least 259 characters long: the shell hands its path back cut to the first
// 259 and calls that a success. Where that cut path is a folder too (a decoy, with part files of its
// own), Browse must list the chosen folder's files, never the decoy's.
TEST_F(Browse, ListsAFolderWhosePathIsLongerThanMaxPathAndNeverTheFolderItsPathCutsTo) {
    // The dialog's tree selects by path only up to 259 characters and shows no children of a longer
    // one: the chosen folder is a child of a folder with a short path, selected under it.
    constexpr size_t kParentLength = 180;
    for (const size_t length : {259u, 260u, 281u, 400u}) {
        SCOPED_TRACE(length);
        test::TempFolder base(L"long");
        ASSERT_LT(base.path().size() + 2, kParentLength);
        const std::wstring parent = base.path() + L"\\" + std::wstring(kParentLength - base.path().size() - 1, L'p');
        MakeFolder(parent);
        std::wstring leaf = L"parts-";
        while (leaf.size() < length - kParentLength - 1) leaf += L"0123456789";
        leaf.resize(length - kParentLength - 1);
        const std::wstring chosen = parent + L"\\" + leaf;
        ASSERT_EQ(chosen.size(), length);
        MakeFolder(chosen);
        const std::wstring own = L"own-" + std::to_wstring(length) + L".par";
        MakeFile(chosen + L"\\" + own);
        const std::wstring decoy = chosen.substr(0, MAX_PATH - 1);
        if (decoy != chosen) {
            MakeFolder(decoy);
            MakeFile(decoy + L"\\decoy.par");
        }

        ClickBrowse({FolderDialogDriver::ConfirmChild(parent, leaf)});
        EXPECT_TRUE(boxes_.seen().empty())
            << testing::PrintToString(boxes_.seen().empty() ? L"" : boxes_.seen()[0].text);
        ExpectScanned(chosen + L"\\", {own});
    }
}

// Names from the Linux side with characters that Windows forbids in names: each one is one entry.
TEST_F(Browse, ListsNamesThatWindowsForbidsWhole) {
    struct Case {
        const char* what;
        std::wstring folder;
        std::set<std::wstring> listed;
    };
    const Case cases[] = {
        {"a pipe in a name", L"pipe", {L"pipe|name.par", L"plain.par"}},
        {"pipes first, doubled and last", L"pipes", {L"|.par", L"a||b.par", L"end|.par"}},
        {"the other forbidden characters, device names and a slash look-alike",
         L"mix",
         {L"quote\".par", L"star*.par", L"q?.par", L"lt<gt>.par", L"colon:x.par", L"back\\slash.par", L"tab\tx.par",
          L"trail .par", L"nul.par", L"COM1.par", L"slash\u2215like.par"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring folder = Fixture(L"odd-names\\" + c.folder);
        ASSERT_FALSE(Fixture(L"").empty()) << "VORTALINE_FIXTURES is not set: run this test through ctest";
        ClickBrowse({FolderDialogDriver::Confirm(folder)});
        ExpectScanned(folder + L"\\", c.listed);
        EXPECT_EQ(CountDelimiters(form_->FileList, kScanDelimiter) + 1, static_cast<std::int32_t>(c.listed.size()));
    }
    EXPECT_TRUE(boxes_.seen().empty());
}

// A list box procedure put in front of List1's, that answers `answer` to the `message` after it has
// let `passed` of them through; the others go on to List1's own procedure.
struct ListFault {
    UINT message;
    int passed;
    LRESULT answer;
};
ListFault g_fault{};
WNDPROC g_listProc = nullptr;

LRESULT CALLBACK FaultyListProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == g_fault.message && g_fault.passed-- <= 0) return g_fault.answer;
    return ::CallWindowProcW(g_listProc, hwnd, msg, wParam, lParam);
}

// List1 with `fault` in front of its procedure while the object lives; its own procedure again after.
class FaultyList {
public:
    FaultyList(HWND list, const ListFault& fault) : list_(list) {
        g_fault = fault;
        g_listProc = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrW(list, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FaultyListProc)));
    }
    ~FaultyList() {
        if (g_listProc != nullptr) ::SetWindowLongPtrW(list_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_listProc));
    }
    FaultyList(const FaultyList&) = delete;
    FaultyList& operator=(const FaultyList&) = delete;
    explicit operator bool() const { return g_listProc != nullptr; }

private:
    HWND list_;
};

TEST_F(Browse, AListThatDoesNotTakeEveryNameFailsTheScan) {
    struct Case {
        const char* what;
        ListFault fault;
        const wchar_t* says;
    };
    const Case cases[] = {
        {"no room for the first name", {LB_ADDSTRING, 0, LB_ERRSPACE}, L"took 0 of 3 names"},
        {"no room for the third name", {LB_ADDSTRING, 2, LB_ERRSPACE}, L"took 2 of 3 names"},
        {"the second name refused", {LB_ADDSTRING, 1, LB_ERR}, L"did not take \"b.par\""},
        {"the first entry not selected", {LB_SETCURSEL, 0, LB_ERR}, L"could not select its first entry"},
    };
    test::TempFolder folder(L"three");
    for (const wchar_t* name : {L"a.par", L"b.par", L"c.par"}) folder.AddFile(name);
    const HWND list = form_->Control(List1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = boxes_.seen().size();
        {
            const FaultyList faulty(list, c.fault);
            ASSERT_TRUE(faulty);
            ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
        }
        ASSERT_EQ(boxes_.seen().size(), before + 1);
        const test::SeenMessageBox& box = boxes_.seen().back();
        EXPECT_NE(box.text.find(L"could not be searched"), std::wstring::npos) << testing::PrintToString(box.text);
        EXPECT_NE(box.text.find(c.says), std::wstring::npos) << testing::PrintToString(box.text);
        EXPECT_NE(box.text.find(L"Form1:FillList1"), std::wstring::npos);
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, IDI_ERROR));
        ExpectNotScanned();
    }
    // With List1 itself again, the same folder is listed.
    ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
    ExpectScanned(folder.path() + L"\\", {L"a.par", L"b.par", L"c.par"});
}

// Convert reads the run's names back from List1: a name it does not get back fails the command
// before the run starts, rather than dropping out of the run unseen.
TEST_F(Browse, AListThatDoesNotGiveBackEveryNameFailsConvertBeforeTheRun) {
    struct Case {
        const char* what;
        ListFault fault;
        const wchar_t* says;
    };
    const Case cases[] = {
        {"no count", {LB_GETCOUNT, 0, LB_ERR}, L"did not give back its number of entries"},
        {"no length of the second name", {LB_GETTEXTLEN, 1, LB_ERR}, L"did not give back entry 2 of 3"},
        {"no text of the first name", {LB_GETTEXT, 0, LB_ERR}, L"did not give back entry 1 of 3"},
        {"no text of the third name", {LB_GETTEXT, 2, LB_ERR}, L"did not give back entry 3 of 3"},
    };
    test::TempFolder folder(L"three");
    for (const wchar_t* name : {L"a.par", L"b.par", L"c.par"}) folder.AddFile(name);
    ClickBrowse({FolderDialogDriver::Confirm(folder.path())});
    const std::wstring listed = folder.path() + L"\\";
    ExpectScanned(listed, {L"a.par", L"b.par", L"c.par"});
    const HWND list = form_->Control(List1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = boxes_.seen().size();
        {
            const FaultyList faulty(list, c.fault);
            ASSERT_TRUE(faulty);
            ::SendMessageW(form_->Control(cmdConvert), BM_CLICK, 0, 0);
        }
        // One box, the command's failure: a run would have gone on to the CAD application.
        ASSERT_EQ(boxes_.seen().size(), before + 1);
        const test::SeenMessageBox& box = boxes_.seen().back();
        EXPECT_NE(box.text.find(c.says), std::wstring::npos) << testing::PrintToString(box.text);
        EXPECT_NE(box.text.find(L"Form1:ListedNames"), std::wstring::npos);
        EXPECT_EQ(box.icon, ::LoadIconW(nullptr, IDI_ERROR));
        // No run is on, and the scan stands as it was.
        EXPECT_EQ(::SendMessageW(form_->hwnd(), WM_QUERYENDSESSION, 0, 0), TRUE);
        ExpectScanned(listed, {L"a.par", L"b.par", L"c.par"});
        EXPECT_TRUE(::IsWindowEnabled(form_->Control(Text1)));
    }
}

}  // namespace
}  // namespace vt
