// The window base: no exception leaves a window procedure, and what failed is said.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/error.h"
#include "common/window.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

// A window whose handler of WM_APP throws what `thrower` throws.
class ThrowingWindow final : public Window {
public:
    explicit ThrowingWindow(bool recordOnly) : recordOnly_(recordOnly) {}
    bool Create() {
        return CreateTopLevel(L"VortalineTestThrowing", L"Throwing", WS_OVERLAPPEDWINDOW, 0, nullptr, nullptr, nullptr);
    }
    std::function<void()> thrower;
    std::wstring said;

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_APP) {
            thrower();
            return 1;
        }
        return Window::HandleMessage(msg, wParam, lParam);
    }
    void OnException(const std::exception_ptr& error) override {
        said = DescribeException(error);
        if (!recordOnly_) Window::OnException(error);
    }

private:
    bool recordOnly_;
};

TEST(WindowBoundary, CatchesEveryExceptionOfAHandlerAndSaysWhatFailed) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        const wchar_t* said;
    };
    const Case cases[] = {
        {"a failure",
         [] {
             throw Failure{53, L"File not found", L"Somewhere:Else"};
         },
         L"File not found (error 53 in Somewhere:Else)"},
        {"no memory", [] { throw std::bad_alloc(); }, L"There is not enough memory."},
        {"a standard exception", [] { throw std::length_error("text too long"); },
         L"An internal error occurred: text too long"},
        // what() is read as UTF-8: a path in other scripts comes back whole, not byte by byte.
        {"a standard exception naming a path in UTF-8",
         [] { throw std::runtime_error("cannot read D:\\Teile\\\xC3\xBC\xE9\x83\xA8\xE5\x93\x81.par"); },
         L"An internal error occurred: cannot read D:\\Teile\\\u00FC\u90E8\u54C1.par"},
        {"anything else", [] { throw 42; }, L"An unexpected internal error occurred."},
    };
    ThrowingWindow window(true);
    ASSERT_TRUE(window.Create());
    for (const Case& c : cases) {
        window.said.clear();
        window.thrower = c.thrower;
        // The exception would otherwise unwind through the system's frames of SendMessage.
        EXPECT_EQ(::SendMessageW(window.hwnd(), WM_APP, 0, 0), 0) << c.what;
        EXPECT_EQ(window.said, c.said) << c.what;
    }
    // And the window still works.
    window.thrower = [] {};
    EXPECT_EQ(::SendMessageW(window.hwnd(), WM_APP, 0, 0), 1);
}

TEST(WindowBoundary, ByDefaultShowsWhatFailedInAMessageBox) {
    test::MessageBoxWatcher boxes;
    ThrowingWindow window(false);
    ASSERT_TRUE(window.Create());
    window.thrower = [] { throw std::bad_alloc(); };
    ::SendMessageW(window.hwnd(), WM_APP, 0, 0);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, L"The command could not be completed.\n\nThere is not enough memory.");
    EXPECT_EQ(boxes.seen()[0].icon, ::LoadIconW(nullptr, IDI_ERROR));
}

}  // namespace
}  // namespace vt
