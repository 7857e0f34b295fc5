// The help window: its frame, size, place and picture, and the ways back to the main window.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/form1.h"
#include "app/layout.h"
#include "common/resources.h"
#include "help/frmhelp.h"
#include "tests/support/centred_places.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

using test::WindowText;

BOOL CALLBACK CollectHelpWindow(HWND hwnd, LPARAM lParam) {
    if (test::ClassName(hwnd) == kHelpClass) reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

// The help windows of this thread, shown or hidden.
std::vector<HWND> HelpWindows() {
    std::vector<HWND> found;
    ::EnumThreadWindows(::GetCurrentThreadId(), &CollectHelpWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The pixels of `width` x `height` from the top-left of `dc`, as 0x00RRGGBB, row by row from the top.
std::vector<DWORD> ReadPixels(HDC dc, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap target(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!target) return {};
    UniqueMemoryDc memory(::CreateCompatibleDC(dc));
    Selection selected(memory.get(), target.get());
    if (!selected || !::BitBlt(memory.get(), 0, 0, width, height, dc, 0, 0, SRCCOPY)) return {};
    ::GdiFlush();
    const auto* begin = static_cast<const DWORD*>(bits);
    std::vector<DWORD> pixels(begin, begin + static_cast<size_t>(width) * height);
    for (DWORD& p : pixels) p &= 0x00FFFFFF;
    return pixels;
}

// The help picture as stored in this exe, read the same way.
std::vector<DWORD> PicturePixels(SIZE& size) {
    UniqueBitmap picture(static_cast<HBITMAP>(::LoadImageW(
        ::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_HELP_PICTURE), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    BITMAP info{};
    if (!picture || ::GetObjectW(picture.get(), sizeof info, &info) == 0) return {};
    size = SIZE{info.bmWidth, info.bmHeight};
    ScreenDc screen(::GetDC(nullptr));
    UniqueMemoryDc memory(::CreateCompatibleDC(screen.get()));
    Selection selected(memory.get(), picture.get());
    if (!selected) return {};
    return ReadPixels(memory.get(), info.bmWidth, info.bmHeight);
}

DWORD AsRgb(COLORREF colour) {
    return static_cast<DWORD>(GetRValue(colour)) << 16 | static_cast<DWORD>(GetGValue(colour)) << 8 | GetBValue(colour);
}

// The main window shown, as the tool starts, and a way to press its Help button.
class HelpTest : public testing::Test {
protected:
    void TearDown() override {
        // A help window that a failed test left behind goes before the main window it refers to.
        for (HWND help : HelpWindows()) ::DestroyWindow(help);
    }

    void LoadMain(int dpi = 96) {
        form_ = Form1::Load(dpi);
        ASSERT_TRUE(form_);
        form_->Show();
        test::PumpPending();
    }

    // Presses Help as a click would; the help window it opened, or nullptr unless exactly one is up.
    HWND PressHelp() {
        ::SendMessageW(form_->Control(cmdHelp), BM_CLICK, 0, 0);
        test::PumpPending();
        const std::vector<HWND> windows = HelpWindows();
        return windows.size() == 1 ? windows.front() : nullptr;
    }

    // Waits until `help` is gone; true when it went.
    static bool Gone(HWND help) {
        return test::PumpUntil([&] { return ::IsWindow(help) == FALSE; }, 5000);
    }

    std::unique_ptr<Form1> form_;
};

using HelpWindow = HelpTest;

TEST_F(HelpWindow, IsABorderlessOwnerlessPopupWithoutATaskbarButtonInTheMainWindowsPlace) {
    LoadMain();
    const HWND help = PressHelp();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(WindowText(help), L"Form2");

    const LONG_PTR style = ::GetWindowLongPtrW(help, GWL_STYLE);
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_EQ(style & WS_CAPTION, 0) << "no title bar";
    EXPECT_FALSE(style & WS_BORDER) << "no frame";
    EXPECT_FALSE(style & WS_DLGFRAME);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & (WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    const LONG_PTR exStyle = ::GetWindowLongPtrW(help, GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_TOOLWINDOW) << "no taskbar button";
    EXPECT_FALSE(exStyle & WS_EX_APPWINDOW);
    EXPECT_FALSE(exStyle & (WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE | WS_EX_STATICEDGE));
    EXPECT_EQ(::GetWindow(help, GW_OWNER), nullptr);
    EXPECT_EQ(::GetParent(help), nullptr);
    EXPECT_EQ(::GetWindow(help, GW_CHILD), nullptr) << "the window has no controls";

    // Non-modal, and the only visible window: Help has returned, the main window is hidden but
    // still there, and keyboard input (Alt+F4 among it) goes to the help window.
    EXPECT_TRUE(::IsWindowVisible(help));
    EXPECT_FALSE(::IsWindowVisible(form_->hwnd()));
    EXPECT_TRUE(::IsWindow(form_->hwnd()));
    EXPECT_EQ(::GetActiveWindow(), help);
}

struct DensityCase {
    int dpi;
    int width, height;  // 7155 x 3960 twips
};

class HelpWindowAtDensity : public HelpTest, public testing::WithParamInterface<DensityCase> {};

TEST_P(HelpWindowAtDensity, IsItsTwipsSizeWithThePictureAtItsOwnPixelsInTheTopLeftCorner) {
    const DensityCase c = GetParam();
    LoadMain(c.dpi);
    const HWND help = PressHelp();
    ASSERT_NE(help, nullptr);

    RECT outer{};
    ::GetWindowRect(help, &outer);
    EXPECT_EQ(outer.right - outer.left, c.width);
    EXPECT_EQ(outer.bottom - outer.top, c.height);
    RECT client{};
    ::GetClientRect(help, &client);
    EXPECT_EQ(client.right, c.width) << "without a border the client area is the whole window";
    EXPECT_EQ(client.bottom, c.height);

    SIZE pictureSize{};
    const std::vector<DWORD> picture = PicturePixels(pictureSize);
    ASSERT_EQ(pictureSize.cx, 477);
    ASSERT_EQ(pictureSize.cy, 264);

    ::RedrawWindow(help, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const HDC windowDc = ::GetDC(help);
    ASSERT_NE(windowDc, nullptr);
    const std::vector<DWORD> shown = ReadPixels(windowDc, c.width, c.height);
    ::ReleaseDC(help, windowDc);
    ASSERT_EQ(shown.size(), static_cast<size_t>(c.width) * c.height);

    int wrong = 0;
    const DWORD face = AsRgb(::GetSysColor(COLOR_BTNFACE));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const bool inPicture = x < pictureSize.cx && y < pictureSize.cy;
            const DWORD want = inPicture ? picture[static_cast<size_t>(y) * pictureSize.cx + x] : face;
            const DWORD got = shown[static_cast<size_t>(y) * c.width + x];
            if (got != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", not " << want;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the picture";
}

INSTANTIATE_TEST_SUITE_P(AtTwoDensities, HelpWindowAtDensity,
                         testing::Values(DensityCase{96, 477, 264}, DensityCase{144, 716, 396}),
                         [](const testing::TestParamInfo<DensityCase>& info) {
                             return std::to_string(info.param.dpi) + "dpi";
                         });

TEST(HelpCentring, OnA1024By768ScreenTheEdgesAre4102Point5And3780Twips) {
    // 15 twips per pixel: the window's 477 x 264 pixels are its 7155 x 3960 twips again.
    const float width = PixelsToTwips(477, 96);
    const float height = PixelsToTwips(264, 96);
    EXPECT_FLOAT_EQ(width, 7155.0f);
    EXPECT_FLOAT_EQ(height, 3960.0f);
    EXPECT_FLOAT_EQ(CentreEdge(PixelsToTwips(1024, 96), width), 4102.5f);
    EXPECT_FLOAT_EQ(CentreEdge(PixelsToTwips(768, 96), height), 3780.0f);
    // A screen smaller than the window: it overhangs both sides alike.
    EXPECT_FLOAT_EQ(CentreEdge(PixelsToTwips(400, 96), width), -577.5f);
}

using HelpLoad = HelpTest;

TEST_F(HelpLoad, CentresTheWindowOnTheScreenBeforeItIsShown) {
    if (!test::OnTestScreen()) GTEST_SKIP() << test::NotOnTestScreen();
    for (int dpi : {96, 144}) {
        LoadMain(dpi);
        frmHelp* help = frmHelp::Load(form_->Dpi(), [&] { form_->Show(); });
        ASSERT_NE(help, nullptr) << dpi;
        const HWND hwnd = help->hwnd();
        EXPECT_FALSE(::IsWindowVisible(hwnd)) << dpi << " dpi: loading does not show the window";
        EXPECT_TRUE(test::IsCentredAt(hwnd, dpi == 96 ? test::kHelpCentred96 : test::kHelpCentred144)) << dpi << " dpi";
        ::DestroyWindow(hwnd);
        EXPECT_TRUE(HelpWindows().empty());
        form_.reset();
    }
}

using HelpClick = HelpTest;

TEST_F(HelpClick, AnywhereReturnsToTheMainWindowAsItWasLeft) {
    LoadMain();
    // The state a scan leaves, with a format chosen after it.
    const std::vector<std::wstring> names = {L"bolt.par", L"gear.par", L"nut.par"};
    ::SetWindowTextW(form_->Control(Text1), L"Z:\\parts\\");
    ::SetWindowTextW(form_->Control(Label1), L"3 file(s) found in :");
    for (const std::wstring& name : names)
        ::SendMessageW(form_->Control(List1), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::SendMessageW(form_->Control(List1), LB_SETCURSEL, 0, 0);
    ::SendMessageW(form_->Control(optSTP), BM_CLICK, 0, 0);
    ::EnableWindow(form_->Control(cmdConvert), TRUE);
    RECT placeBefore{};
    ::GetWindowRect(form_->hwnd(), &placeBefore);

    // Points of the picture (96 dpi): painted window parts as much as the text and the corners.
    struct Spot {
        const char* what;
        int x, y;
    };
    const Spot spots[] = {
        {"close button", 466, 12}, {"Hide button", 34, 38},           {"Contents tab", 40, 72},
        {"tree entry", 58, 97},    {"scroll bar", 461, 160},          {"topic text", 300, 120},
        {"top-left corner", 0, 0}, {"bottom-right corner", 476, 263},
    };
    for (const Spot& spot : spots) {
        const HWND help = PressHelp();
        ASSERT_NE(help, nullptr) << spot.what;
        POINT onScreen{spot.x, spot.y};
        ::ClientToScreen(help, &onScreen);
        EXPECT_EQ(::WindowFromPoint(onScreen), help) << spot.what;
        EXPECT_EQ(::SendMessageW(help, WM_NCHITTEST, 0, MAKELPARAM(onScreen.x, onScreen.y)), HTCLIENT) << spot.what;

        ::PostMessageW(help, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(spot.x, spot.y));
        ::PostMessageW(help, WM_LBUTTONUP, 0, MAKELPARAM(spot.x, spot.y));
        EXPECT_TRUE(Gone(help)) << spot.what << ": the help window is still there";
        EXPECT_TRUE(HelpWindows().empty()) << spot.what;

        const HWND main = form_->hwnd();
        EXPECT_TRUE(::IsWindowVisible(main)) << spot.what;
        EXPECT_EQ(::GetActiveWindow(), main) << spot.what;
        EXPECT_EQ(::GetFocus(), form_->Control(cmdHelp)) << spot.what << ": the focus is where it was";
        RECT place{};
        ::GetWindowRect(main, &place);
        EXPECT_TRUE(::EqualRect(&place, &placeBefore)) << spot.what;
        EXPECT_EQ(WindowText(form_->Control(Text1)), L"Z:\\parts\\") << spot.what;
        EXPECT_EQ(WindowText(form_->Control(Label1)), L"3 file(s) found in :") << spot.what;
        const HWND list = form_->Control(List1);
        ASSERT_EQ(test::ListBoxEntries(list), names) << spot.what;
        EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), 0) << spot.what;
        for (ControlId option : {optIGS, optXT, optXB, optSAT, optSTP, optSTL})
            EXPECT_EQ(::SendMessageW(form_->Control(option), BM_GETCHECK, 0, 0) == BST_CHECKED, option == optSTP)
                << spot.what;
        EXPECT_EQ(form_->TargetExt, L"stp") << spot.what;
        EXPECT_TRUE(::IsWindowEnabled(form_->Control(cmdConvert))) << spot.what;
    }
}

TEST_F(HelpClick, ASecondHelpOpensAFreshWindowCentredAgain) {
    LoadMain();
    const HWND first = PressHelp();
    ASSERT_NE(first, nullptr);
    // Moved away, so that a window kept and shown again would not be where Load puts a new one.
    ::SetWindowPos(first, nullptr, 3, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(first, WM_LBUTTONDOWN, MK_LBUTTON, 0);
    ::SendMessageW(first, WM_LBUTTONUP, 0, 0);
    ASSERT_TRUE(Gone(first));

    const HWND second = PressHelp();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(::IsWindowVisible(second));
    EXPECT_FALSE(::IsWindowVisible(form_->hwnd()));
    if (!test::OnTestScreen()) GTEST_SKIP() << test::NotOnTestScreen();
    EXPECT_TRUE(test::IsCentredAt(second, test::kHelpCentred96));
}

using HelpClose = HelpTest;

TEST_F(HelpClose, EveryCloseRequestReturnsToTheMainWindow) {
    LoadMain();
    struct CloseCase {
        const char* name;
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
    };
    const CloseCase cases[] = {
        {"Alt+F4", WM_SYSKEYDOWN, VK_F4, 1 << 29},  // the context bit: Alt is held
        {"close command", WM_SYSCOMMAND, SC_CLOSE, 0},
        {"WM_CLOSE", WM_CLOSE, 0, 0},
    };
    for (const CloseCase& c : cases) {
        const HWND help = PressHelp();
        ASSERT_NE(help, nullptr) << c.name;
        // The key goes to the window with the focus, which must be the help window.
        ASSERT_EQ(::GetFocus(), help) << c.name;
        ::PostMessageW(help, c.msg, c.wParam, c.lParam);
        EXPECT_TRUE(Gone(help)) << c.name << ": the help window is still there";
        EXPECT_TRUE(HelpWindows().empty()) << c.name;
        EXPECT_TRUE(::IsWindowVisible(form_->hwnd())) << c.name;
        EXPECT_EQ(::GetActiveWindow(), form_->hwnd()) << c.name;
    }
}

TEST(HelpPicture, IsA477By264TwentyFourBitBitmapBuiltIntoTheTool) {
    // The tool's own exe, and this test exe that built the same resources in.
    const std::wstring toolExe = test::ExeFolder() + L"vortaline.exe";
    const HMODULE tool = ::LoadLibraryExW(toolExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(tool, nullptr) << "cannot open vortaline.exe";
    for (HMODULE module : {tool, ::GetModuleHandleW(nullptr)}) {
        const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(IDB_HELP_PICTURE), RT_BITMAP);
        ASSERT_NE(found, nullptr);
        const HGLOBAL loaded = ::LoadResource(module, found);
        ASSERT_NE(loaded, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(::LockResource(loaded));
        ASSERT_NE(bytes, nullptr);
        // A bitmap resource is the file without its 14-byte file header.
        ASSERT_EQ(::SizeofResource(module, found), 378102u - 14u);
        BITMAPINFOHEADER header{};
        std::memcpy(&header, bytes, sizeof header);
        EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(header.biWidth, 477);
        EXPECT_EQ(header.biHeight, 264) << "positive: stored bottom-up";
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, 24);
        EXPECT_EQ(header.biCompression, static_cast<DWORD>(BI_RGB));
        EXPECT_EQ(header.biClrUsed, 0u) << "no colour table";

        // It is the help picture: grey frame, dark blue title bar, white topic pane.
        const unsigned char* pixels = bytes + header.biSize;
        const auto rgbAt = [&](int x, int y) {
            const unsigned char* p = pixels + static_cast<size_t>(263 - y) * 1432 + static_cast<size_t>(x) * 3;
            return static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
        };
        EXPECT_EQ(rgbAt(0, 0), 0xD4D0C8u);
        EXPECT_EQ(rgbAt(300, 12), 0x0A246Au);
        EXPECT_EQ(rgbAt(300, 150), 0xFFFFFFu);
    }
    ::FreeLibrary(tool);
}

}  // namespace
}  // namespace vt
