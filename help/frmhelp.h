// The help window: one fixed picture in place of the main window.
#pragma once

#include <windows.h>

#include <functional>
#include <utility>

#include "common/raii.h"
#include "common/window.h"

namespace vt {

// The window's title. It is never shown, as the window has no title bar, but other programs find
// the window by it.
inline constexpr wchar_t kHelpCaption[] = L"Form2";
inline constexpr wchar_t kHelpClass[] = L"VortalineHelp";

// The window's size in twips; at 15 twips per pixel it is the picture's size.
inline constexpr int kHelpWidth = 7155;
inline constexpr int kHelpHeight = 3960;

// A borderless popup without a taskbar button and without an owner, showing the help picture.
// Once loaded, the open help windows own it: it goes when its window is destroyed, so each Help
// opens a new one.
class frmHelp : public Window {
public:
    // Creates the window, hidden, sized at `dpi` (the main window's), and runs its Load handler.
    // `showMain` brings the main window back when the help window is clicked or closed; what it
    // refers to must outlive the help window. The pointer stays valid until the window is
    // destroyed; nullptr when it cannot be made.
    static frmHelp* Load(int dpi, std::function<void()> showMain);

    ~frmHelp() override = default;

    // Makes the window visible and active, non-modal.
    void Show();

    // Handlers.
    void Form_Load();
    void Form_Click();

protected:
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnDestroyed() override;

private:
    frmHelp(int dpi, std::function<void()> showMain) : dpi_(dpi), showMain_(std::move(showMain)) {}
    bool Create();
    // Draws the picture at its own size from the top-left corner, and the face colour beyond it.
    void Paint(HDC dc) const;

    int dpi_;
    std::function<void()> showMain_;
    UniqueBitmap picture_;
    SIZE pictureSize_{};
};

}  // namespace vt
