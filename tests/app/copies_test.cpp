// Two copies of the tool on one folder at once, against the stand-in: the second attaches to the
// instance the first started, and when the first shuts that one down, the second goes on with
// an instance of its own. Both convert every file.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/layout.h"
#include "tests/convert/protocol.h"
#include "tests/convert/standin_client.h"
#include "tests/support/testsupport.h"
#include "tests/support/tooldriver.h"

namespace vt {
namespace {

using test::JournalEntry;
using test::ToolDriver;
using namespace test::protocol;

TEST(TwoCopies, OnOneFolderBothConvertEveryFile) {
    test::TempFolder work(L"copies");
    const std::wstring journal = work.path() + L"\\journal.txt";
    test::StandinConfig config(journal);
    config.SetDword(L"SlowMs", 120);
    test::TempFolder parts(L"parts");
    const std::vector<std::wstring> names = {L"a.par", L"b.par", L"c.par", L"d.par", L"e.par", L"f.par"};
    for (const std::wstring& name : names) parts.AddFile(name, FILE_ATTRIBUTE_NORMAL, "part");

    ToolDriver first;
    ToolDriver second;
    ASSERT_TRUE(first.ready() && second.ready());
    ASSERT_TRUE(first.PickFolder(parts.path()));
    ASSERT_TRUE(second.PickFolder(parts.path()));
    first.Click(cmdConvert);
    // The second starts once the first is under way, so that it attaches to the first's instance.
    ASSERT_TRUE(test::WaitForJournal(journal, [](const std::vector<JournalEntry>& entries) {
        for (const JournalEntry& entry : entries)
            if (Call::From(entry).member() == Member{Docs, Open}) return true;
        return false;
    }));
    second.Click(cmdConvert);

    const std::wstring done = L"Converted " + std::to_wstring(names.size()) + L" files in : ";
    EXPECT_TRUE(test::PumpUntil([&] { return first.Text(Label1) == done; }, 60000)) << test::Utf8(first.Text(Label1));
    EXPECT_TRUE(test::PumpUntil([&] { return second.Text(Label1) == done; }, 60000)) << test::Utf8(second.Text(Label1));
    EXPECT_TRUE(first.Boxes().empty()) << "the first copy reported failures";
    EXPECT_TRUE(second.Boxes().empty()) << "the second copy reported failures";
    for (const std::wstring& name : names)
        EXPECT_FALSE(test::ReadFileBytes(parts.path() + L"\\" + name.substr(0, 2) + L"igs").empty())
            << test::Utf8(name);

    for (ToolDriver* tool : {&first, &second}) {
        ::PostMessageW(tool->form(), WM_CLOSE, 0, 0);
        DWORD exitCode = 1;
        EXPECT_TRUE(tool->WaitForExit(10000, &exitCode));
        EXPECT_EQ(exitCode, 0u);
    }
    EXPECT_TRUE(test::WaitForStandinsToEnd(journal));
}

}  // namespace
}  // namespace vt
