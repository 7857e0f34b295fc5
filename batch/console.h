// The console: its standard streams, and stopping a batch from it (Ctrl+C, Ctrl+Break, closing
// the console, logging off, shutting down).
#pragma once

#include <windows.h>

#include <string>

#include "convert/convertfiles.h"

namespace vt::batch {

// A standard stream: a console gets the text as it is, a file or a pipe gets it as UTF-8. Lines
// of several threads do not mix.
class Stream {
public:
    explicit Stream(DWORD which);

    void Line(const std::wstring& text) { Write(text + L"\r\n"); }
    void Write(const std::wstring& text);

private:
    HANDLE handle_;
    bool console_ = false;
};

// The process's standard error, where the progress, the summary and the stop line go. It lives
// as long as the process, so that the console's handler may write to it at any time.
Stream& StandardError();

// The stop that the console raises; it lives as long as the process and is never taken back, so
// a process runs one batch.
StopSignal& ConsoleStop();

// From here on the console's stop requests raise ConsoleStop(). The first Ctrl+C or Ctrl+Break
// writes the stop line once: the run ends once the call in flight returns. A second one ends the
// process at once, with kStopped. Closing the console, logging off or shutting down raises the
// stop and waits, as long as Windows lets it, for ReleaseConsoleStops().
void HandleConsoleStops();

// The program has written its last line: a close that waits for it goes on, and the console's
// events are no longer handled here.
void ReleaseConsoleStops();

}  // namespace vt::batch
