// The folder picker: the shell's folder dialog, rooted at the desktop.
#pragma once

#include <windows.h>

#include <string>

namespace vt {

// Shows the folder dialog under `title` and returns the chosen folder's path, or empty text
// when the user cancelled or chose an item with no file-system path. Needs COM initialised
// (apartment-threaded) on the calling thread. Throws Failure with source "FolderBrowse:DoBrowse".
std::wstring PickFolder(const std::wstring& title);

// The dialog with `flags` as the browse flags; what PickFolder does with flags 0.
std::wstring DoBrowse(UINT flags, const std::wstring& title);

// The text up to, not including, its first NUL; the whole text when it holds none.
// Throws Failure with source "FolderBrowse:TrimStringAtNull".
std::wstring TrimStringAtNull(const std::wstring& text);

}  // namespace vt
