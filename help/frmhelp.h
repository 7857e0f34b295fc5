// The help window: one fixed picture in place of the main window.
#pragma once

#include <windows.h>

#include "common/raii.h"
#include "common/window.h"

namespace vt {

class Form1;

inline constexpr wchar_t kHelpCaption[] = L"Form2";
inline constexpr wchar_t kHelpClass[] = L"VortalineHelp";

// The window's size in twips; at 15 twips per pixel it is the picture's size.
inline constexpr int kHelpWidth = 7155;
inline constexpr int kHelpHeight = 3960;

// A borderless popup without a taskbar button and without an owner, showing the help picture.
// Once loaded it owns itself: it goes when its window is destroyed, so each Help opens a new one.
class frmHelp : public Window {
public:
    // Creates the window, hidden, sized at the main window's DPI, and runs its Load handler.
    // `main` is shown again when the help window is clicked or closed, and must outlive it.
    // The pointer stays valid until the window is destroyed; nullptr when it cannot be made.
    static frmHelp* Load(Form1& main);

    // Makes the window visible and active, non-modal.
    void Show();

    // Handlers.
    void Form_Load();
    void Form_Click();

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroyed() override;

private:
    explicit frmHelp(Form1& main) : main_(main) {}
    ~frmHelp() override = default;
    bool Create();
    // Draws the picture at its own size from the top-left corner, and the face colour beyond it.
    void Paint(HDC dc) const;

    Form1& main_;
    UniqueBitmap picture_;
    SIZE pictureSize_{};
    bool ownsItself_ = false;  // set once loading has succeeded
};

}  // namespace vt
