// Path helpers that both programs share.
#pragma once

#include <string>

namespace vt {

// `path` made absolute against the current folder, with its "." and ".." taken out; `path`
// itself when the system cannot make it so.
std::wstring FullPath(const std::wstring& path);

// Whether `path` is to be taken relative to a folder: it names no drive and no share, and does
// not start at a root. An empty path is relative.
bool IsRelativePath(const std::wstring& path);

// Whether `path` is a whole path: a drive and a root ("X:\...") or a share ("\\server\...").
bool IsWholePath(const std::wstring& path);

// The last part of `path`, after its last backslash or slash: the name without the folders
// before it. The whole path when it has neither.
std::wstring LastPartOf(const std::wstring& path);

// `folder` ending with one backslash: a name appended to it is a path inside it. An empty folder
// stays empty.
std::wstring WithTrailingSeparator(std::wstring folder);

// Whether `path` names an existing folder.
bool FolderExists(const std::wstring& path);

// Makes the folder `folder` (whole, without a final backslash) and those above it that are
// missing, from the outermost in. ERROR_SUCCESS once it stands as a folder; otherwise the error,
// with `failed` the folder that could not be made: ERROR_DIRECTORY when a file stands there,
// ERROR_INVALID_DRIVE for a drive that is not there.
unsigned long MakeFolders(const std::wstring& folder, std::wstring& failed);

// The form of `path` to hand to the file calls: the path itself when it is shorter than MAX_PATH;
// beyond that, its extended-length form (\\?\X:\... for a drive, \\?\UNC\server\share\... for
// a share), which the file calls take without MAX_PATH's limit. A path already in that form, and
// a relative one, stay as they are.
std::wstring FileCallPath(const std::wstring& path);

}  // namespace vt
