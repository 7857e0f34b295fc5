// Start-up: create the main window, run its Load handler, show it, and serve its events.
#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/form1.h"
#include "common/error.h"
#include "common/raii.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    // The folder dialog and the automation run need an apartment on the window thread. Without
    // one, every command would fail later for reasons that do not name the cause: the tool ends.
    vt::ComApartment com;
    if (FAILED(com.result())) {
        const std::wstring text =
            L"Vortaline cannot start: COM, which the folder dialog and the conversion need, could not be "
            L"initialised.\n\n" +
            vt::SystemMessage(static_cast<DWORD>(com.result())) + L" (" +
            vt::HexCode(static_cast<DWORD>(com.result())) + L")";
        ::MessageBoxW(nullptr, text.c_str(), vt::kForm1Caption, MB_OK | MB_ICONSTOP);
        return 1;
    }

    std::unique_ptr<vt::Form1> form = vt::Form1::Load();
    if (!form) {
        ::MessageBoxW(nullptr, L"The main window could not be created.", vt::kForm1Caption, MB_OK | MB_ICONSTOP);
        return 1;
    }
    form->Show();

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (form->PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}
