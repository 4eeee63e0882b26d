// Whole-pixel draws go through pixman, quarter turns and mirrors at the picture's
// own size move pixels: the same source-over result as the per-pixel path,
// clipped at every edge.
#include <cmath>

#include "platform/image/zavBitmapContext.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

TEST(BitmapFastPath, WholePixelDrawsMatchSourceOverWithClipping) {
    const int iw = 5, ih = 4, W = 7, H = 6;
    Pixels src = makeImage(iw, ih, [](int x, int y) {
        const int a = (x * 53 + y * 97) % 256;
        return std::array<int, 4>{a * (x + 1) / 6, a * (y + 1) / 5, a / 2, a};
    });
    auto raster = Raster::create(iw, ih, src);
    ASSERT_TRUE(raster);
    Pixels base = makeImage(W, H, [](int x, int y) { return std::array<int, 4>{x * 30, y * 40, 90, 200 + x}; });
    for (int ox : {-2, 0, 3}) {
        for (int oy : {-1, 0, 4}) {
            Pixels dst = base;
            auto ctx = BitmapContext::create(W, H, dst.data(), size_t(W) * 4);
            ctx->concatCTM(AffineTransform::makeTranslation(1, 0));
            ctx->drawImage(Rect{double(ox - 1), double(oy), double(iw), double(ih)}, *raster);
            // Expected: image pixel (ix, iy) at device column ox + ix and memory row H - (oy + ih) + iy.
            Pixels want = base;
            for (int iy = 0; iy < ih; ++iy)
                for (int ix = 0; ix < iw; ++ix) {
                    const int col = ox + ix, row = H - (oy + ih) + iy;
                    if (col < 0 || col >= W || row < 0 || row >= H) continue;
                    const uint8_t* s = &src[(size_t(iy) * iw + ix) * 4];
                    uint8_t* d = &want[(size_t(row) * W + col) * 4];
                    for (int k = 0; k < 4; ++k)
                        d[k] = uint8_t(std::min(255L, s[k] + std::lround(d[k] * (255 - s[3]) / 255.0)));
                }
            EXPECT_TRUE(imagesNear(dst, want, W, H, 0)) << ox << "," << oy;
        }
    }
}

TEST(BitmapFastPath, QuarterTurnsAndMirrorsMovePixelsExactly) {
    // A picture turned by quarter turns (and mirrored) at its own size, on whole pixels
    // and partly outside: every device pixel is the one picture pixel whose centre lands
    // on it, composited source-over (straight from where each picture centre goes).
    const int iw = 5, ih = 3, W = 6, H = 7;
    Pixels src = makeImage(iw, ih, [](int x, int y) {
        const int a = x == 1 ? 255 : (x * 61 + y * 89) % 256;
        return std::array<int, 4>{a * (x + 1) / 5, a * (y + 1) / 3, a / 3, a};
    });
    auto raster = Raster::create(iw, ih, src);
    ASSERT_TRUE(raster);
    Pixels base = makeImage(W, H, [](int x, int y) { return std::array<int, 4>{x * 40, y * 30, 70, 180 + y}; });
    for (BitmapPixelOrder order : {BitmapPixelOrder::RGBA, BitmapPixelOrder::BGRA}) {
        for (int turns = 0; turns < 4; ++turns) {
            for (bool mirror : {false, true}) {
                for (const Point shift : {Point{0, 0}, Point{2, -1}, Point{-3, 4}}) {
                    // Mirrored first, then turned, then moved.
                    AffineTransform t = AffineTransform::makeTranslation(3 + shift.x, 3 + shift.y);
                    t = AffineTransform::makeRotation(turns * M_PI / 2).concat(t);
                    if (mirror) t = AffineTransform::makeScale(-1, 1).concat(t);
                    Pixels dst = base;
                    auto ctx = BitmapContext::create(W, H, dst.data(), size_t(W) * 4, order);
                    ctx->concatCTM(t);
                    const Rect rect{-2, -1, double(iw), double(ih)};
                    ctx->drawImage(rect, *raster);
                    Pixels want = base;
                    for (int iy = 0; iy < ih; ++iy)
                        for (int ix = 0; ix < iw; ++ix) {
                            const Point c = t.apply({rect.x + ix + 0.5, rect.y + ih - (iy + 0.5)});
                            const int col = int(std::floor(c.x)), row = int(std::floor(H - c.y));
                            if (col < 0 || col >= W || row < 0 || row >= H) continue;
                            const uint8_t* s = &src[(size_t(iy) * iw + ix) * 4];
                            uint8_t* d = &want[(size_t(row) * W + col) * 4];
                            for (int k = 0; k < 4; ++k) {
                                const int from = order == BitmapPixelOrder::BGRA && k < 3 ? 2 - k : k;
                                d[k] = uint8_t(std::min(255L, s[from] + std::lround(d[k] * (255 - s[3]) / 255.0)));
                            }
                        }
                    EXPECT_TRUE(imagesNear(dst, want, W, H, 0))
                        << "turns " << turns << " mirror " << mirror << " shift " << shift.x << "," << shift.y
                        << (order == BitmapPixelOrder::BGRA ? " BGRA" : " RGBA");
                }
            }
        }
    }
}
