// The reference for the start-up benchmark: a minimal program that shows a window with one
// control, built with the tool's flags and its resources (so the same manifest, and Common
// Controls 6 loaded the same way). It ends when its window is closed.
//
// To see where the tool's extra start-up time goes, VT_BENCH_MINIMAL_ADDS in its environment adds
// some of what the tool does first: "dlls" loads the other system libraries the tool imports,
// "com" enters a COM apartment as the tool does; "dlls,com" both.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <cwchar>
#include <initializer_list>

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    wchar_t adds[64] = {};
    ::GetEnvironmentVariableW(L"VT_BENCH_MINIMAL_ADDS", adds, 64);
    if (std::wcsstr(adds, L"dlls") != nullptr)
        for (const wchar_t* dll : {L"gdi32.dll", L"ole32.dll", L"oleaut32.dll", L"shell32.dll", L"shlwapi.dll"})
            ::LoadLibraryW(dll);
    if (std::wcsstr(adds, L"com") != nullptr)
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"BenchMinimalWindow";
    ::RegisterClassExW(&windowClass);
    const HWND window = ::CreateWindowExW(0, L"BenchMinimalWindow", L"Minimal", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                          CW_USEDEFAULT, 400, 300, nullptr, nullptr, instance, nullptr);
    ::CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 100, 30, window, nullptr,
                      instance, nullptr);
    ::ShowWindow(window, show);
    ::UpdateWindow(window);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
