// The process of a CAD instance that a run starts, told apart from every other process without a
// call to the instance, so that an instance that no longer answers can be ended as Windows ends
// a hung program.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/raii.h"

namespace vt {

// The executable that COM starts for the class of `progId`: the program of its LocalServer32
// command, quoted or not, without the arguments after it. Empty when there is none; `why` then
// says why.
std::wstring LocalServerImage(const wchar_t* progId, std::wstring& why);

// The program of a LocalServer32 command line: "C:\Program Files\CAD\cad.exe" /automation gives
// C:\Program Files\CAD\cad.exe. An unquoted program may hold spaces: the shortest start of the
// line, cut at a space, that names an existing file is the program.
std::wstring ProgramOfCommand(const std::wstring& command);

// The ids of the processes that run `image` (a full path, compared ignoring case).
std::vector<DWORD> ProcessesRunning(const std::wstring& image);

// How ending an instance went.
enum class EndedHow {
    Closed,      // it exited once its windows were told to close
    Terminated,  // it was still running after the wait, and its process was ended
    NotEnded,    // nothing was ended: `why` says why
};

// Ends the process `process` (id `id`, opened with SYNCHRONIZE and PROCESS_TERMINATE) as Windows
// ends a hung program: posts WM_CLOSE to its top-level windows, waits up to `closeWaitMs` for it to
// exit, then ends it with TerminateProcess. `why` says why nothing was ended, when nothing was.
EndedHow EndProcess(HANDLE process, DWORD id, DWORD closeWaitMs, std::wstring& why);

// The process of one instance that the run starts. Note() comes before the start, Settle() after
// it (or at the time limit, when the start itself hangs); End() then ends that process alone, or
// nothing when it is not certain which one it is. Safe from two threads: the run's and the one
// that watches its time.
class InstanceProcess {
public:
    // Before the start: which program the class starts, and which processes run it already.
    void Note(const wchar_t* progId);
    // After the start: the one process of that program that was not running before. When there
    // is none, or more than one, nothing is taken.
    void Settle();
    // Instead of Note() and Settle(): an instance that runs already, in process `id`, as a record
    // of the run that started it says.
    void Take(DWORD id);
    // Posts WM_CLOSE to the process's top-level windows, waits up to `closeWaitMs` for it to exit,
    // then ends it with TerminateProcess. `why` says why nothing was ended, when nothing was.
    EndedHow End(DWORD closeWaitMs, std::wstring& why);
    // The process taken, 0 when none.
    DWORD Id() const;
    // Whether the start made no process of its own: the program is known, and no process of it
    // appeared, as when the application served the start from an instance already running.
    bool NoneNew() const;

private:
    void SettleLocked();

    mutable std::mutex lock_;
    std::wstring image_;
    std::wstring unknown_;  // why the process cannot be told, once that is so
    std::vector<DWORD> before_;
    bool settled_ = false;
    bool noneNew_ = false;
    UniqueHandle process_;
    DWORD id_ = 0;
};

}  // namespace vt
