// The delimited list: counting, field extraction and the folder listing that builds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/error.h"
#include "common/path.h"
#include "discovery/folderscan.h"
#include "discovery/parsecount.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

struct CountCase {
    const wchar_t* text;
    const wchar_t* delimiter;
    std::int32_t expected;
};

TEST(CountDelimiters, CountsEveryStartingPosition) {
    const CountCase cases[] = {
        {L"", L"#", 0},     {L"gear.par", L"#", 0}, {L"a#b#c", L"#", 2}, {L"#a", L"#", 1},
        {L"a##b", L"#", 2}, {L"a#", L"#", 1},       {L"###", L"##", 2},  // overlapping occurrences all count
        {L"a##", L"##", 1},                                              // the shorter tail at the end does not match
        {L"abc", L"", 3},                                                // an empty delimiter matches at every position
        {L"A#a", L"a", 1},                                               // case counts
    };
    for (const CountCase& c : cases)
        EXPECT_EQ(CountDelimiters(c.text, c.delimiter), c.expected)
            << "text \"" << testing::PrintToString(std::wstring(c.text)) << "\"";
}

struct FieldCase {
    const wchar_t* text;
    const wchar_t* delimiter;
    std::int32_t n;
    const wchar_t* expected;
};

TEST(GetField, ReturnsTheFieldsInOrderAndTheLastOnePastTheEnd) {
    const FieldCase cases[] = {
        {L"", L"#", 1, L""},
        {L"", L"#", 5, L""},
        {L"a.par", L"#", 1, L"a.par"},
        {L"a.par", L"#", 2, L"a.par"},
        {L"a#b#c", L"#", 1, L"a"},
        {L"a#b#c", L"#", 2, L"b"},
        {L"a#b#c", L"#", 3, L"c"},
        {L"a#b#c", L"#", 4, L"c"},
        {L"a#b#c", L"#", 32767, L"c"},
        {L"#a", L"#", 1, L""},  // leading delimiter: empty first field
        {L"#a", L"#", 2, L"a"},
        {L"a##b", L"#", 2, L""},  // adjacent delimiters enclose an empty field
        {L"a##b", L"#", 3, L"b"},
        {L"a#", L"#", 2, L""},  // trailing delimiter: empty field after it
        {L"a#", L"#", 3, L""},
        {L"a-b#c", L"#-", 1, L"a-b"},  // only the delimiter's first character is
                                       // searched
        {L"a-b#c", L"#-", 2, L"c"},
    };
    for (const FieldCase& c : cases)
        EXPECT_EQ(GetField(c.text, c.delimiter, c.n), c.expected)
            << testing::PrintToString(std::wstring(c.text)) << " n=" << c.n;
}

TEST(GetField, FailsWithInvalidArgumentBelowOne) {
    for (std::int32_t n : {0, -1, -32768}) {
        try {
            GetField(L"a#b", L"#", n);
            ADD_FAILURE() << "n=" << n << " did not fail";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.number, kInvalidArgument);
        }
    }
}

// Names of 30 characters, the size a folder of real part files has.
std::wstring NameOf(int i) {
    std::wstring name = L"bracket-assembly-rev-" + std::to_wstring(100000 + i);
    name.resize(26, L'x');
    return name + L".par";
}

TEST(GetField, ServesTextsFarLongerThan32767Characters) {
    std::wstring list;
    const int names = 3000;  // about 93,000 characters
    for (int i = 0; i < names; ++i) {
        if (i > 0) list += L'#';
        list += NameOf(i);
    }
    ASSERT_GT(list.size(), 65536u);
    EXPECT_EQ(CountDelimiters(list, L"#"), names - 1);
    for (int n : {1, 1057, 1058, 2114, names - 1, names})  // around the 32,767 and 65,535 positions
        EXPECT_EQ(GetField(list, L"#", n), NameOf(n - 1)) << n;
    EXPECT_EQ(GetField(list, L"#", names + 1), NameOf(names - 1));

    // One field that runs past 32,767 characters to the end of the text.
    const std::wstring single(40000, L'a');
    EXPECT_EQ(GetField(single, L"#", 1), single);
}

// ---- ListFiles on fixture folders ----

std::set<std::wstring> Names(const std::wstring& list) {
    std::set<std::wstring> names;
    if (list.empty()) return names;
    const std::int32_t count = CountDelimiters(list, L"#") + 1;
    for (std::int32_t n = 1; n <= count; ++n) names.insert(GetField(list, L"#", n));
    return names;
}

TEST(ListFiles, ListsOrdinaryPartFilesWhateverTheirCase) {
    test::TempFolder folder;
    folder.AddFile(L"bolt.par");
    folder.AddFile(L"GEAR.PAR");
    folder.AddFile(L"Nut.Par");
    folder.AddFile(L"readonly.par", FILE_ATTRIBUTE_READONLY);
    folder.AddFile(L"archived.par", FILE_ATTRIBUTE_ARCHIVE);
    folder.AddFile(L"notes.txt");
    folder.AddFile(L"gear.part");  // matches "*.par" only through its 8.3 short name
    folder.AddFile(L"gear.par.bak");
    folder.AddFile(L"hidden.par", FILE_ATTRIBUTE_HIDDEN);
    folder.AddFile(L".dotfile.par");  // a Unix dot-file comes back hidden
    folder.AddFile(L"system.par", FILE_ATTRIBUTE_SYSTEM);
    folder.AddFolder(L"sub.par");

    std::wstring path = folder.path();
    const std::wstring list = ListFiles(path, L"*.par", L"#");
    EXPECT_EQ(Names(list),
              (std::set<std::wstring>{L"bolt.par", L"GEAR.PAR", L"Nut.Par", L"readonly.par", L"archived.par"}));
    EXPECT_EQ(CountDelimiters(list, L"#"), 4);
    EXPECT_EQ(list.front() == L'#' || list.back() == L'#', false);
}

TEST(ListFiles, OneFileGivesItsBareNameWithoutDelimiter) {
    test::TempFolder folder;
    folder.AddFile(L"gear.par");
    std::wstring path = folder.path() + L"\\";
    EXPECT_EQ(ListFiles(path, L"*.par", L"#"), L"gear.par");
}

TEST(ListFiles, MakesTheFolderTextEndWithOneBackslash) {
    test::TempFolder folder;
    folder.AddFile(L"notes.txt");
    struct Case {
        std::wstring given;
        std::wstring expected;
    };
    const Case cases[] = {
        {folder.path(), folder.path() + L"\\"},          // gains one, also when nothing matches
        {folder.path() + L"\\", folder.path() + L"\\"},  // keeps its own
        {L"Z:\\", L"Z:\\"},                              // a drive's root as the shell reports it
        {L"", L"\\"},                                    // empty text becomes a single backslash
    };
    for (const Case& c : cases) {
        std::wstring path = c.given;
        ListFiles(path, L"*.nothing-has-this", L"#");
        EXPECT_EQ(path, c.expected);
    }
    std::wstring path = folder.path();
    EXPECT_EQ(ListFiles(path, L"*.par", L"#"), L"");
}

TEST(ListFiles, RaisesAFailureOfTheEnumeration) {
    test::TempFolder folder;
    std::wstring path = folder.path() + L"\\gone";
    try {
        ListFiles(path, L"*.par", L"#");
        ADD_FAILURE() << "a missing folder was listed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, ERROR_PATH_NOT_FOUND);
        EXPECT_FALSE(failure.description.empty());
    }
    EXPECT_EQ(path, folder.path() + L"\\gone\\");  // the backslash stays appended
}

// A folder whose search text ("<folder>\\*.par") reaches MAX_PATH or goes beyond it, as deep as
// `length` characters: its own file is listed, and the folder text stays in its plain form.
TEST(ListFiles, ListsAFolderLongerThanMaxPath) {
    for (const size_t length : {253u, 254u, 300u, 400u, 1000u}) {
        SCOPED_TRACE(length);
        test::TempFolder base;
        std::wstring folder = base.path();
        // Parts of at most 100 characters, each made before the next.
        while (folder.size() < length) {
            const size_t part = std::min<size_t>(100, length - folder.size() - 1);
            folder += L"\\" + std::wstring(part, L'd');
            if (folder.size() + 1 == length) folder += L'e';  // no part of 0 characters
            ASSERT_TRUE(::CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr)) << ::GetLastError();
        }
        ASSERT_EQ(folder.size(), length);
        UniqueFile file(::CreateFileW((L"\\\\?\\" + folder + L"\\own.par").c_str(), GENERIC_WRITE, 0, nullptr,
                                      CREATE_NEW, 0, nullptr));
        ASSERT_TRUE(file) << ::GetLastError();
        file.reset();

        std::wstring path = folder;
        EXPECT_EQ(ListFiles(path, L"*.par", L"#"), L"own.par");
        EXPECT_EQ(path, folder + L"\\");
    }
}

TEST(FileCallPath, TakesTheExtendedFormFromMaxPathOn) {
    const std::wstring below(MAX_PATH - 4, L'a');  // with "Z:\\", MAX_PATH - 1 characters
    const std::wstring at(MAX_PATH - 3, L'a');     // with "Z:\\", MAX_PATH characters
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a short path", L"Z:\\a\\*.par", L"Z:\\a\\*.par"},
        {"a drive path just short of MAX_PATH", L"Z:\\" + below, L"Z:\\" + below},
        {"a drive path of MAX_PATH", L"Z:\\" + at, L"\\\\?\\Z:\\" + at},
        {"a share's path", L"\\\\server\\share\\" + at, L"\\\\?\\UNC\\server\\share\\" + at},
        {"already extended", L"\\\\?\\Z:\\" + at, L"\\\\?\\Z:\\" + at},
        {"a device path", L"\\\\.\\Z:\\" + at, L"\\\\.\\Z:\\" + at},
        {"a relative path", L"a\\" + at, L"a\\" + at},
    };
    for (const Case& c : cases) EXPECT_EQ(FileCallPath(c.path), c.expected) << c.what;
}

TEST(ListFiles, ListsNamesInNonAnsiScripts) {
    test::TempFolder folder(L"\u0414\u0435\u0442\u0430\u043b\u0438 \u90e8\u54c1");
    folder.AddFile(L"\u03b3\u03c1\u03b1\u03bd\u03b1\u03b6\u03b9.par");
    std::wstring path = folder.path();
    EXPECT_EQ(ListFiles(path, L"*.par", L"#"), L"\u03b3\u03c1\u03b1\u03bd\u03b1\u03b6\u03b9.par");
}

}  // namespace
}  // namespace vt

namespace vt {
namespace {

TEST(FieldReader, GivesTheSameFieldsAsGetFieldInOnePass) {
    const wchar_t* texts[] = {L"", L"a.par", L"a#b#c", L"#a", L"a##b", L"a#", L"##", L"x-y#z"};
    for (const wchar_t* text : texts) {
        const std::int32_t count = CountDelimiters(text, L"#") + 1;
        FieldReader reader(text, L"#");
        std::wstring field;
        for (std::int32_t n = 1; n <= count; ++n) {
            ASSERT_TRUE(reader.Next(field)) << testing::PrintToString(std::wstring(text)) << " n=" << n;
            EXPECT_EQ(field, GetField(text, L"#", n)) << testing::PrintToString(std::wstring(text)) << " n=" << n;
        }
        EXPECT_FALSE(reader.Next(field)) << testing::PrintToString(std::wstring(text));
    }
}

}  // namespace
}  // namespace vt
