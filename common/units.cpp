/*
 * Converts between twips and pixels at a given DPI and centres a window on the primary screen,
 * working out each edge in twips and rounding back to pixels for the move.
 */
#include "common/units.h"

#include <cmath>

#include "common/raii.h"

namespace vt {

int TwipsToPixels(float twips, int dpi) {
    return static_cast<int>(std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

float PixelsToTwips(int pixels, int dpi) {
    return static_cast<float>(static_cast<double>(pixels) * kTwipsPerInch / dpi);
}

int DisplayDpi() {
    ScreenDc dc(::GetDC(nullptr));
    const int dpi = dc ? ::GetDeviceCaps(dc.get(), LOGPIXELSX) : 0;
    // PixelsToTwips divides by the DPI, so a failed query must not yield zero.
    return dpi > 0 ? dpi : 96;
}

// A window larger than the screen gets a negative edge: (9000 - 12000) / 2 = -1500.
float CentreEdge(float screenTwips, float windowTwips) { return (screenTwips - windowTwips) / 2.0f; }

void CentreOnScreen(HWND hwnd, int dpi) {
    RECT outer{};
    if (!::GetWindowRect(hwnd, &outer)) return;
    const float left = CentreEdge(PixelsToTwips(::GetSystemMetrics(SM_CXSCREEN), dpi),
                                  PixelsToTwips(outer.right - outer.left, dpi));
    ::SetWindowPos(hwnd, nullptr, TwipsToPixels(left, dpi), outer.top, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Read again after the horizontal move, so that the vertical one keeps the left edge the
    // window really has now.
    if (!::GetWindowRect(hwnd, &outer)) return;
    const float top = CentreEdge(PixelsToTwips(::GetSystemMetrics(SM_CYSCREEN), dpi),
                                 PixelsToTwips(outer.bottom - outer.top, dpi));
    ::SetWindowPos(hwnd, nullptr, outer.left, TwipsToPixels(top, dpi), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace vt
