/*
 * Judges what a conversion did at its output path by comparing a snapshot taken before it with one
 * taken after. NoteOutput takes the snapshots and OutputTouched compares them; both the removal of
 * leftovers and the check of a reported success rest on that comparison.
 */
#include "convert/outputfile.h"

#include "common/error.h"
#include "common/path.h"

namespace vt {

OutputState NoteOutput(const std::wstring& path) {
    OutputState state;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Any failure of the query, not just a missing file, gives the default state: nothing there.
    if (!::GetFileAttributesExW(FileCallPath(path).c_str(), GetFileExInfoStandard, &data)) return state;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        state.folder = true;
        return state;
    }
    state.file = true;
    // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and low 0
    // give 4294967296.
    state.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    state.lastWrite = data.ftLastWriteTime;
    return state;
}

bool OutputTouched(const OutputState& before, const OutputState& now) {
    // A file that has disappeared since `before` is not touched, so CheckWrittenOutput reports it
    // as not written.
    if (!now.file) return false;
    if (!before.file) return true;
    return now.size != before.size || ::CompareFileTime(&now.lastWrite, &before.lastWrite) != 0;
}

std::wstring RemoveTouchedOutput(const std::wstring& path, const OutputState& before) {
    if (before.folder || !OutputTouched(before, NoteOutput(path))) return L"";
    if (::DeleteFileW(FileCallPath(path).c_str())) return L"";
    const DWORD error = ::GetLastError();
    // Gone meanwhile: nothing is left behind.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return L"";
    return L"its incomplete output could not be removed: " + SystemMessage(error);
}

std::wstring MakeOutputFolders(const std::wstring& path) {
    const size_t last = path.find_last_of(L"\\/");
    // "part.stp" and "\part.stp" name no folder to make, while "C:\out\part.stp" passes on
    // "C:\out".
    if (last == std::wstring::npos || last == 0) return L"";
    std::wstring failed;
    const DWORD error = MakeFolders(path.substr(0, last), failed);
    if (error == ERROR_SUCCESS) return L"";
    if (error == ERROR_DIRECTORY) return L"its folder cannot be made, as a file stands there: " + failed;
    if (error == ERROR_INVALID_DRIVE) return L"its folder cannot be made: " + failed;
    return L"its folder cannot be made: " + failed + L": " + SystemMessage(error);
}

std::wstring CheckWrittenOutput(const std::wstring& path, const OutputState& before) {
    const OutputState now = NoteOutput(path);
    // A file left exactly as it was before the write is no more written than a file that is not there.
    if (!OutputTouched(before, now)) return L"the CAD application reported success but wrote no file";
    // Reached only for a touched file, so an old empty file left alone gets the reason above.
    if (now.size == 0) return L"the CAD application reported success but wrote an empty file";
    return L"";
}

}  // namespace vt
