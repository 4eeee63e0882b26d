// Tests of turning pixels upright by each orientation.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/image/zavOrientPixels.h"

namespace {

using platform::ImageOrientation;

// Where upright pixel (X, Y) comes from, one pixel at a time.
void storedPosition(ImageOrientation o, int cw, int ch, int X, int Y, int& x, int& y) {
    // Up, and any value the switch does not list, maps each position to itself.
    x = X, y = Y;
    switch (o) {
        case ImageOrientation::Down: x = cw - 1 - X, y = ch - 1 - Y; break;
        // With a 131x70 stored picture, Left gives an upright picture 70 wide, and upright (0, 0)
        // comes from stored (130, 0), the top-right corner.
        case ImageOrientation::Left: x = cw - 1 - Y, y = X; break;
        case ImageOrientation::Right: x = Y, y = ch - 1 - X; break;
        case ImageOrientation::UpMirrored: x = cw - 1 - X; break;
        case ImageOrientation::DownMirrored: y = ch - 1 - Y; break;
        case ImageOrientation::LeftMirrored: x = Y, y = X; break;
        case ImageOrientation::RightMirrored: x = cw - 1 - Y, y = ch - 1 - X; break;
        default: break;
    }
}

TEST(OrientPixels, EveryOrientationMatchesThePixelByPixelTurn) {
    // Larger than one tile in both directions, and not a multiple of it.
    const int cw = 131, ch = 70;
    std::vector<uint8_t> stored(size_t(cw) * ch * 4);
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            uint8_t* p = &stored[(size_t(y) * cw + x) * 4];
            // x ≤ 130 and y ≤ 69 each fit in a byte, so the first two channels identify every
            // position uniquely, and any misplaced pixel mismatches.
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y), p[3] = uint8_t(x + 3 * y);
        }
    // Casts 0..7 to the eight orientations; SCOPED_TRACE tags each failure with k.
    for (int k = 0; k < 8; ++k) {
        const auto o = static_cast<ImageOrientation>(k);
        SCOPED_TRACE(k);
        int w = 0, h = 0;
        const std::vector<uint8_t> out = platform::orientPixels(stored.data(), cw, ch, o, &w, &h);
        // Quarter turns swap width and height: 131x70 becomes 70x131.
        const bool turned = platform::isQuarterTurned(o);
        ASSERT_EQ(w, turned ? ch : cw);
        ASSERT_EQ(h, turned ? cw : ch);
        ASSERT_EQ(out.size(), stored.size());
        // Counting mismatches gives one failure per orientation rather than one per pixel.
        int wrong = 0;
        for (int Y = 0; Y < h; ++Y)
            for (int X = 0; X < w; ++X) {
                int x = 0, y = 0;
                storedPosition(o, cw, ch, X, Y, x, y);
                if (std::memcmp(&out[(size_t(Y) * w + X) * 4], &stored[(size_t(y) * cw + x) * 4], 4) != 0) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
