// Driving the real vortaline.exe from outside its process, as a user would: its main window,
// its folder dialog, its message boxes, real keyboard and mouse input, and its end.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace vt::test {

// A message box of another process, as it was read while it was up.
struct ForeignBox {
    HWND hwnd = nullptr;
    std::wstring title;
    std::wstring text;
    std::vector<int> buttons;  // the ids of its visible buttons (IDOK, IDYES, IDNO, ...)
    bool hasIcon = false;      // an icon is shown beside the text
    // The icon's colour as it shows on the screen: the system's warning icon is yellow, its
    // information and question icons blue, its error icon red. The handle of an icon of another
    // process cannot be compared with one's own, so its pixels are looked at.
    enum class Colour { None, Unknown, Yellow, Blue, Red } iconColour = Colour::None;

    bool Has(int button) const;
    // The lines of the text, without their line ends.
    std::vector<std::wstring> Lines() const;
};

void PrintTo(ForeignBox::Colour colour, std::ostream* out);

// The message boxes (#32770 dialogs without a folder tree) that process `pid` shows now.
std::vector<HWND> MessageBoxesOf(DWORD pid);
ForeignBox ReadBox(HWND box);

// The tool, started from the exe beside the test exe, with its main window up.
class ToolDriver {
public:
    ToolDriver();
    ToolDriver(const ToolDriver&) = delete;
    ToolDriver& operator=(const ToolDriver&) = delete;

    bool ready() const { return form_ != nullptr; }
    HWND form() const { return form_; }
    HWND control(int id) const { return ::GetDlgItem(form_, id); }
    const ToolProcess& process() const { return process_; }
    bool running() const;

    // Browse, then the folder picked in the tool's folder dialog and OK; true once the scan has
    // enabled Convert.
    bool PickFolder(const std::wstring& folder, DWORD timeoutMs = 15000);
    // Posts BM_CLICK to the control, as a click that is queued for the window thread.
    void Click(int id) const;
    std::wstring Text(int id) const { return WindowText(control(id)); }
    bool Checked(int id) const;

    // Posts a harmless message to the window thread and waits until that thread has handled it,
    // so that everything posted to it before has been handled too; false when it was not handled
    // within `timeoutMs` (the thread does not serve its queue).
    bool RoundTrip(DWORD timeoutMs = 2000);

    // The tool's message boxes that are up now, read.
    std::vector<ForeignBox> Boxes() const;
    // The first message box of the tool that is up within `timeoutMs`; nothing when none came
    // up (or the process ended first).
    std::optional<ForeignBox> WaitForBox(DWORD timeoutMs) const;
    // Posts BM_CLICK to the box's button `id`; false when the box has no such button.
    bool Press(const ForeignBox& box, int id) const;

    // The tool's visible folder dialog, or null.
    HWND FolderDialog() const;
    // The tool's visible help window, or null.
    HWND HelpWindow() const;

    bool WaitForExit(DWORD timeoutMs, DWORD* exitCode = nullptr) const {
        return process_.WaitForExit(timeoutMs, exitCode);
    }

private:
    ToolProcess process_;
    HWND form_ = nullptr;
    WPARAM marker_ = 0;
};

// ---- Real input, through SendInput ----

// Makes `window` the foreground window; true once it is.
bool BringToForeground(HWND window, DWORD timeoutMs = 3000);
// Presses `keys` down in order, then lets them up in the reverse order (Alt+F4 is
// {VK_MENU, VK_F4}).
bool PressKeys(std::initializer_list<WORD> keys);
// A left click at `point` (screen coordinates).
bool ClickAt(POINT point);
// The centre of a window, in screen coordinates.
POINT CentreOf(HWND window);

// Sets an environment variable of this process, and so of the processes it starts, for as long
// as the object lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

}  // namespace vt::test
