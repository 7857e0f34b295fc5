// send_ctrl_c.exe <pid>: a real Ctrl+C for the console program <pid>, as if typed in its console.
// It leaves its own console, attaches to that of <pid>, ignores the event itself and raises it
// for every process of that console. A process of its own, so that the test never changes its
// own console. Exit code 0, or 1 with the failed call and its error on stderr.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: send_ctrl_c.exe <process id>\n", stderr);
        return 2;
    }
    const DWORD pid = std::wcstoul(argv[1], nullptr, 10);
    ::FreeConsole();
    if (!::AttachConsole(pid)) {
        std::fprintf(stderr, "AttachConsole(%lu) failed: error %lu\n", pid, ::GetLastError());
        return 1;
    }
    ::SetConsoleCtrlHandler(nullptr, TRUE);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        std::fprintf(stderr, "GenerateConsoleCtrlEvent failed: error %lu\n", ::GetLastError());
        return 1;
    }
    ::FreeConsole();
    return 0;
}
