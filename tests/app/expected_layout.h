// Where the main window's controls must be, in client pixels, at 96 and at 144 dpi.
#pragma once

#include <windows.h>

#include "app/layout.h"

namespace vt::test {

struct ExpectedRect {
    ControlId id;
    RECT at96;
    RECT at144;
};

// Client rectangles in pixels: twips / 15 at 96 dpi, twips / 10 at 144 dpi, halves rounded up.
inline constexpr ExpectedRect kExpectedRects[] = {
    {cmdBrowse, {8, 8, 65, 33}, {12, 12, 98, 50}},         {cmdConvert, {8, 168, 97, 201}, {12, 252, 146, 302}},
    {cmdQuit, {168, 168, 257, 201}, {252, 252, 386, 302}}, {cmdHelp, {104, 168, 161, 201}, {156, 252, 242, 302}},
    {Label1, {72, 16, 257, 33}, {108, 24, 386, 50}},       {Frame1, {8, 64, 257, 161}, {12, 96, 386, 242}},
    {optIGS, {16, 84, 97, 109}, {24, 126, 146, 164}},      {optXT, {112, 84, 241, 109}, {168, 126, 362, 164}},
    {optXB, {112, 109, 249, 134}, {168, 164, 374, 202}},   {optSAT, {16, 111, 97, 128}, {24, 166, 146, 192}},
    {optSTP, {16, 137, 105, 154}, {24, 206, 158, 232}},    {optSTL, {112, 137, 249, 154}, {168, 206, 374, 232}},
    {List1, {152, 168, 169, 198}, {228, 252, 254, 297}},   {Text1, {8, 40, 257, 59}, {12, 60, 386, 89}},
};

}  // namespace vt::test
