/*
 * Finds the process behind a COM class and ends it without calling into the application. Note
 * resolves the ProgID to an executable through the registry and lists the processes already
 * running it; settling lists them again and takes the process only if exactly one is new. Take
 * fills the same state from a known id instead. End settles first if nobody has, then hands the
 * held process to EndProcess. One mutex guards this state.
 */
#include "convert/instanceprocess.h"

#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>

#include "common/error.h"
#include "common/path.h"
#include "common/text.h"

namespace vt {

namespace {

// The exit code of a process that End() had to end.
constexpr UINT kEndedExitCode = 1;

// Directories are ruled out because a command line cut at a space may name an existing folder.
bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// `path` in its long form, so that an 8.3 name in the registry compares equal to the image name.
std::wstring LongPath(const std::wstring& path) {
    const DWORD size = ::GetLongPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return path;
    std::wstring full(size, L'\0');
    const DWORD length = ::GetLongPathNameW(path.c_str(), full.data(), size);
    // On success the length excludes the terminating null that size counted, so a length of size
    // or more means that the path grew between the two calls. The path is then used as given.
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

// The full path of the image of process `id`; empty when it cannot be read.
std::wstring ImageOf(DWORD id) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) return L"";
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
            path.resize(size);
            return LongPath(path);
        }
        // Only a short buffer is worth another try. It doubles from 260 characters, 520, 1040 and
        // so on up to 33280, the first size past the limit, and a failure there gives up.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return L"";
        path.resize(path.size() * 2);
    }
}

BOOL CALLBACK CloseWindowOf(HWND window, LPARAM process) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    // Posting does not wait for the window to handle the message, so a hung window cannot block
    // the enumeration. Returning TRUE keeps it going to the process's other windows.
    if (owner == static_cast<DWORD>(process)) ::PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

}  // namespace

std::wstring ProgramOfCommand(const std::wstring& command) {
    const size_t start = command.find_first_not_of(L" \t");
    if (start == std::wstring::npos) return L"";
    if (command[start] == L'"') {
        const size_t close = command.find(L'"', start + 1);
        // Without a closing quote, the rest of the line is taken as the program.
        return command.substr(start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1);
    }
    const std::wstring line = command.substr(start);
    // For C:\Program Files\CAD\cad.exe /automation the first cut tries C:\Program and
    // C:\Program.exe; if neither is a file, the second cut gives C:\Program Files\CAD\cad.exe,
    // which is returned if it exists.
    for (size_t space = line.find(L' '); space != std::wstring::npos; space = line.find(L' ', space + 1)) {
        const std::wstring program = line.substr(0, space);
        if (IsFile(program)) return program;
        if (IsFile(program + L".exe")) return program + L".exe";
    }
    // No cut named a file, so the line without its trailing blanks is the answer. It may name a
    // file that does not exist.
    std::wstring whole = line;
    while (!whole.empty() && (whole.back() == L' ' || whole.back() == L'\t')) whole.pop_back();
    if (!IsFile(whole) && IsFile(whole + L".exe")) return whole + L".exe";
    return whole;
}

std::wstring LocalServerImage(const wchar_t* progId, std::wstring& why) {
    CLSID clsid{};
    if (const HRESULT hr = ::CLSIDFromProgID(progId, &clsid); FAILED(hr)) {
        why = L"its class is not registered (" + HexCode(static_cast<DWORD>(hr)) + L")";
        return L"";
    }
    wchar_t text[40] = {};
    if (::StringFromGUID2(clsid, text, 40) == 0) {
        why = L"its class could not be named";
        return L"";
    }
    const std::wstring key = std::wstring(L"CLSID\\") + text + L"\\LocalServer32";
    DWORD size = 0;
    LSTATUS status = ::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size);
    // The size is in bytes, so 58 bytes make 29 characters, plus one spare.
    std::wstring command(size / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS) {
        size = static_cast<DWORD>(command.size() * sizeof(wchar_t));
        status = ::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, command.data(), &size);
    }
    if (status != ERROR_SUCCESS) {
        why = L"its LocalServer32 could not be read: " + SystemMessage(static_cast<DWORD>(status));
        return L"";
    }
    // Drops the terminating null and the spare characters, which would otherwise stay in the
    // string and spoil later comparisons.
    command.resize(std::wcslen(command.c_str()));
    const std::wstring program = ProgramOfCommand(command);
    if (program.empty()) why = L"its LocalServer32 names no program";
    return program.empty() ? program : LongPath(program);
}

std::vector<DWORD> ProcessesRunning(const std::wstring& image) {
    std::vector<DWORD> ids;
    const UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return ids;
    const std::wstring leaf = LastPartOf(image);
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        // The full path is asked for only where the name already matches.
        if (!EqualIgnoringCase(LastPartOf(entry.szExeFile), leaf)) continue;
        // A process whose image cannot be read yields an empty path and is left out.
        if (EqualIgnoringCase(ImageOf(entry.th32ProcessID), image)) ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

void InstanceProcess::Note(const wchar_t* progId) {
    const std::lock_guard<std::mutex> hold(lock_);
    settled_ = false;
    noneNew_ = false;
    process_.reset();
    id_ = 0;
    before_.clear();
    unknown_.clear();
    // On failure the reason lands in unknown_ and image_ stays empty, which settling takes as its
    // sign to stop.
    image_ = LocalServerImage(progId, unknown_);
    if (!image_.empty()) before_ = ProcessesRunning(image_);
}

void InstanceProcess::Settle() {
    const std::lock_guard<std::mutex> hold(lock_);
    SettleLocked();
}

// The caller must hold lock_. The mutex is not recursive, which is why End calls this and not
// Settle. The first call decides, and later calls change nothing until Note starts over.
void InstanceProcess::SettleLocked() {
    if (settled_) return;
    settled_ = true;
    if (image_.empty()) return;  // unknown_ says why
    std::vector<DWORD> appeared;
    // If 100 and 200 ran before and 100, 200 and 300 run now, 300 is taken. With 300 and 400 both
    // new, neither is, as nothing tells which one belongs to the run.
    for (const DWORD id : ProcessesRunning(image_))
        if (std::find(before_.begin(), before_.end(), id) == before_.end()) appeared.push_back(id);
    noneNew_ = appeared.empty();
    if (appeared.size() != 1) {
        unknown_ = appeared.empty()
                       ? L"no new process of " + LastPartOf(image_) + L" was found"
                       : std::to_wstring(appeared.size()) + L" new processes of " + LastPartOf(image_) + L" were found";
        return;
    }
    process_.reset(
        ::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, appeared[0]));
    if (!process_) {
        unknown_ = L"its process could not be opened: " + SystemMessage(::GetLastError());
        return;
    }
    // Set only once the handle is open, so a nonzero id always goes with a held process. While the
    // handle is open, Windows does not give the id to another process.
    id_ = appeared[0];
}

void InstanceProcess::Take(DWORD id) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Marks the state as settled so that End uses this process and does not search for a new one.
    settled_ = true;
    noneNew_ = false;
    image_.clear();
    before_.clear();
    unknown_.clear();
    id_ = 0;
    process_.reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process_) {
        unknown_ = L"its process could not be opened: " + SystemMessage(::GetLastError());
        return;
    }
    id_ = id;
}

DWORD InstanceProcess::Id() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return id_;
}

bool InstanceProcess::NoneNew() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return settled_ && noneNew_;
}

EndedHow InstanceProcess::End(DWORD closeWaitMs, std::wstring& why) {
    // The lock is held through the waits in EndProcess, so Id, NoneNew and the other methods block
    // until the process has ended or the waits run out, which can take about twice closeWaitMs.
    const std::lock_guard<std::mutex> hold(lock_);
    SettleLocked();
    if (!process_) {
        why = L"its process could not be told for certain: " + unknown_;
        return EndedHow::NotEnded;
    }
    return EndProcess(process_.get(), id_, closeWaitMs, why);
}

EndedHow EndProcess(HANDLE process, DWORD id, DWORD closeWaitMs, std::wstring& why) {
    ::EnumWindows(&CloseWindowOf, static_cast<LPARAM>(id));
    if (::WaitForSingleObject(process, closeWaitMs) == WAIT_OBJECT_0) return EndedHow::Closed;
    if (!::TerminateProcess(process, kEndedExitCode)) {
        // Read at once, before the next wait can overwrite the error.
        const DWORD error = ::GetLastError();
        // It may have exited on its own just now.
        if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return EndedHow::Terminated;
        why = L"its process could not be ended: " + SystemMessage(error);
        return EndedHow::NotEnded;
    }
    ::WaitForSingleObject(process, closeWaitMs);
    // TerminateProcess only starts the ending, so the wait above gives it time to complete. The
    // result is the same if that wait runs out.
    return EndedHow::Terminated;
}

}  // namespace vt
