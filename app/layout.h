// The main window's geometry in twips, and the one conversion from twips to pixels.
#pragma once

#include <windows.h>

#include <span>

namespace vt {

inline constexpr int kTwipsPerInch = 1440;

// Client area of the main window, in twips.
inline constexpr int kForm1ClientWidth = 3975;
inline constexpr int kForm1ClientHeight = 3150;

// Pixels for a length in twips at `dpi` logical pixels per inch, rounded to the nearest pixel.
int TwipsToPixels(float twips, int dpi);
// Twips for a length in pixels at `dpi`.
float PixelsToTwips(int pixels, int dpi);

// The edge that centres a window of `windowTwips` on a screen of `screenTwips`, in single
// precision and unrounded; negative when the window is the larger.
float CentreEdge(float screenTwips, float windowTwips);

// Centres the top-level window `hwnd` on the primary screen from its outer size, in twips at
// `dpi`: across first, then down, each asking the screen for its size anew.
void CentreOnScreen(HWND hwnd, int dpi);

// Control identifiers. Ids 1 and 2 (IDOK, IDCANCEL) are kept free so that Enter and Escape,
// which the dialog manager turns into those commands, reach no button.
enum ControlId : int {
    cmdBrowse = 101,
    cmdConvert,
    cmdQuit,
    cmdHelp,
    Label1,
    Frame1,
    optIGS,
    optXT,
    optXB,
    optSAT,
    optSTP,
    optSTL,
    List1,
    Text1,
};

enum class ControlKind { CommandButton, Label, TextBox, Frame, OptionButton, ListBox };

struct ControlSpec {
    ControlId id;
    ControlKind kind;
    const wchar_t* caption;
    int left, top, width, height;  // twips; format options relative to Frame1
    const wchar_t* targetExt;      // format options only
};

// Every control of the main window, in tab order (which is also their creation order).
std::span<const ControlSpec> Form1Controls();

// The control's rectangle in client pixels at `dpi`. Format options sit inside Frame1, so
// their position is the frame's pixel position plus their own offset in pixels.
RECT ControlRect(const ControlSpec& spec, int dpi);

// The table entry of one control.
const ControlSpec& Form1Control(ControlId id);

}  // namespace vt
