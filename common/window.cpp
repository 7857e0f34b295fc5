/*
 * Registers a window class on demand, creates its window and routes the window's messages to a C++
 * object. CreateTopLevel hands `this` to CreateWindowExW; StaticWndProc stores it in GWLP_USERDATA
 * at WM_NCCREATE and looks it up there for later messages. Creation and WM_NCDESTROY set and clear
 * `hwnd_` from inside the window procedure, while DestroyNow cuts the link itself, so OnDestroyed
 * is not called on that path.
 */
#include "common/window.h"

#include <string>
#include <utility>

#include "common/error.h"

namespace vt {

Window::~Window() { DestroyNow(); }

void Window::DestroyNow() {
    if (hwnd_ == nullptr) return;
    // Detach first, so that messages sent during destruction find no object.
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(std::exchange(hwnd_, nullptr));
}

bool Window::CreateTopLevel(const wchar_t* className, const wchar_t* title, DWORD style, DWORD exStyle, HICON icon,
                            HICON smallIcon, HBRUSH background) {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    // When the class is already registered, the icons and background passed in this call are
    // ignored.
    if (!::GetClassInfoExW(instance, className, &wc)) {
        wc = WNDCLASSEXW{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Window::StaticWndProc;
        wc.hInstance = instance;
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hIcon = icon;
        wc.hIconSm = smallIcon;
        wc.hbrBackground = background;
        wc.lpszClassName = className;
        if (::RegisterClassExW(&wc) == 0) return false;
    }
    const HWND created = ::CreateWindowExW(exStyle, className, title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                                           CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    // `hwnd_` was set by StaticWndProc during the call above; it differs if the class found
    // belongs to another window procedure.
    return created != nullptr && created == hwnd_;
}

void Window::OnException(const std::exception_ptr& error) {
    const std::wstring text = L"The command could not be completed.\n\n" + DescribeException(error);
    ::MessageBoxW(hwnd_, text.c_str(), nullptr, MB_OK | MB_ICONERROR);
}

LRESULT Window::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd_, msg, wParam, lParam);
}

LRESULT CALLBACK Window::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* self = nullptr;
    if (msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        self = static_cast<Window*>(cs->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, have no object yet.
    if (self == nullptr) return ::DefWindowProcW(hwnd, msg, wParam, lParam);

    LRESULT result = 0;
    try {
        result = self->HandleMessage(msg, wParam, lParam);
    } catch (...) {
        try {
            self->OnException(std::current_exception());
        } catch (...) {
            // Not even the message could be shown; the window goes on as it is.
        }
    }
    // WM_NCDESTROY is the window's last message, and nothing touches `self` after OnDestroyed.
    if (msg == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        self->OnDestroyed();
    }
    return result;
}

}  // namespace vt
