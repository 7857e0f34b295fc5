// The folder picker's own functions: the path of a shell item, and text cut at its first NUL.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "common/raii.h"
#include "discovery/foldbrow.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

// For the folders whose paths fit, the picker's path is the one that the shell's own call gives:
// a drive's root with its backslash, a folder without one, nothing for a virtual folder.
TEST(FolderPathOf, IsTheShellsPathForAFolderThatFits) {
    ComApartment com;
    ASSERT_TRUE(SUCCEEDED(com.result()));
    test::TempFolder folder(L"fits");
    const auto fromPath = [](const std::wstring& path) { return UniquePidl(::ILCreateFromPathW(path.c_str())); };
    const auto special = [](int csidl) {
        UniquePidl item;
        ::SHGetSpecialFolderLocation(nullptr, csidl, item.put());
        return item;
    };
    wchar_t desktopPath[MAX_PATH] = {};
    ASSERT_TRUE(::SHGetSpecialFolderPathW(nullptr, desktopPath, CSIDL_DESKTOPDIRECTORY, FALSE));
    struct Case {
        const char* what;
        UniquePidl item;
        std::wstring expected;
    };
    Case cases[] = {
        {"a drive's root", fromPath(L"Z:\\"), L"Z:\\"},
        {"a folder", fromPath(folder.path()), folder.path()},
        {"a folder given with a final backslash", fromPath(folder.path() + L"\\"), folder.path()},
        {"the desktop", special(CSIDL_DESKTOP), desktopPath},
        {"My Computer", special(CSIDL_DRIVES), L""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.item);
        EXPECT_EQ(FolderPathOf(c.item.get()), c.expected);
    }
}

TEST(TrimStringAtNull, CutsAtTheFirstNul) {
    using namespace std::string_literals;
    EXPECT_EQ(TrimStringAtNull(L"\0    "s), L"");
    EXPECT_EQ(TrimStringAtNull(L"Z:\\parts\0   "s), L"Z:\\parts");
    EXPECT_EQ(TrimStringAtNull(L"Z:\\a\0b\0"s), L"Z:\\a");
    EXPECT_EQ(TrimStringAtNull(L"no nul"), L"no nul");
}

}  // namespace
}  // namespace vt
