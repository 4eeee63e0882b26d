// The rotating image view: fit, diagonal, scale figures, flips and turns.
#include <cmath>

#include "editor/zavRotateImageView.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace ZAV;
using zavtest::Pixels;

namespace {

Pixels pattern(int w, int h) {
    return zavtest::makeImage(w, h, [](int x, int y) { return std::array<int, 4>{x * 40 % 256, y * 50 % 256, (x * 7 + y * 3) % 256, 255}; });
}

// Reads the RGBA bytes at (x, y), assuming rows of exactly width × 4 bytes with no padding; the
// size_t casts keep the row-major offset (y × width + x) × 4 from overflowing int on large
// rasters.
std::array<int, 4> at(const Raster& r, int x, int y) {
    const uint8_t* p = r.pixels() + (size_t(y) * size_t(r.width()) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// The view is always put under a parent whose frame gives the space the picture is fitted into;
// the second test shows that a view with no superview reports zero sizes.
struct Fixture {
    std::shared_ptr<View> parent = std::make_shared<View>();
    std::shared_ptr<UIRotateImageView> view = std::make_shared<UIRotateImageView>();
    Fixture(double W, double H) {
        parent->setFrame({0, 0, W, H});
        parent->addSubview(view);
    }
};

}  // namespace

// Fitting 600×400 into 300×300 halves it to 300×200, centred vertically at y = (300 − 200) / 2 =
// 50. The diagonal is √(300² + 200²) ≈ 360.555.
TEST(RotateImageView, FitDiagonalAndScaleFigures) {
    Fixture f(300, 300);
    f.view->setImage(PlatformImage::create(Raster::create(600, 400, pattern(600, 400))));
    EXPECT_DOUBLE_EQ(f.view->imageWidth(), 300);
    EXPECT_DOUBLE_EQ(f.view->imageHeight(), 200);
    EXPECT_EQ(f.view->frame(), (Rect{0, 50, 300, 200}));
    EXPECT_NEAR(f.view->diagonal(), 360.555, 1e-3);
    EXPECT_DOUBLE_EQ(f.view->calculateScaleForAngle(0), 1.0);
    EXPECT_NEAR(f.view->calculateScaleForAngle(22.5), 1.55139, 1e-5);
    // At 45° the scale equals the diagonal over the shorter displayed side: 360.555 / 200 ≈
    // 1.80278. The next check shows the scale depends only on the size of the angle, not its sign.
    EXPECT_NEAR(f.view->calculateScaleForAngle(45), 1.80278, 1e-5);
    EXPECT_DOUBLE_EQ(f.view->calculateScaleForAngle(-22.5), f.view->calculateScaleForAngle(22.5));

    f.view->rotateWithAngle(30);
    EXPECT_EQ(f.view->rotationAngle(), 30);
    const double k = f.view->calculateScaleForAngle(30);
    // Rotation and zoom share one matrix: a and b are the cosine and sine of 30° (π/6), each
    // multiplied by the zoom for that angle.
    EXPECT_NEAR(f.view->transform().a, k * std::cos(M_PI / 6), 1e-12);
    EXPECT_NEAR(f.view->transform().b, k * std::sin(M_PI / 6), 1e-12);
    // A refit under a preview rotation uses bounds: the diagonal does not grow.
    const double diagonal = f.view->diagonal();
    // The refit after a rotation must keep the fitted 300×200 bounds, so the diagonal and later
    // zoom figures stay stable across repeated refits.
    f.view->setFrameToFitImage();
    EXPECT_DOUBLE_EQ(f.view->diagonal(), diagonal);
    EXPECT_EQ(f.view->bounds(), (Rect{0, 0, 300, 200}));
}

// With no superview there is no space to fit into, so sizes and diagonal are 0 and the scale falls
// back to 1. Rotating must still leave a finite transform, so nothing may divide by the zero
// diagonal. A null image likewise gives zero sizes and no final picture.
TEST(RotateImageView, NoSuperviewOrNoPictureGivesZeroSizesAndScaleOne) {
    UIRotateImageView alone;
    alone.setImage(PlatformImage::create(Raster::create(4, 2, pattern(4, 2))));
    EXPECT_EQ(alone.imageWidth(), 0);
    EXPECT_EQ(alone.diagonal(), 0);
    EXPECT_EQ(alone.calculateScaleForAngle(30), 1.0);
    alone.rotateWithAngle(20);
    EXPECT_TRUE(std::isfinite(alone.transform().a));
    Fixture f(100, 100);
    f.view->setImage(nullptr);
    EXPECT_EQ(f.view->imageHeight(), 0);
    EXPECT_EQ(f.view->calculateScaleForAngle(10), 1.0);
    EXPECT_FALSE(f.view->finalImage());
}

TEST(RotateImageView, FlipsAndQuarterTurnsAreExact) {
    // A 5×3 picture with distinct pixels makes every flip and turn distinguishable; a square or
    // symmetric pattern could pass with the wrong mapping.
    const int w = 5, h = 3;
    const Pixels px = pattern(w, h);
    auto raster = Raster::create(w, h, px);
    Fixture f(50, 50);
    f.view->setImage(PlatformImage::create(raster));
    f.view->flipHorizontally();
    auto r = f.view->image()->raster();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(at(*r, x, y), at(*raster, w - 1 - x, y));
    // The image is reset before each operation because every flip or turn replaces the view's
    // image with its result.
    f.view->setImage(PlatformImage::create(raster));
    f.view->flipVertically();
    r = f.view->image()->raster();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(at(*r, x, y), at(*raster, x, h - 1 - y));
    f.view->setImage(PlatformImage::create(raster));
    f.view->rotateAtPosition(M_PI / 2);
    r = f.view->image()->raster();
    ASSERT_EQ(r->width(), h);
    ASSERT_EQ(r->height(), w);
    // A quarter turn by π/2 swaps the sides (3 wide, 5 tall). Output pixel (x, y) comes from
    // source (w − 1 − y, x); for example output (0, 0) reads source (4, 0).
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) ASSERT_EQ(at(*r, x, y), at(*raster, w - 1 - y, x)) << x << "," << y;
    // After the turn the picture is 3×5, so fitting it into 50×50 makes it 50 tall.
    EXPECT_NEAR(f.view->imageHeight(), 50, 1e-9);  // refitted to the turned picture
}

TEST(RotateImageView, PicturesAreMadeUprightBeforeFlipsAndTurns) {
    // Stored 3x5, shown turned a quarter clockwise (right): displayed 5x3.
    const Pixels stored = pattern(3, 5);
    // The stored raster is 3×5, but the Right orientation makes the displayed picture 5×3.
    // uprightRaster gives the displayed pixels that the flip is checked against.
    auto image = PlatformImage::create(Raster::create(3, 5, stored), 1.0, ImageOrientation::Right);
    auto shown = image->uprightRaster();
    Fixture f(50, 50);
    f.view->setImage(image);
    f.view->flipHorizontally();
    auto r = f.view->image()->raster();
    ASSERT_EQ(r->width(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) ASSERT_EQ(at(*r, x, y), at(*shown, 4 - x, y));
    // The result carries the orientation in its pixels, so its flag is reset to Up and is not
    // applied a second time.
    EXPECT_EQ(f.view->image()->orientation(), ImageOrientation::Up);
}

TEST(RotateImageView, FinalImageKeepsTheSizeAndZoomsIntoTheCorners) {
    Fixture f(40, 40);
    const Pixels px = pattern(8, 6);
    f.view->setImage(PlatformImage::create(Raster::create(8, 6, px)));
    // At angle 0 the final picture is the input byte for byte, with no resampling.
    f.view->rotateWithAngle(0);
    auto same = f.view->finalImage();
    ASSERT_TRUE(same);
    EXPECT_EQ(same->raster()->width(), 8);
    EXPECT_EQ(same->raster()->data(), px);
    // At 20° the output keeps the 8×6 size. Each corner must be opaque, which holds only if the
    // zoom pushes the uncovered transparent areas outside the frame.
    f.view->rotateWithAngle(20);
    auto turned = f.view->finalImage();
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->raster()->width(), 8);
    EXPECT_EQ(turned->raster()->height(), 6);
    // The zoom fills the corners the rotation uncovers.
    for (int y : {0, 5})
        for (int x : {0, 7}) EXPECT_EQ(at(*turned->raster(), x, y)[3], 255) << x << "," << y;
}

// An angle too large to preview is refused and leaves the view and its final picture as they were.
TEST(RotateImageView, AnAngleTooLargeToPreviewLeavesTheViewAsItWas) {
    Fixture f(300, 300);
    f.view->setImage(PlatformImage::create(Raster::create(40, 30, pattern(40, 30))));
    ASSERT_TRUE(f.view->rotateWithAngle(10));
    const AffineTransform before = f.view->transform();
    // Multiplying by the degrees-per-radian factor makes these about ±1e307 radians, plus a NaN.
    // Each must be refused with the angle and all four rotation terms left exactly as they were at
    // 10°.
    for (double degrees : {1e307 * 57.29577951308232, -1e307 * 57.29577951308232, std::nan("")}) {
        SCOPED_TRACE(degrees);
        EXPECT_FALSE(f.view->rotateWithAngle(degrees));
        EXPECT_EQ(f.view->rotationAngle(), 10);
        EXPECT_EQ(f.view->transform().a, before.a);
        EXPECT_EQ(f.view->transform().b, before.b);
        EXPECT_EQ(f.view->transform().c, before.c);
        EXPECT_EQ(f.view->transform().d, before.d);
    }
    auto final = f.view->finalImage();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->raster()->width(), 40);  // not turned: the preview angle is not applied
    EXPECT_EQ(final->raster()->height(), 30);
}
