// The main window's geometry in twips: its client area and the table of its controls.
#pragma once

#include <windows.h>

#include <span>

#include "common/units.h"

namespace vt {

// Client area of the main window, in twips.
inline constexpr int kForm1ClientWidth = 3975;
inline constexpr int kForm1ClientHeight = 3150;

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
