// Entry point of the stand-in CAD application.
//
//   cadstandin.exe /regserver     register the class, ProgID and type library
//   cadstandin.exe /unregserver   remove them again
//   cadstandin.exe /run           start as a running instance (in the ROT)
//   cadstandin.exe -Embedding     how COM starts the local server

#include <windows.h>

#include <string>
#include <vector>

#include "standin_objects.h"
#include "standin_register.h"
#include "standin_server.h"
#include "standin_support.h"

namespace {

// Splits the command line after the program name on white space. Switches
// never contain spaces, so quoting only matters for the program name.
std::vector<std::wstring> Arguments() {
    std::wstring_view line = GetCommandLineW();
    size_t pos = 0;
    if (!line.empty() && line[0] == L'"') {
        const size_t close = line.find(L'"', 1);
        pos = close == std::wstring_view::npos ? line.size() : close + 1;
    }
    while (pos < line.size() && line[pos] != L' ' && line[pos] != L'\t') ++pos;

    std::vector<std::wstring> args;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == L' ' || line[pos] == L'\t')) ++pos;
        const size_t start = pos;
        while (pos < line.size() && line[pos] != L' ' && line[pos] != L'\t') ++pos;
        if (pos > start) args.emplace_back(line.substr(start, pos - start));
    }
    return args;
}

bool IsSwitch(const std::wstring& arg, const wchar_t* name) {
    return arg.size() > 1 && (arg[0] == L'/' || arg[0] == L'-') && standin::EqualsNoCase(arg.substr(1), name);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::vector<std::wstring> args = Arguments();
    if (args.size() == 1) {
        const std::wstring& arg = args[0];
        if (IsSwitch(arg, L"regserver")) return standin::registration::Register();
        if (IsSwitch(arg, L"unregserver")) return standin::registration::Unregister();
        const bool run = IsSwitch(arg, L"run");
        if (run || IsSwitch(arg, L"embedding")) {
            const int exitCode = standin::server::Run(run ? standin::server::Mode::Run
                                                          : standin::server::Mode::Embedding);
            standin::WriteCallCounts();
            return exitCode;
        }
    }
    standin::ReportError(
        L"usage: cadstandin.exe /regserver | /unregserver | /run | -Embedding\n"
        L"Stand-in for the CAD application's automation server (ProgID SolidEdge.Application).");
    return 2;
}
