#include "help/frmhelp.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "common/resources.h"
#include "common/units.h"

namespace vt {

namespace {

constexpr DWORD kHelpStyle = WS_POPUP;            // no frame, no title bar, no system menu
constexpr DWORD kHelpExStyle = WS_EX_TOOLWINDOW;  // no taskbar button

}  // namespace

namespace {

// The help windows that are open own their objects: each goes with its window.
std::vector<std::unique_ptr<frmHelp>>& OpenHelpWindows() {
    static std::vector<std::unique_ptr<frmHelp>> open;
    return open;
}

}  // namespace

frmHelp* frmHelp::Load(int dpi, std::function<void()> showMain) {
    std::unique_ptr<frmHelp> help;
    try {
        help.reset(new frmHelp(dpi, std::move(showMain)));
        if (!help->Create()) return nullptr;
        help->Form_Load();
        return OpenHelpWindows().emplace_back(std::move(help)).get();
    } catch (const std::bad_alloc&) {
        return nullptr;  // the window, if it was made, goes with its object
    }
}

bool frmHelp::Create() {
    // The picture as stored, pixel for pixel: a DIB section keeps its 24 bits whatever the display.
    picture_.reset(static_cast<HBITMAP>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_HELP_PICTURE),
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    if (!picture_) return false;
    BITMAP info{};
    if (::GetObjectW(picture_.get(), sizeof info, &info) == 0) return false;
    pictureSize_ = SIZE{info.bmWidth, info.bmHeight};

    if (!CreateTopLevel(kHelpClass, kHelpCaption, kHelpStyle, kHelpExStyle, nullptr, nullptr, nullptr)) return false;
    // Without a border the whole window is the client area. The size follows the display's
    // density like the main window's; the picture keeps its pixels.
    return ::SetWindowPos(hwnd(), nullptr, 0, 0, TwipsToPixels(static_cast<float>(kHelpWidth), dpi_),
                          TwipsToPixels(static_cast<float>(kHelpHeight), dpi_),
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
}

void frmHelp::Show() {
    ::ShowWindow(hwnd(), SW_SHOW);
    ::SetForegroundWindow(hwnd());
}

// Load: centre the window on the primary screen, in twips, across first and then down.
void frmHelp::Form_Load() { CentreOnScreen(hwnd(), dpi_); }

// Click: the main window comes back first, then the help window goes (and with it this object).
void frmHelp::Form_Click() {
    if (showMain_) showMain_();
    ::DestroyWindow(hwnd());
}

void frmHelp::Paint(HDC dc) const {
    RECT client{};
    if (!::GetClientRect(hwnd(), &client)) return;
    const HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);

    bool drawn = false;
    UniqueMemoryDc source(::CreateCompatibleDC(dc));
    if (source) {
        Selection selected(source.get(), picture_.get());
        drawn = selected && ::BitBlt(dc, 0, 0, pictureSize_.cx, pictureSize_.cy, source.get(), 0, 0, SRCCOPY) != FALSE;
    }
    if (!drawn) {
        ::FillRect(dc, &client, face);
        return;
    }
    // At densities above 96 dpi the window is larger than the picture: the rest is plain face colour.
    const RECT right{pictureSize_.cx, 0, client.right, client.bottom};
    const RECT below{0, pictureSize_.cy, std::min<LONG>(pictureSize_.cx, client.right), client.bottom};
    if (!::IsRectEmpty(&right)) ::FillRect(dc, &right, face);
    if (!::IsRectEmpty(&below)) ::FillRect(dc, &below, face);
}

LRESULT frmHelp::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_LBUTTONUP:
            // A click anywhere: the painted buttons, tabs and scroll bar are only pixels.
            Form_Click();
            return 0;
        case WM_CLOSE:
            // Alt+F4 or a close from outside: with the main window hidden, going without it
            // would leave the tool running and invisible, so this goes the way of a click.
            Form_Click();
            return 0;
        case WM_ERASEBKGND: return 1;  // Paint covers the whole client area
        case WM_PAINT: {
            PaintScope paint(hwnd());
            if (paint.dc() != nullptr) Paint(paint.dc());
            return 0;
        }
        case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wParam)); return 0;
        default: break;
    }
    return Window::HandleMessage(msg, wParam, lParam);
}

void frmHelp::OnDestroyed() {
    std::vector<std::unique_ptr<frmHelp>>& open = OpenHelpWindows();
    const auto self = std::find_if(open.begin(), open.end(), [this](const auto& help) { return help.get() == this; });
    // The object goes here, and nothing of it is touched after.
    if (self != open.end()) open.erase(self);
}

}  // namespace vt
