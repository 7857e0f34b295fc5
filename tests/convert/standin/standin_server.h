// Process-wide state of the stand-in server: how it was started, the count of
// live automation objects, the busy window, and the ways the process ends.
#pragma once

#include <windows.h>

#include <string>

namespace standin::server {

enum class Mode { Embedding, Run };

// Runs the server until it is told to quit (or, when started by COM, until its
// clients have let go of everything). Returns the process exit code.
int Run(Mode mode);

// Every Application, Documents and Document object calls these from its
// constructor and destructor.
void ObjectCreated();
void ObjectDestroyed();
long LiveObjects();

// Whether an incoming Invoke is to be turned away as "busy" right now, and
// whether the message filter already wrote the "busy" line for it.
struct BusyVerdict {
    bool reject = false;
    bool journalled = false;
};
BusyVerdict CheckBusyForInvoke();

// Quit: leaves the Running Object Table, withdraws the class object and lets
// the process end once the last object is gone.
void RequestQuit();

// Simulated crash while opening `fileName`: withdraws the registrations so a
// new server can start at once, then ends the process without releasing
// anything.
// `trigger` is the switch that named the file (DieAtOpen, DieAtWrite); it is removed once the
// last of DieTimes servers has died at the file, unless `keepTrigger` (a list of names, at
// each of which every server dies).
[[noreturn]] void Die(const wchar_t* trigger, const std::wstring& fileName, bool keepTrigger = false);

// A call that never returns, while opening `fileName`: blocks the apartment,
// serving nothing, until the release event is set or the hang limit passes;
// then withdraws the registrations and ends the process as Die does.
[[noreturn]] void Hang(const std::wstring& fileName);

// A call that never returns while a prompt is up, while opening `fileName`: shows no window
// but owns a hidden top-level one, and serves its messages. WM_CLOSE to that window ends the
// process as Die does (exit code 5); so do the release event (4) and the hang limit (4).
[[noreturn]] void HangPumping(const std::wstring& fileName);

}  // namespace standin::server
