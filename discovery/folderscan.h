// The folder scan: the part files and the subfolders of a folder, as the file system lists them,
// and the part files of a whole tree.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vt {

// The part files that the scan lists, and the delimiter that joins their names in ListFiles'
// answer. The delimiter is a character that no file name can hold: '/' separates a path's parts on
// Windows and on Unix alike, so it is in no name that Windows or a Unix file system (listed by
// Wine, or through a share) gives back. A name with characters that Windows forbids, such as
// "pipe|name.par", comes back whole.
inline constexpr wchar_t kPartFilePattern[] = L"*.par";
inline constexpr wchar_t kScanDelimiter[] = L"/";

// Makes `folder` end with a backslash (the caller's text changes, even when nothing is found),
// then returns the names of the ordinary files in it (no directories, hidden or system files)
// whose own names match `pattern`, case-insensitively, joined by `delimiter`, in the order
// that the file system gives them. Empty text when none match. `folder` may be longer than MAX_PATH.
// Throws Failure when the enumeration fails (a folder that does not exist, a device not ready).
std::wstring ListFiles(std::wstring& folder, const std::wstring& pattern, const std::wstring& delimiter);
// ListFiles of the names that match any of `patterns`, from one reading of the folder.
std::wstring ListFiles(std::wstring& folder, const std::vector<std::wstring>& patterns, const std::wstring& delimiter);

// The names of the folders directly inside `folder` (which ends with a backslash) that a walk
// through its subfolders enters, in the order that the file system gives them: no hidden or system
// folders, no reparse points (a junction or link may lead back up the tree, or to another volume).
// `folder` may be longer than MAX_PATH. Throws Failure when the enumeration fails.
std::vector<std::wstring> ListFolders(const std::wstring& folder);

// A part file that ListParts found.
struct Part {
    std::wstring path;   // full path
    std::wstring shown;  // relative to the folder that was scanned: "gear.par", "sub\gear.par"
};

// The part files of `folder` (kPartFilePattern, as ListFiles lists them), and of its subfolders
// when `recursive` (those that ListFolders enters): each folder's own first, in the order of the
// scan, then each of its subfolders in turn, depth first. The walk keeps its own stack, so that no
// depth of folders can exhaust the thread's. Once more than `most` parts are gathered, no further
// folder is scanned: a caller that takes at most `most` sees that there are more. Throws the
// Failure of a folder that cannot be searched, its description then
// "the folder cannot be searched: <folder>: <why>". A walk does not enter `notEntered` (a whole
// path, with or without its final backslash, compared ignoring case), nor any folder below it:
// the folder that the outputs go to, when it lies inside the tree.
std::vector<Part> ListParts(const std::wstring& folder, bool recursive, std::size_t most,
                            const std::wstring& notEntered = {});

// ListParts of the files that match any of `patterns` ("*.par", "*.dft", ...): each folder is read
// once, whatever the number of patterns, and its files come in the order of that reading.
std::vector<Part> ListDocuments(const std::wstring& folder, const std::vector<std::wstring>& patterns, bool recursive,
                                std::size_t most, const std::wstring& notEntered = {});

}  // namespace vt
