// The main window: its frame, controls, layout at two densities, keyboard and format options.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <memory>

#include "app/form1.h"
#include "app/layout.h"
#include "tests/app/expected_layout.h"
#include "tests/support/centred_places.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::ClassName;
using test::ExpectedRect;
using test::kExpectedRects;
using test::WindowText;

// Passes dpi on to Form1::Load, with 0 when the test names no density. The form is shown because
// IsWindowVisible reports a child as hidden while its parent is, and messages are pumped so that
// the tests read a settled window. A failed load comes back as null, which is why each caller
// asserts the pointer first. The caller owns the form, so every test works on a fresh one.
std::unique_ptr<Form1> LoadAndShow(int dpi = 0) {
    std::unique_ptr<Form1> form = Form1::Load(dpi);
    if (form) {
        form->Show();
        test::PumpPending();
    }
    return form;
}

// GetWindowRect answers in screen pixels. Mapping from the null window (the screen) to the parent
// turns them into the client pixels used by kExpectedRects. A RECT is laid out as two POINTs,
// hence the count of 2.
RECT ClientRectOf(HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Sends a key through the window's dialog-key handling, as the message loop does.
void PressKey(Form1& form, UINT message, WPARAM key) {
    // The message goes to whichever control has the focus, so callers must set the focus first.
    // PreTranslate gets it before the control does, and only a message it declines is translated
    // and dispatched. Doing both would handle one key press twice.
    MSG msg{};
    msg.hwnd = ::GetFocus();
    msg.message = message;
    msg.wParam = key;
    msg.lParam = message == WM_SYSCHAR ? (1 << 29) : 0;  // Alt held for access keys
    if (!form.PreTranslate(msg)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    test::PumpPending();
}

TEST(Form1Window, HasItsCaptionAFixedFrameWithoutMinMaxAndATaskbarButton) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    const HWND hwnd = form->hwnd();
    EXPECT_EQ(WindowText(hwnd), L"Vortaline Converter v1.0");
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd, GWL_STYLE);
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together. Comparing with the whole mask
    // matters, since a plain non-zero test would also pass for a window with just a border.
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_THICKFRAME) << "the window must not be resizable";
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_CHILD);
    const LONG_PTR exStyle = ::GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_FALSE(exStyle & WS_EX_TOOLWINDOW);
    EXPECT_EQ(::GetWindow(hwnd, GW_OWNER), nullptr);
    // An icon may be set on the window or come from its class, and either one is enough here.
    EXPECT_NE(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0 || ::GetClassLongPtrW(hwnd, GCLP_HICON) != 0, false)
        << "the window shows the tool's icon";
}

class Form1Layout : public testing::TestWithParam<int> {};

TEST_P(Form1Layout, PlacesEveryControlAtItsTwipsRectangle) {
    const int dpi = GetParam();
    auto form = LoadAndShow(dpi);
    ASSERT_TRUE(form);
    RECT client{};
    ::GetClientRect(form->hwnd(), &client);
    // 3975 / 15 = 265 at 96 dpi, and 3975 / 10 = 397.5, rounded up to 398, at 144 dpi. A client
    // rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, dpi == 96 ? 265 : 398);   // 3975 twips
    EXPECT_EQ(client.bottom, dpi == 96 ? 210 : 315);  // 3150 twips
    for (const ExpectedRect& expected : kExpectedRects) {
        // Any density other than 96 is compared with the 144 dpi column, so a further value in the
        // suite below needs its own column in kExpectedRects and its own client size above.
        const RECT want = dpi == 96 ? expected.at96 : expected.at144;
        const RECT got = ClientRectOf(form->Control(expected.id));
        // An expectation rather than an assertion, so that one run lists every misplaced control.
        EXPECT_TRUE(::EqualRect(&want, &got)) << "control " << expected.id << " at " << dpi << " dpi: got {" << got.left
                                              << ", " << got.top << ", " << got.right << ", " << got.bottom << "}";
    }
}

INSTANTIATE_TEST_SUITE_P(AtTwoDensities, Form1Layout, testing::Values(96, 144));

TEST(Form1Controls, HaveTheirKindsCaptionsAndStartingStates) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    // The window class that each kind of control is made of, and for the three kinds of button
    // the button type that tells them apart.
    struct Made {
        const wchar_t* className;
        LONG_PTR buttonType;  // -1: not a button
    };
    const auto madeOf = [](ControlKind kind) -> Made {
        switch (kind) {
            case ControlKind::CommandButton: return {L"Button", BS_PUSHBUTTON};
            case ControlKind::Frame: return {L"Button", BS_GROUPBOX};
            case ControlKind::OptionButton: return {L"Button", BS_AUTORADIOBUTTON};
            case ControlKind::Label: return {L"Static", -1};
            case ControlKind::TextBox: return {L"Edit", -1};
            case ControlKind::ListBox: return {L"ListBox", -1};
        }
        // Reached only for a value outside the enumeration. No window class has an empty name, so
        // the class check below then fails.
        return {L"", -1};
    };
    for (const ControlSpec& entry : Form1Controls()) {
        const HWND control = form->Control(entry.id);
        ASSERT_NE(control, nullptr) << entry.id;
        const Made made = madeOf(entry.kind);
        // Window class names are case-insensitive, so the comparison is too.
        EXPECT_EQ(::lstrcmpiW(ClassName(control).c_str(), made.className), 0) << entry.id;
        // BS_PUSHBUTTON is 0, so the test has to be for -1 against zero and above, not for
        // non-zero.
        if (made.buttonType >= 0) {
            // The button types are numbers held in the low bits of the style, not separate flags,
            // so they are masked out and compared as a whole.
            EXPECT_EQ(::GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK, made.buttonType) << entry.id;
        }
        EXPECT_EQ(WindowText(control), entry.caption) << entry.id;
        // Nothing is listed yet: List1 is the one hidden control, and Convert the one disabled.
        EXPECT_EQ(::IsWindowVisible(control) != FALSE, entry.id != List1) << entry.id;
        EXPECT_EQ(::IsWindowEnabled(control) != FALSE, entry.id != cmdConvert) << entry.id;
    }
    // GetFocus sees only the calling thread's windows, which works because the form lives on the
    // test's own thread.
    EXPECT_EQ(::GetFocus(), form->Control(cmdBrowse));
    EXPECT_EQ(::SendMessageW(form->Control(List1), LB_GETCOUNT, 0, 0), 0);

    // Only IGES is selected.
    for (ControlId option : {optIGS, optXT, optXB, optSAT, optSTP, optSTL})
        EXPECT_EQ(::SendMessageW(form->Control(option), BM_GETCHECK, 0, 0),
                  option == optIGS ? BST_CHECKED : BST_UNCHECKED);

    // No default and no cancel button: no button draws as default, and no control answers IDOK or IDCANCEL.
    for (ControlId button : {cmdBrowse, cmdConvert, cmdQuit, cmdHelp})
        EXPECT_NE(::GetWindowLongPtrW(form->Control(button), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(::GetDlgItem(form->hwnd(), IDOK), nullptr);
    EXPECT_EQ(::GetDlgItem(form->hwnd(), IDCANCEL), nullptr);
}

TEST(Form1Controls, Label1HasItsOwnTahomaFont) {
    for (int dpi : {96, 144}) {
        auto form = LoadAndShow(dpi);
        ASSERT_TRUE(form);
        // WM_GETFONT hands out the control's own handle, so the test must not delete it. Null
        // would mean that the control uses the system font.
        const auto font = reinterpret_cast<HFONT>(::SendMessageW(form->Control(Label1), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW lf{};
        ASSERT_NE(::GetObjectW(font, sizeof lf, &lf), 0);
        EXPECT_STREQ(lf.lfFaceName, L"Tahoma");
        // 8.25 * 96 / 72 = 11, and 8.25 * 144 / 72 = 16.5, rounded to 17. The minus sign asks for
        // character height rather than cell height.
        EXPECT_EQ(lf.lfHeight, dpi == 96 ? -11 : -17);  // 8.25 pt
        EXPECT_EQ(lf.lfWeight, FW_NORMAL);
        EXPECT_FALSE(lf.lfItalic);
        const auto other = reinterpret_cast<HFONT>(::SendMessageW(form->Control(cmdBrowse), WM_GETFONT, 0, 0));
        EXPECT_NE(other, font);
    }
}

TEST(Form1State, StartsEmptyWithIgesAsTarget) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->CadApp, nullptr);
    EXPECT_EQ(form->CadDoc, nullptr);
    // The extension is kept without a dot and has to agree with optIGS, the option that starts out
    // checked.
    EXPECT_EQ(form->TargetExt, L"igs");
    EXPECT_EQ(form->FolderPath, L"");
    EXPECT_EQ(form->SourcePath, L"");
    EXPECT_EQ(form->TargetPath, L"");
    EXPECT_EQ(form->FileIndex, 0);
    EXPECT_EQ(form->FileList, L"");
    EXPECT_EQ(form->FileCount, 0);
    EXPECT_EQ(form->ScanIndex, 0);
    EXPECT_EQ(form->ScanItem, L"");
}

TEST(Form1Keyboard, TabVisitsTheEnabledControlsAndOnlyTheSelectedOption) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    const auto tabCycle = [&] {
        std::vector<ControlId> visited;
        // The focus is recorded before each Tab. With Convert disabled there are five stops, so
        // the sixth entry shows the cycle wrapping to cmdBrowse.
        for (int i = 0; i < 6; ++i) {
            const int id = ::GetDlgCtrlID(::GetFocus());
            visited.push_back(static_cast<ControlId>(id));
            PressKey(*form, WM_KEYDOWN, VK_TAB);
        }
        return visited;
    };
    // Convert is disabled and passed over; labels, the frame and the hidden list are never visited.
    EXPECT_EQ(tabCycle(), (std::vector<ControlId>{cmdBrowse, cmdQuit, cmdHelp, optIGS, Text1, cmdBrowse}));

    ::EnableWindow(form->Control(cmdConvert), TRUE);
    ::SendMessageW(form->Control(optSTP), BM_CLICK, 0, 0);
    ::SetFocus(form->Control(cmdBrowse));
    // The first cycle ended with a Tab that left the focus on cmdQuit, hence the reset to
    // cmdBrowse. Enabling Convert makes six stops, so this list ends at Text1 just before the
    // wrap. The option group still counts as one stop, now at optSTP because it is the checked
    // one.
    EXPECT_EQ(tabCycle(), (std::vector<ControlId>{cmdBrowse, cmdConvert, cmdQuit, cmdHelp, optSTP, Text1}));
}

TEST(Form1Keyboard, AccessKeysSelectTheFormats) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    struct Case {
        wchar_t key;
        ControlId option;
        const wchar_t* ext;
    };
    // IGES comes last because it is selected at the start: only after another format has been
    // chosen does its key have something to change.
    const Case cases[] = {
        {L'a', optXT, L"x_t"},  {L'c', optSAT, L"sat"}, {L'p', optSTP, L"stp"},
        {L't', optSTL, L"stl"}, {L'i', optIGS, L"igs"},
    };
    for (const Case& c : cases) {
        ::SetFocus(form->Control(Text1));
        // The key is pressed from the text box, outside the option group, so the access key has to
        // move the selection by itself.
        PressKey(*form, WM_SYSCHAR, c.key);
        // The cast makes a failure message print the letter.
        EXPECT_EQ(::SendMessageW(form->Control(c.option), BM_GETCHECK, 0, 0), BST_CHECKED) << char(c.key);
        EXPECT_EQ(form->TargetExt, c.ext) << char(c.key);
    }
}

TEST(Form1Options, EachClickSetsItsExtensionAndDeselectsTheOthers) {
    auto form = LoadAndShow();
    ASSERT_TRUE(form);
    struct Case {
        ControlId option;
        const wchar_t* ext;
    };
    // The repeated STL and IGES entries click an option that is already checked, which must leave
    // both the selection and the extension as they are.
    const Case cases[] = {{optXT, L"x_t"},  {optXB, L"x_b"},  {optSAT, L"sat"}, {optSTP, L"stp"},
                          {optSTL, L"stl"}, {optSTL, L"stl"}, {optIGS, L"igs"}, {optIGS, L"igs"}};
    for (const Case& c : cases) {
        ::SendMessageW(form->Control(c.option), BM_CLICK, 0, 0);
        // BM_CLICK is sent, not posted, so the click has been handled when SendMessageW returns
        // and no messages need pumping first.
        EXPECT_EQ(form->TargetExt, c.ext);
        for (ControlId option : {optIGS, optXT, optXB, optSAT, optSTP, optSTL})
            EXPECT_EQ(::SendMessageW(form->Control(option), BM_GETCHECK, 0, 0) == BST_CHECKED, option == c.option);
    }
}

TEST(Centring, TheLoadHandlerCentresTheOuterWindowOnThePrimaryScreen) {
    // The expected places are fixed positions that hold for one particular screen, so on another
    // one the test is skipped instead of failing.
    if (!test::OnTestScreen()) GTEST_SKIP() << test::NotOnTestScreen();
    // This process runs at 96 dpi: at 144 the frame keeps its 96 dpi size around the larger client area.
    const struct {
        int dpi;
        test::CentredPlace place;
    } cases[] = {{96, test::kMainCentred96}, {144, test::kMainCentred144InA96DpiProcess}};
    for (const auto& c : cases) {
        // Loaded without being shown, because the centring has to be finished by the time Load
        // returns.
        auto form = Form1::Load(c.dpi);
        ASSERT_TRUE(form);
        EXPECT_TRUE(test::IsCentredAt(form->hwnd(), c.place)) << c.dpi << " dpi";
    }
}

}  // namespace
}  // namespace vt
