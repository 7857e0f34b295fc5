// Where the Load handlers put the windows on the test screen: the 1280 x 1024 Xvfb screen that
// scripts/headless.sh starts, at 96 and at 144 dpi. Worked out by hand from the rule, so that the
// tests do not check the product's arithmetic with the same arithmetic.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace vt::test {

inline constexpr SIZE kTestScreen{1280, 1024};

// The positions below hold on the test screen only.
inline bool OnTestScreen() {
    return ::GetSystemMetrics(SM_CXSCREEN) == kTestScreen.cx && ::GetSystemMetrics(SM_CYSCREEN) == kTestScreen.cy;
}

// The message for a test that skips its centring checks on another screen.
inline std::string NotOnTestScreen() {
    return "the centred positions are known for the " + std::to_string(kTestScreen.cx) + " x " +
           std::to_string(kTestScreen.cy) + " test screen only; this screen is " +
           std::to_string(::GetSystemMetrics(SM_CXSCREEN)) + " x " + std::to_string(::GetSystemMetrics(SM_CYSCREEN));
}

struct CentredPlace {
    SIZE outer;     // the window's outer size in pixels, from which the place is worked out
    POINT topLeft;  // the window's top-left corner in screen pixels
};

// The rule: lengths in twips at the density, 1440 twips per inch (15 twips per pixel at 96 dpi,
// 10 at 144 dpi); edge = (screen twips - window twips) / 2 in single precision; back to pixels
// rounded to the nearest, halves away from zero; across first, then down. The test screen is
// 19200 x 15360 twips at 96 dpi and 12800 x 10240 twips at 144 dpi. Every value below is exact
// in single precision.
//
//                                 outer px   window twips   left edge, twips -> px       top edge, twips -> px
// main window, 96 dpi             271 x 235  4065 x 3525    (19200-4065)/2 = 7567.5      (15360-3525)/2 = 5917.5
//                                                           -> 504.5 -> 505              -> 394.5 -> 395
// main window, 144 dpi, in a      404 x 340  4040 x 3400    (12800-4040)/2 = 4380        (10240-3400)/2 = 3420
//   96 dpi process (the frame                               -> 438                       -> 342
//   keeps the 96 dpi metrics)
// main window, 144 dpi display    404 x 349  4040 x 3490    (12800-4040)/2 = 4380        (10240-3490)/2 = 3375
//   (a taller caption)                                      -> 438                       -> 337.5 -> 338
// help window, 96 dpi             477 x 264  7155 x 3960    (19200-7155)/2 = 6022.5      (15360-3960)/2 = 5700
//                                                           -> 401.5 -> 402              -> 380
// help window, 144 dpi            716 x 396  7160 x 3960    (12800-7160)/2 = 2820        (10240-3960)/2 = 3140
//                                                           -> 282                       -> 314
inline constexpr CentredPlace kMainCentred96{{271, 235}, {505, 395}};
inline constexpr CentredPlace kMainCentred144InA96DpiProcess{{404, 340}, {438, 342}};
inline constexpr CentredPlace kMainCentred144Display{{404, 349}, {438, 338}};
inline constexpr CentredPlace kHelpCentred96{{477, 264}, {402, 380}};
inline constexpr CentredPlace kHelpCentred144{{716, 396}, {282, 314}};

// Whether `window`'s top-left corner is at `place`; a failure names the outer size the window has
// against the one the place was worked out for.
inline testing::AssertionResult IsCentredAt(HWND window, const CentredPlace& place) {
    RECT outer{};
    if (!::GetWindowRect(window, &outer)) return testing::AssertionFailure() << "no window";
    if (outer.left == place.topLeft.x && outer.top == place.topLeft.y) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the window is at (" << outer.left << ", " << outer.top << "), not ("
                                       << place.topLeft.x << ", " << place.topLeft.y << "); it is "
                                       << outer.right - outer.left << " x " << outer.bottom - outer.top
                                       << " px, the place is worked out for " << place.outer.cx << " x "
                                       << place.outer.cy;
}

}  // namespace vt::test
