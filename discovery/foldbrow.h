// The folder picker: the shell's folder dialog, rooted at the desktop.
#pragma once

#include <windows.h>
#include <shtypes.h>

#include <string>

namespace vt {

// Shows the folder dialog under `title` and returns the chosen folder's whole path, however long
// (as FolderPathOf gives it), or empty text when the user cancelled or chose an item with no
// file-system path. A desktop that gives no root for the dialog throws, as a failure and not a cancel. Needs COM
// initialised (apartment-threaded) on the calling thread. Throws Failure with source "FolderBrowse:DoBrowse" when the
// chosen folder's path cannot be had whole, or when it names no existing folder (any more): never another folder's
// path.
std::wstring PickFolder(const std::wstring& title);

// The dialog with `flags` as the browse flags; what PickFolder does with flags 0.
std::wstring DoBrowse(UINT flags, const std::wstring& title);

// The file-system path of the item `item`: "Z:\" for a drive's root, "Z:\a\b" (no final
// backslash) for a folder, whole also beyond MAX_PATH; empty text for an item with no file-system
// path (a virtual folder such as My Computer). SHGetPathFromIDListW gives what fits in MAX_PATH;
// for a longer path it fails (Windows) or hands back the first 259 characters as if they were the
// path (Wine), so an answer of 259 characters or more, or a failure for a file-system item, is
// rebuilt from the item's ancestors instead. Throws Failure (its HRESULT) when that fails.
std::wstring FolderPathOf(PCIDLIST_ABSOLUTE item);

// The text up to, not including, its first NUL; the whole text when it holds none.
// Throws Failure with source "FolderBrowse:TrimStringAtNull".
std::wstring TrimStringAtNull(const std::wstring& text);

}  // namespace vt
