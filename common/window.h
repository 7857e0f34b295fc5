// A thin base for the tool's top-level windows: the static window procedure finds
// the object from the pointer passed at creation and forwards every message to it.
//
// Naming: a handler of a user's event is named `control_Event`, after the control or form and
// the event (`cmdBrowse_Click`, `Form_Load`, `Form_Click`); the plumbing that serves the platform
// carries the Win32 verb it wraps (`HandleMessage`, `CreateTopLevel`, `Show`, `Paint`).
#pragma once

#include <windows.h>

#include <exception>

namespace vt {

class Window {
public:
    Window() = default;
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }

protected:
    // Registers the class on first use and creates the window; false when either fails.
    bool CreateTopLevel(const wchar_t* className, const wchar_t* title, DWORD style, DWORD exStyle, HICON icon,
                        HICON smallIcon, HBRUSH background);

    // Every message of the window; the default handling is DefWindowProcW.
    virtual LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);

    // Destroys the window now, without calling back into the object. A derived class whose
    // members the window uses (fonts, pictures) calls it from its own destructor, so that the
    // window goes before them.
    void DestroyNow();

    // Called once the window is gone; the object no longer has a window.
    virtual void OnDestroyed() {}

    // An exception reached the window procedure: no exception leaves it, since the system frames
    // it would unwind through do not expect one. The default shows what failed in a message box.
    virtual void OnException(const std::exception_ptr& error);

private:
    static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    HWND hwnd_ = nullptr;
};

}  // namespace vt
