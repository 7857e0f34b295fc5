// The formats' table: the lookup by extension that the console program's --format takes.
#include <gtest/gtest.h>

#include <string>

#include "convert/formats.h"

namespace vt {
namespace {

TEST(FindFormat, TakesAnExtensionInAnyAsciiCaseAndNothingElse) {
    struct Case {
        const wchar_t* given;
        const wchar_t* found;  // the format's own extension; nullptr for none
    };
    const Case cases[] = {
        {L"igs", L"igs"},
        {L"IGS", L"igs"},
        {L"Sat", L"sat"},
        {L"stP", L"stp"},
        {L"X_T", L"x_t"},
        {L"x_B", L"x_b"},
        {L"STL", L"stl"},
        {L"", nullptr},
        {L"ig", nullptr},
        {L"igs ", nullptr},
        {L".igs", nullptr},
        {L"igss", nullptr},
        {L"x-t", nullptr},
        // Only ASCII letters fold: the dotless i and the long s (whose capitals are I and S) and
        // full-width letters do not.
        {L"\u0131gs", nullptr},
        {L"\u017Ftl", nullptr},
        {L"\uFF29\uFF27\uFF33", nullptr},
    };
    for (const Case& c : cases) {
        const Format* format = FindFormat(c.given);
        if (c.found == nullptr) {
            EXPECT_EQ(format, nullptr) << testing::PrintToString(std::wstring(c.given));
        } else {
            ASSERT_NE(format, nullptr) << testing::PrintToString(std::wstring(c.given));
            EXPECT_EQ(std::wstring(format->extension), c.found);
        }
    }
}

}  // namespace
}  // namespace vt
