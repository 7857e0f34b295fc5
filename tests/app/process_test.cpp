// The tool as a process: it starts with its main window and ends on Quit or on closing it.
#include <gtest/gtest.h>

#include "app/form1.h"
#include "app/layout.h"
#include "tests/app/expected_layout.h"
#include "tests/support/centred_places.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

// The tool is expected beside the test program. The name is appended directly, so ExeFolder must
// end with a separator.
std::wstring ToolExe() { return test::ExeFolder() + L"vortaline.exe"; }

struct EndingCase {
    const char* name;
    // Each ending must post its message rather than send it, so that the test never blocks inside
    // a tool that is shutting down and the timeout of WaitForExit stays in charge.
    void (*end)(HWND form);
};

const EndingCase kEndings[] = {
    {"Quit button", [](HWND form) { ::PostMessageW(::GetDlgItem(form, cmdQuit), BM_CLICK, 0, 0); }},
    {"close box", [](HWND form) { ::PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    {"WM_CLOSE", [](HWND form) { ::PostMessageW(form, WM_CLOSE, 0, 0); }},
};

TEST(ToolProcess, EndsOnQuitAndOnClosingTheMainWindow) {
    for (const EndingCase& ending : kEndings) {
        // Each ending gets its own process, since a successful one leaves nothing to try the next
        // on.
        test::ToolProcess tool(ToolExe());
        ASSERT_TRUE(tool.started()) << ending.name;
        const HWND form = tool.FindTopLevel(kForm1Class);
        ASSERT_NE(form, nullptr) << ending.name;
        EXPECT_EQ(test::WindowText(form), L"Vortaline Converter v1.0");
        ending.end(form);
        // Starts at 1 so that an exit code that was never filled in cannot pass for success.
        DWORD exitCode = 1;
        EXPECT_TRUE(tool.WaitForExit(10000, &exitCode)) << ending.name << ": the process is still running";
        EXPECT_EQ(exitCode, 0u) << ending.name;
    }
}

TEST(ToolProcess, QuitEndsTheToolRightAfterAnOptionWasChosen) {
    test::ToolProcess tool(ToolExe());
    const HWND form = tool.FindTopLevel(kForm1Class);
    ASSERT_NE(form, nullptr);
    ::SendMessageW(::GetDlgItem(form, optSTL), BM_CLICK, 0, 0);
    // Both messages to the option are sent across processes and wait for the tool's answer, so the
    // choice has been made before Quit is posted.
    EXPECT_EQ(::SendMessageW(::GetDlgItem(form, optSTL), BM_GETCHECK, 0, 0), BST_CHECKED);
    ::PostMessageW(::GetDlgItem(form, cmdQuit), BM_CLICK, 0, 0);
    EXPECT_TRUE(tool.WaitForExit(10000));
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(ToolProcess, EndsWhenClosedOrQuitWhileTheFolderDialogIsOpen) {
    for (const EndingCase& ending : kEndings) {
        test::ToolProcess tool(ToolExe());
        const HWND form = tool.FindTopLevel(kForm1Class);
        ASSERT_NE(form, nullptr) << ending.name;
        ::PostMessageW(::GetDlgItem(form, cmdBrowse), BM_CLICK, 0, 0);
        // #32770 is the system's window class for dialogs. The ending is posted only after such a
        // window is found, otherwise it could arrive before the dialog opens and repeat the plain
        // ending test.
        ASSERT_NE(tool.FindTopLevel(L"#32770"), nullptr) << ending.name << ": no folder dialog";
        ending.end(form);
        DWORD exitCode = 1;
        EXPECT_TRUE(tool.WaitForExit(10000, &exitCode)) << ending.name << ": the process is still running";
        EXPECT_EQ(exitCode, 0u) << ending.name;
    }
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

// Sets the display density that processes started from now on see, and puts 96 dpi back.
class DisplayDpi {
public:
    // The setting belongs to the user, not to this process, so an object must be created before
    // the process it is meant for and lives until the end of its scope, even when an assertion
    // leaves early.
    explicit DisplayDpi(DWORD dpi) { Set(dpi); }
    ~DisplayDpi() { Set(96); }
    // A copy's destructor would put 96 dpi back while the original is still in use.
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;

private:
    static void Set(DWORD dpi) {
        ::RegSetKeyValueW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
};

TEST(ToolProcess, LaysItsWindowOutAtTheDisplaysRealDensity) {
    for (int dpi : {144, 96}) {
        SCOPED_TRACE(dpi);
        // Declared before the tool, so the density is set when the process starts and is put back
        // after the tool object is gone.
        DisplayDpi density(static_cast<DWORD>(dpi));
        test::ToolProcess tool(ToolExe());
        const HWND form = tool.FindTopLevel(kForm1Class);
        ASSERT_NE(form, nullptr);
        RECT client{};
        ::GetClientRect(form, &client);
        // The same sizes as in the Form1Layout test, but here no density is passed in: the tool
        // has to find it out itself.
        EXPECT_EQ(client.right, dpi == 96 ? 265 : 398);
        EXPECT_EQ(client.bottom, dpi == 96 ? 210 : 315);
        for (const test::ExpectedRect& expected : test::kExpectedRects) {
            RECT got{};
            ::GetWindowRect(::GetDlgItem(form, expected.id), &got);
            ::MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&got), 2);
            const RECT want = dpi == 96 ? expected.at96 : expected.at144;
            EXPECT_TRUE(::EqualRect(&want, &got)) << "control " << expected.id;
        }
        // Centred on the screen from the outer size, in twips at this density.
        if (test::OnTestScreen()) {
            // At 144 dpi this is another place than the one expected in form1_test.cpp, where the
            // process runs at 96 dpi and the frame stays small.
            EXPECT_TRUE(test::IsCentredAt(form, dpi == 96 ? test::kMainCentred96 : test::kMainCentred144Display));
        }
        ::PostMessageW(form, WM_CLOSE, 0, 0);
        EXPECT_TRUE(tool.WaitForExit(10000));
    }
    // Skipping comes after the loop so that the layout is checked on any screen. A failure
    // recorded there still counts as a failure.
    if (!test::OnTestScreen())
        GTEST_SKIP() << "the layout is checked, the centring is not: " << test::NotOnTestScreen();
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(ToolProcess, TheReportBoxFitsOnA1024By768ScreenAt144Dpi) {
    DisplayDpi density(144);
    ::SetEnvironmentVariableW(L"VORTALINE_EXPECT_DPI", L"144");
    // A child process copies the environment when it starts, so the variable is set just before
    // and removed straight after, ahead of the assertions that could leave the test.
    test::ToolProcess report(test::ExeFolder() + L"test_report.exe", L"--gtest_filter=*ReportBox.* --gtest_color=no");
    ::SetEnvironmentVariableW(L"VORTALINE_EXPECT_DPI", nullptr);
    ASSERT_TRUE(report.started());
    DWORD exitCode = 1;
    // Asserted, because the exit code means nothing until the program has ended. A googletest
    // program returns 0 only if no test failed.
    ASSERT_TRUE(report.WaitForExit(60000, &exitCode));
    EXPECT_EQ(exitCode, 0u) << "the report box test failed at 144 dpi (run test_report.exe there to see why)";
}

}  // namespace
}  // namespace vt
