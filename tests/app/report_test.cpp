// The report's box: whatever the names and reasons, it fits on a 1024 x 768 screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "app/report.h"
#include "common/raii.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

// Forty files with long names, each failed for a long reason of its own, as a server's texts
// with full paths make them.
RunOutcome FortyLongFailures() {
    RunOutcome outcome;
    outcome.listed = 40;
    for (int i = 0; i < 40; ++i) {
        const std::wstring name = L"housing-bracket-assembly-left-hand-with-bolt-pattern-revision-" +
                                  std::wstring(40, L'a' + static_cast<wchar_t>(i % 26)) + std::to_wstring(i) + L".par";
        const std::wstring path = L"Z:\\" + std::wstring(180, L'p') + L"\\" + name;
        outcome.failed.push_back({name, L"Cannot open " + path +
                                            L": the document is locked by another user of the vault (0x800300" +
                                            std::to_wstring(10 + i) + L")"});
    }
    outcome.notes.push_back(L"The setting 59 of your CAD session could not be put back as it was: " +
                            std::wstring(300, L'x'));
    return outcome;
}

TEST(ReportBox, FitsOnA1024By768ScreenWhateverTheNamesAndReasons) {
    // Run again by the process test at 144 dpi: it says which density it expects.
    wchar_t expected[8] = {};
    if (::GetEnvironmentVariableW(L"VORTALINE_EXPECT_DPI", expected, 8) > 0) {
        ScreenDc screen(::GetDC(nullptr));
        ASSERT_EQ(::GetDeviceCaps(screen.get(), LOGPIXELSX), _wtoi(expected));
    }
    const std::wstring text = ReportText(FortyLongFailures());
    RECT box{};
    test::MessageBoxWatcher boxes;
    boxes.onShown = [&](HWND shown) { ::GetWindowRect(shown, &box); };
    // As the window shows its report.
    ::MessageBoxW(nullptr, text.c_str(), L"Vortaline Converter v1.0", MB_OK | MB_ICONWARNING);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_LE(box.right - box.left, 1024) << testing::PrintToString(text);
    EXPECT_LE(box.bottom - box.top, 768) << testing::PrintToString(text);

    // The text holds every count, and no line is longer than the box can take in two lines.
    EXPECT_NE(text.find(L"40 of 40 files were not converted"), std::wstring::npos);
    EXPECT_NE(text.find(L"... and 35 more, for other reasons."), std::wstring::npos);
    size_t lines = 1;
    size_t start = 0;
    for (size_t end = text.find(L'\n'); start <= text.size(); end = text.find(L'\n', start)) {
        const size_t length = (end == std::wstring::npos ? text.size() : end) - start;
        EXPECT_LE(length, 220u) << "line " << lines;
        if (end == std::wstring::npos) break;
        start = end + 1;
        ++lines;
    }
    EXPECT_LE(lines, 24u);
}

TEST(ShortenedInTheMiddle, KeepsBothEndsOfALongText) {
    struct Case {
        const wchar_t* text;
        size_t most;
        const wchar_t* shortened;
    };
    const Case cases[] = {
        {L"gear.par", 40, L"gear.par"},
        {L"abcdefghij", 10, L"abcdefghij"},
        {L"abcdefghijk", 10, L"abcd...ijk"},
        {L"housing-bracket-assembly.par", 15, L"housin...ly.par"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortenedInTheMiddle(c.text, c.most), c.shortened) << c.most;
}

}  // namespace
}  // namespace vt
