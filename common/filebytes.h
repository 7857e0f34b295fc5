// A small file read whole, in one place for the list files, the logs and the instance records.
#pragma once

#include <windows.h>

#include <string>

namespace vt {

// What reading a file whole gave: its bytes, or why not.
struct FileBytes {
    std::string bytes;
    DWORD error = ERROR_SUCCESS;  // the system's error when the file could not be read
    bool tooLarge = false;        // the file holds more than the most bytes asked for
    bool ok() const { return error == ERROR_SUCCESS && !tooLarge; }
};

// The bytes of the file at `path`, when it holds at most `mostBytes`. The file may be open for
// writing, or deleted, by another process meanwhile.
FileBytes ReadFileBytes(const std::wstring& path, ULONGLONG mostBytes);

}  // namespace vt
