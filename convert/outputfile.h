// A file's output around its turn: a turn that did not convert leaves no output that it made or
// changed, and a write that reported success counts only when it left a file with something in it.
// A partial output newer than its part would otherwise pass as done on the next run that skips
// up-to-date files.
#pragma once

#include <windows.h>

#include <string>

namespace vt {

// What stood at an output path at one moment.
struct OutputState {
    bool file = false;    // a file is there
    bool folder = false;  // a folder is there: it is never removed
    ULONGLONG size = 0;
    FILETIME lastWrite{};
};

// What stands at `path` now. Reads the file system only.
OutputState NoteOutput(const std::wstring& path);

// Whether the file in `now` is new since `before`, or its size or last-write time changed.
bool OutputTouched(const OutputState& before, const OutputState& now);

// For a turn that did not convert, once its calls are over: removes the file at `path` when it is
// new or changed since `before`, the state noted before the turn's first call. An untouched file,
// a folder and a path where nothing stands are left as they are. Empty when nothing is left
// behind; otherwise why a touched file could not be removed, to be added to the file's reason.
std::wstring RemoveTouchedOutput(const std::wstring& path, const OutputState& before);

// Makes the folders that the output `path` goes in, those that are missing, from the outermost
// in. Empty when they stand; otherwise why the output cannot be written there, naming the folder.
std::wstring MakeOutputFolders(const std::wstring& path);

// For a write that reported success: empty when a file that is not empty was written at `path`
// since `before`; otherwise why the file does not count as converted. The caller then removes
// what the write left (RemoveTouchedOutput).
std::wstring CheckWrittenOutput(const std::wstring& path, const OutputState& before);

}  // namespace vt
