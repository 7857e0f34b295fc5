// ListParts: a folder's part files and, when asked, those of its subfolders, own parts first and
// depth first, on a real tree.
#include <gtest/gtest.h>

#include <windows.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "discovery/folderscan.h"
#include "tests/support/testsupport.h"

namespace vt {
namespace {

constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

// A tree of part files, nested three deep, beside folders that a walk does not enter.
class PartTree : public testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* folder : {L"sub", L"sub\\deep", L"sub\\deep\\deeper", L"sub2", L"empty", L"sub.par",
                                      L".dotfolder", L"hidden", L"hidden\\inner"})
            tree_.AddFolder(folder);
        for (const wchar_t* file : {L"a.par", L"B.PAR", L"notes.txt", L"sub\\c.par", L"sub\\deep\\d.par",
                                    L"sub\\deep\\deeper\\e.par", L"sub2\\f.par", L"sub2\\g.par", L"sub.par\\j.par",
                                    L".dotfolder\\h.par", L"hidden\\i.par", L"hidden\\inner\\k.par"})
            tree_.AddFile(file);
        ASSERT_TRUE(::SetFileAttributesW((tree_.path() + L"\\hidden").c_str(), FILE_ATTRIBUTE_HIDDEN));
    }

    test::TempFolder tree_{L"parts"};
};

std::vector<std::wstring> Shown(const std::vector<Part>& parts) {
    std::vector<std::wstring> shown;
    for (const Part& part : parts) shown.push_back(part.shown);
    return shown;
}

// The folder that `shown` is in, relative to the scanned one: "" or "sub\deep\".
std::wstring FolderOf(const std::wstring& shown) {
    const size_t last = shown.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : shown.substr(0, last + 1);
}

// Why `shown` is not in the walk's order, or nothing: for every folder, the parts under it come
// together (depth first), and its own come before those of its subfolders.
std::wstring OrderProblem(const std::vector<std::wstring>& shown) {
    std::set<std::wstring> folders;
    for (const std::wstring& name : shown)
        for (std::wstring folder = FolderOf(name);; folder = FolderOf(folder.substr(0, folder.size() - 1))) {
            folders.insert(folder);
            if (folder.empty()) break;
        }
    for (const std::wstring& folder : folders) {
        bool inside = false, left = false, belowSeen = false;
        for (const std::wstring& name : shown) {
            const bool under = name.starts_with(folder);
            if (under && left) return L"the parts under \"" + folder + L"\" are not together";
            if (!under && inside) left = true;
            inside = inside || under;
            if (!under) continue;
            const bool own = FolderOf(name) == folder;
            if (own && belowSeen) return L"\"" + name + L"\" comes after a subfolder of its own folder";
            belowSeen = belowSeen || !own;
        }
    }
    return L"";
}

TEST_F(PartTree, ListsOwnPartsFirstThenEachSubfolderDepthFirstAndNoHiddenOne) {
    struct Case {
        const char* what;
        std::wstring folder;
        bool recursive;
        std::set<std::wstring> shown;
        std::wstring notEntered = L"";
    };
    const std::set<std::wstring> all{
        L"a.par",       L"B.PAR",       L"sub\\c.par",    L"sub\\deep\\d.par", L"sub\\deep\\deeper\\e.par",
        L"sub2\\f.par", L"sub2\\g.par", L"sub.par\\j.par"};
    const Case cases[] = {
        {"the folder alone", tree_.path(), false, {L"a.par", L"B.PAR"}},
        {"with its subfolders", tree_.path(), true, all},
        {"given with its backslash", tree_.path() + L"\\", true, all},
        {"a subfolder alone", tree_.path() + L"\\sub", true, {L"c.par", L"deep\\d.par", L"deep\\deeper\\e.par"}},
        // The folder of the outputs inside the tree: neither it nor what lies below it is entered,
        // and a folder whose name only starts with its name is.
        {"without the outputs' folder",
         tree_.path(),
         true,
         {L"a.par", L"B.PAR", L"sub\\c.par", L"sub2\\f.par", L"sub2\\g.par", L"sub.par\\j.par"},
         tree_.path() + L"\\sub\\deep\\"},
        {"without the outputs' folder, named in another case and without its backslash",
         tree_.path(),
         true,
         {L"a.par", L"B.PAR", L"sub2\\f.par", L"sub2\\g.par", L"sub.par\\j.par"},
         tree_.path() + L"\\SUB"},
        // Outputs beside their parts, as without an outputs' folder.
        {"the outputs' folder is the folder itself", tree_.path(), true, all, tree_.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Part> parts = ListParts(c.folder, c.recursive, kNoLimit, c.notEntered);
        const std::vector<std::wstring> shown = Shown(parts);
        EXPECT_EQ(std::set<std::wstring>(shown.begin(), shown.end()), c.shown);
        EXPECT_EQ(shown.size(), c.shown.size()) << "each part once";
        EXPECT_EQ(OrderProblem(shown), L"");
        const std::wstring base = c.folder.back() == L'\\' ? c.folder : c.folder + L"\\";
        for (const Part& part : parts) EXPECT_EQ(part.path, base + part.shown);
    }
}

TEST_F(PartTree, ScansNoFurtherFolderOnceMoreThanTheMostAreGathered) {
    const std::vector<std::wstring> whole = Shown(ListParts(tree_.path(), true, kNoLimit));
    ASSERT_EQ(whole.size(), 8u);
    for (const size_t most : {0u, 1u, 2u, 4u, 7u, 8u}) {
        SCOPED_TRACE(most);
        const std::vector<std::wstring> cut = Shown(ListParts(tree_.path(), true, most));
        // The start of the whole walk, up to the end of the folder that took it past `most`.
        ASSERT_LE(cut.size(), whole.size());
        EXPECT_EQ(cut, std::vector<std::wstring>(whole.begin(), whole.begin() + static_cast<long>(cut.size())));
        EXPECT_GT(cut.size(), std::min<size_t>(most, whole.size() - 1));
        if (cut.size() < whole.size()) {
            EXPECT_NE(FolderOf(cut.back()), FolderOf(whole[cut.size()])) << "a folder's own parts come whole";
        }
    }
    // The folder's own parts always come whole, past the most or not.
    EXPECT_EQ(ListParts(tree_.path(), true, 1).size(), 2u);
}

TEST_F(PartTree, FailsWithTheFolderThatCannotBeSearched) {
    const std::wstring gone = tree_.path() + L"\\gone";
    try {
        ListParts(gone, true, kNoLimit);
        ADD_FAILURE() << "a missing folder was listed";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.number, ERROR_PATH_NOT_FOUND);
        const std::wstring start = L"the folder cannot be searched: " + gone + L"\\: ";
        EXPECT_TRUE(failure.description.starts_with(start)) << testing::PrintToString(failure.description);
        EXPECT_GT(failure.description.size(), start.size()) << "the system's reason follows";
    }
}

}  // namespace
}  // namespace vt
