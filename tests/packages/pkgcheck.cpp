// What the packages' test (test_packages.sh) asks of Windows about an installed or unpacked tool:
//   pkgcheck window <exe>   starts the exe, waits for its main window, prints the window's caption,
//                           closes it and waits for the exe to end; exit code 0 when all of that happened
//   pkgcheck link <lnk>     prints the target, the working folder and the icon of a shell link
//   pkgcheck shown <ms>     waits up to <ms> for the main window of a tool that something else
//                           started in this prefix, prints its caption, closes it and waits for
//                           that tool to end; exit code 0 when all of that happened
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

#include "app/form1.h"
#include "common/raii.h"
#include "common/text.h"
#include "tests/support/testsupport.h"

namespace {

void Print(const std::wstring& text) {
    // UTF-8 on the console, whatever its code page: the shell script compares the bytes.
    const std::string bytes = vt::ToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fputc('\n', stdout);
}

int Window(const std::wstring& exe) {
    vt::test::ToolProcess tool(exe);
    if (!tool.started()) {
        Print(L"cannot start " + exe);
        return 1;
    }
    const HWND form = tool.FindTopLevel(vt::kForm1Class, 20000);
    if (!form) {
        Print(L"no main window");
        ::TerminateProcess(tool.handle(), 1);
        return 1;
    }
    Print(vt::test::WindowText(form));
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    DWORD code = 0;
    if (!tool.WaitForExit(20000, &code)) {
        Print(L"did not end after WM_CLOSE");
        ::TerminateProcess(tool.handle(), 1);
        return 1;
    }
    return code == 0 ? 0 : 1;
}

BOOL CALLBACK FindMainWindow(HWND hwnd, LPARAM param) {
    if (::IsWindowVisible(hwnd) && vt::test::ClassName(hwnd) == vt::kForm1Class) {
        *reinterpret_cast<HWND*>(param) = hwnd;
        return FALSE;
    }
    return TRUE;
}

int Shown(DWORD timeoutMs) {
    HWND form = nullptr;
    vt::test::PumpUntil(
        [&] {
            ::EnumWindows(&FindMainWindow, reinterpret_cast<LPARAM>(&form));
            return form != nullptr;
        },
        timeoutMs);
    if (!form) {
        Print(L"no main window");
        return 1;
    }
    DWORD id = 0;
    ::GetWindowThreadProcessId(form, &id);
    const vt::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id));
    if (!process) {
        Print(L"cannot open the tool's process");
        return 1;
    }
    // The window takes messages once its process waits for input.
    ::WaitForInputIdle(process.get(), 20000);
    Print(vt::test::WindowText(form));
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    if (::WaitForSingleObject(process.get(), 20000) != WAIT_OBJECT_0) {
        Print(L"did not end after WM_CLOSE");
        return 1;
    }
    DWORD code = 1;
    ::GetExitCodeProcess(process.get(), &code);
    return code == 0 ? 0 : 1;
}

int Link(const std::wstring& lnk) {
    if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 1;
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                     reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t target[MAX_PATH * 4] = {};
            wchar_t folder[MAX_PATH * 4] = {};
            wchar_t icon[MAX_PATH * 4] = {};
            int iconIndex = 0;
            if (SUCCEEDED(file->Load(lnk.c_str(), STGM_READ)) &&
                SUCCEEDED(link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH))) {
                link->GetWorkingDirectory(folder, MAX_PATH * 4);
                link->GetIconLocation(icon, MAX_PATH * 4, &iconIndex);
                Print(L"target=" + std::wstring(target));
                Print(L"folder=" + std::wstring(folder));
                Print(L"icon=" + std::wstring(icon));
                result = 0;
            }
            file->Release();
        }
        link->Release();
    }
    ::CoUninitialize();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 3 && std::wstring(argv[1]) == L"window") return Window(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"link") return Link(argv[2]);
    if (argc == 3 && std::wstring(argv[1]) == L"shown") return Shown(static_cast<DWORD>(_wtoi(argv[2])));
    Print(L"usage: pkgcheck window <exe> | pkgcheck link <lnk> | pkgcheck shown <ms>");
    return 2;
}
