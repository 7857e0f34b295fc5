// Lengths in twips (1/1440 inch) and pixels, and centring a window on the screen in twips.
#pragma once

#include <windows.h>

namespace vt {

inline constexpr int kTwipsPerInch = 1440;

// Pixels for a length in twips at `dpi` logical pixels per inch, rounded to the nearest pixel.
int TwipsToPixels(float twips, int dpi);
// Twips for a length in pixels at `dpi`.
float PixelsToTwips(int pixels, int dpi);

// The display's logical pixels per inch across; 96 when the display does not say.
int DisplayDpi();

// The edge that centres a window of `windowTwips` on a screen of `screenTwips`, in single
// precision and unrounded; negative when the window is the larger.
float CentreEdge(float screenTwips, float windowTwips);

// Centres the top-level window `hwnd` on the primary screen from its outer size, in twips at
// `dpi`: across first, then down, each asking the screen for its size anew.
void CentreOnScreen(HWND hwnd, int dpi);

}  // namespace vt
