// Lengths in twips and pixels, and the edge that centres a window.
#include <gtest/gtest.h>

#include "common/units.h"

namespace vt {
namespace {

TEST(Centring, HalvesTheDifferenceInSinglePrecisionWithoutRounding) {
    // A 4065 x 3525 twips window on a 1024 x 768 pixel screen at 15 twips per pixel.
    EXPECT_FLOAT_EQ(CentreEdge(15360.0f, 4065.0f), 5647.5f);
    EXPECT_FLOAT_EQ(CentreEdge(11520.0f, 3525.0f), 3997.5f);
    // A screen smaller than the window gives negative edges.
    EXPECT_FLOAT_EQ(CentreEdge(3000.0f, 4065.0f), -532.5f);
    EXPECT_FLOAT_EQ(CentreEdge(3525.0f, 3525.0f), 0.0f);
    EXPECT_EQ(TwipsToPixels(5647.5f, 96), 377);
    EXPECT_EQ(TwipsToPixels(-532.5f, 96), -36);
    EXPECT_FLOAT_EQ(PixelsToTwips(1024, 96), 15360.0f);
    EXPECT_FLOAT_EQ(PixelsToTwips(1024, 144), 10240.0f);
}

}  // namespace
}  // namespace vt
