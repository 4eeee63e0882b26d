// The crop and rotate editor: worked geometry, hit bands, drags, ratio, rotation,
// snapshots and the result picture against the visible crop.
#include <cmath>

#include "editor/zavImageTweakView.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace ZAV;

namespace {

// A w x h picture: red rises 0 to 255 across, green 0 to 255 down, blue 128, opaque. The max(1,
// ...) keeps a one-pixel side, as in gradient(1, 400), from dividing by zero.
std::shared_ptr<PlatformImage> gradient(int w, int h, ImageOrientation o = ImageOrientation::Up) {
    auto px = zavtest::makeImage(w, h, [&](int x, int y) {
        return std::array<int, 4>{x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), 128, 255};
    });
    return PlatformImage::create(Raster::create(w, h, px), 1.0, o);
}

// Rectangle comparison with a default tolerance of 1e-6, looser than the CropView tests' 1e-9.
void expectTweakRect(const Rect& r, double x, double y, double w, double h, double eps = 1e-6) {
    EXPECT_NEAR(r.x, x, eps);
    EXPECT_NEAR(r.y, y, eps);
    EXPECT_NEAR(r.width, w, eps);
    EXPECT_NEAR(r.height, h, eps);
}

// Used after NaN and infinite inputs to check that no geometry turned non-finite.
bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Nearest-pixel sample. The coordinates are floored, clamped to the raster, and used to read 4
// bytes per pixel.
std::array<double, 4> sample(const Raster& r, double fx, double fy) {
    const int x = std::clamp(int(std::floor(fx)), 0, r.width() - 1), y = std::clamp(int(std::floor(fy)), 0, r.height() - 1);
    const uint8_t* p = r.pixels() + (size_t(y) * size_t(r.width()) + size_t(x)) * 4;
    return {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
}

// What the screen shows inside the crop, sampled where each output pixel lies.
void expectResultMatchesTheVisibleCrop(const ImageTweakView& editor, const PlatformImage& result, double tolerance) {
    // Every third output pixel, two pixels in from the border, is mapped to its place in the
    // on-screen crop. That point is converted into the photo content view and scaled from content
    // bounds to upright source pixels. For a 200-wide output over a 255-wide crop, i = 2 lies at
    // crop.x + 2.5 / 200 * 255.
    const Rect crop = editor.cropView->frame();
    auto content = editor.photoContentView();
    const Rect v = content->bounds();
    auto source = editor.image->uprightRaster();
    auto out = result.raster();
    int checked = 0, bad = 0;
    for (int j = 2; j < out->height() - 2; j += 3)
        for (int i = 2; i < out->width() - 2; i += 3) {
            const Point onScreen{crop.x + (i + 0.5) / out->width() * crop.width,
                                 crop.y + (j + 0.5) / out->height() * crop.height};
            const Point q = content->convertPointFromView(onScreen, &editor);
            const double fx = (q.x - v.x) / v.width * source->width(), fy = (q.y - v.y) / v.height * source->height();
            // Points within one pixel of the source's edge, or beyond it, are not compared.
            if (fx < 1 || fy < 1 || fx > source->width() - 1 || fy > source->height() - 1) continue;
            const auto want = sample(*source, fx, fy);
            const auto got = sample(*out, i + 0.5, j + 0.5);
            ++checked;
            for (int k = 0; k < 4; ++k)
                if (std::fabs(want[k] - got[k]) > tolerance) {
                    // Each bad pixel counts once, and only the first five are reported in detail.
                    // At least 21 pixels must have been compared.
                    if (bad++ < 5) ADD_FAILURE() << "pixel " << i << "," << j << " channel " << k << ": " << got[k] << " vs " << want[k];
                    break;
                }
        }
    EXPECT_GT(checked, 20);
    EXPECT_EQ(bad, 0);
}

}  // namespace

TEST(ImageTweakView, InitWorkedNumbersAndMasks) {
    // A 400 x 600 frame leaves a 340 x 540 canvas, 30 points in on each side. The 4000 x 3000
    // photo fits at 340 wide and 255 tall, centred at y = 300, so it starts at y = 172.5. The four
    // masks tile the rest: the bottom mask starts at 172.5 + 255 = 427.5, and the left and right
    // masks run 600 - 172.5 = 427.5 tall.
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(4000, 3000));
    ASSERT_TRUE(editor);
    EXPECT_DOUBLE_EQ(editor->maximumCanvasSize.width, 340);
    EXPECT_DOUBLE_EQ(editor->maximumCanvasSize.height, 540);
    EXPECT_NEAR(editor->originalSize.width, 340, 1e-9);
    EXPECT_NEAR(editor->originalSize.height, 255, 1e-9);
    EXPECT_DOUBLE_EQ(editor->centerY, 300);
    expectTweakRect(editor->cropView->frame(), 30, 172.5, 340, 255);
    expectTweakRect(editor->scrollView->frame(), 30, 172.5, 340, 255);
    EXPECT_NEAR(editor->originalPoint.x, 200, 1e-9);
    expectTweakRect(editor->topMask->frame(), 0, 0, 370, 172.5);
    expectTweakRect(editor->leftMask->frame(), 0, 172.5, 30, 427.5);
    expectTweakRect(editor->bottomMask->frame(), 30, 427.5, 370, 172.5);
    expectTweakRect(editor->rightMask->frame(), 370, 0, 30, 427.5);
    EXPECT_EQ(editor->scrollView->zoomScale(), 1);
    EXPECT_EQ(editor->maxRotationAngle, 0.5);
}

TEST(ImageTweakView, DegenerateFramesAndPicturesAreRefusedWithoutNaN) {
    // Frames that leave no canvas inside the 30-point margins, a missing picture and a NaN frame
    // are all refused.
    EXPECT_FALSE(ImageTweakView::initWithFrame({0, 0, 60, 600}, gradient(10, 10)));
    EXPECT_FALSE(ImageTweakView::initWithFrame({0, 0, 400, 40}, gradient(10, 10)));
    EXPECT_FALSE(ImageTweakView::initWithFrame({0, 0, 400, 400}, nullptr));
    EXPECT_FALSE(ImageTweakView::initWithFrame({0, 0, NAN, 400}, gradient(10, 10)));
    // A 61 x 61 frame leaves a 1-point canvas. A later 50 x 50 frame is refused and keeps that
    // canvas. NaN rotation and an infinite ratio are then fed in; the infinite ratio leaves the
    // ratio at 0, and all geometry must stay finite.
    auto editor = ImageTweakView::initWithFrame({0, 0, 61, 61}, gradient(1, 400));
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->updateFrame({0, 0, 50, 50}));
    EXPECT_NEAR(editor->maximumCanvasSize.width, 1, 1e-9);
    editor->setRotation(NAN);
    editor->setRotation(0.3);
    editor->setRatio(INFINITY);
    EXPECT_EQ(editor->cropView->ratio, 0);
    editor->setRatio(2.0f);
    for (const Rect& r : {editor->cropView->frame(), editor->scrollView->bounds(), editor->topMask->frame(),
                          editor->photoContentView()->frame()})
        EXPECT_TRUE(finite(r));
    EXPECT_TRUE(std::isfinite(editor->scrollView->zoomScale()));
}

TEST(ImageTweakView, HitBandsAlongTheCropBorder) {
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
    ASSERT_TRUE(editor);
    // Crop (30, 172.5, 340, 255): the left border at x = 30.
    EXPECT_EQ(editor->hitTest({40, 300}), editor->cropView.get());    // 10 inside
    EXPECT_EQ(editor->hitTest({50, 300}), editor->scrollView.get());  // 20 inside
    EXPECT_EQ(editor->hitTest({20, 300}), editor->cropView.get());    // 10 outside
    EXPECT_EQ(editor->hitTest({10, 300}), editor->scrollView.get());  // 20 outside
}

TEST(ImageTweakView, RatioRotationAndReset) {
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
    ASSERT_TRUE(editor);
    // Ratio 1 turns the 340 x 255 crop into a 255-point square centred on (200, 300), so its
    // corner is at 72.5, 172.5. Setting ratio 0 afterwards keeps that square.
    editor->setRatio(1.0f);
    expectTweakRect(editor->cropView->frame(), 200 - 127.5, 300 - 127.5, 255, 255);
    EXPECT_TRUE(editor->manualZoomed);
    editor->setRatio(0.0f);
    EXPECT_EQ(editor->cropView->ratio, 0);
    expectTweakRect(editor->cropView->frame(), 200 - 127.5, 300 - 127.5, 255, 255);

    // A 300 x 200 crop turned a quarter: scroll bounds 200 x 300.
    auto turned = ImageTweakView::initWithFrame({0, 0, 360, 500}, gradient(600, 400));
    ASSERT_TRUE(turned);
    expectTweakRect(turned->cropView->frame(), 30, 150, 300, 200);
    turned->setRotation(M_PI / 2);
    EXPECT_NEAR(turned->scrollView->bounds().width, 200, 1e-9);
    EXPECT_NEAR(turned->scrollView->bounds().height, 300, 1e-9);
    EXPECT_NEAR(turned->scrollView->zoomScale(), 1.5, 1e-9);
    EXPECT_FALSE(turned->manualZoomed);
    EXPECT_NEAR(turned->scrollView->center().x, 180, 1e-9);

    // reset clears the angle, transform, zoom and offset and restores the initial frames.
    turned->reset();
    EXPECT_EQ(turned->angle, 0);
    EXPECT_TRUE(turned->scrollView->transform().isIdentity());
    EXPECT_EQ(turned->scrollView->zoomScale(), 1);
    expectTweakRect(turned->scrollView->frame(), 30, 150, 300, 200);
    expectTweakRect(turned->cropView->frame(), 30, 150, 300, 200);
    EXPECT_EQ(turned->scrollView->contentOffset().x, 0);
}

TEST(ImageTweakView, DraggingTheCropRefitsAndSpringsBack) {
    auto clock = std::make_shared<ManualClock>();
    // A manual clock drives the main loop here and is removed at the end, so later tests run on
    // the default clock.
    MainLoop::main().setClock(clock);
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
    ASSERT_TRUE(editor);
    TouchDispatcher touches(editor);
    ASSERT_TRUE(touches.dispatch(TouchPhase::Began, {{35, 300}}));
    EXPECT_EQ(touches.target(), editor->cropView.get());
    // Dragging the left edge 100 points right moves the crop to x = 130 and narrows it to 240. The
    // left mask widens to match, and the scroll view's 100-point offset keeps the same part of the
    // photo under the crop.
    ASSERT_TRUE(touches.dispatch(TouchPhase::Moved, {{135, 300}}));
    expectTweakRect(editor->cropView->frame(), 130, 172.5, 240, 255);
    expectTweakRect(editor->leftMask->frame(), 0, 172.5, 130, 427.5);
    // The scroll view sits under the crop, showing the same part of the photo.
    expectTweakRect(editor->scrollView->frame(), 130, 172.5, 240, 255);
    EXPECT_NEAR(editor->scrollView->contentOffset().x, 100, 1e-9);
    ASSERT_TRUE(touches.dispatch(TouchPhase::Ended, {{135, 300}}));
    // Enlarged to fill the canvas again about the canvas centre, the photo zoomed alike.
    const double s = std::min(340.0 / 240, 540.0 / 255);
    expectTweakRect(editor->cropView->frame(), 200 - 170, 300 - 255 * s / 2, 340, 255 * s);
    EXPECT_NEAR(editor->scrollView->zoomScale(), s, 1e-9);
    expectTweakRect(editor->scrollView->frame(), 30, 300 - 255 * s / 2, 340, 255 * s);
    // The minimum zoom must equal the zoom that bounds the crop.
    EXPECT_NEAR(editor->scrollView->minimumZoomScale(), editor->scrollView->zoomScaleToBound(), 1e-12);
    MainLoop::main().setClock(nullptr);
}

TEST(ImageTweakView, SnapshotsRestoreTheGeometry) {
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
    ASSERT_TRUE(editor);
    editor->setRatio(1.5f);
    editor->setRotation(0.2);
    // The snapshot is taken after a ratio and a rotation, then restored after reset. Angle, crop
    // frame, scroll bounds and zoom must all come back.
    const ImageTweak saved = ImageTweak::initWith(*editor);
    const Rect crop = editor->cropView->frame(), sb = editor->scrollView->bounds();
    const double zoom = editor->scrollView->zoomScale();
    editor->reset();
    saved.copyTo(*editor);
    EXPECT_DOUBLE_EQ(editor->angle, 0.2);
    expectTweakRect(editor->cropView->frame(), crop.x, crop.y, crop.width, crop.height);
    expectTweakRect(editor->scrollView->bounds(), sb.x, sb.y, sb.width, sb.height);
    EXPECT_NEAR(editor->scrollView->zoomScale(), zoom, 1e-9);
}

// A snapshot taken before a turn brings back its zoom and offset too: the turn's larger
// zoom (and the minimum zoom it set) does not stay behind.
TEST(ImageTweakView, RestoringAnUnturnedSnapshotUndoesTheTurnsZoom) {
    // Tried both with a free crop (ratio 0) and with a square one.
    for (float ratio : {0.0f, 1.0f}) {
        SCOPED_TRACE(ratio);
        auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
        ASSERT_TRUE(editor);
        editor->setRatio(ratio);
        const ImageTweak saved = ImageTweak::initWith(*editor);
        const Rect crop = editor->cropView->frame(), sb = editor->scrollView->bounds();
        const double zoom = editor->scrollView->zoomScale();
        editor->setRotation(0.3);
        // The turn must raise the zoom by more than 20 percent, so the restore below has something
        // to undo.
        ASSERT_GT(editor->scrollView->zoomScale(), zoom * 1.2);
        saved.copyTo(*editor);
        EXPECT_DOUBLE_EQ(editor->angle, 0.0);
        EXPECT_NEAR(editor->scrollView->zoomScale(), zoom, 1e-9);
        expectTweakRect(editor->cropView->frame(), crop.x, crop.y, crop.width, crop.height);
        expectTweakRect(editor->scrollView->bounds(), sb.x, sb.y, sb.width, sb.height);
        EXPECT_NEAR(editor->scrollView->minimumZoomScale(), editor->scrollView->zoomScaleToBound(), 1e-12);
    }
}

TEST(ImageTweakView, ResultOfAnUneditedPhotoIsThePhotoInEveryOrientation) {
    // All eight orientation values. The result of an untouched editor must match the photo's
    // upright raster within one level, in both size and pixels.
    for (int o = 0; o < 8; ++o) {
        auto image = gradient(24, 16, ImageOrientation(o));
        auto editor = ImageTweakView::initWithFrame({0, 0, 300, 300}, image);
        ASSERT_TRUE(editor) << o;
        auto result = editor->resultImage();
        ASSERT_TRUE(result) << o;
        auto want = image->uprightRaster();
        ASSERT_EQ(result->raster()->width(), want->width()) << o;
        ASSERT_EQ(result->raster()->height(), want->height()) << o;
        EXPECT_TRUE(zavtest::imagesNear(result->raster()->data(), want->data(), want->width(), want->height(), 1))
            << "orientation " << o;
    }
}

TEST(ImageTweakView, ResultIsTheVisibleCropAfterRatioRotationAndDrag) {
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(200, 150));
    ASSERT_TRUE(editor);
    // After a square ratio and a 0.3 turn, the result of the 200 x 150 photo must be 200 x 200 and
    // match what the screen shows, within 8 levels.
    editor->setRatio(1.0f);
    editor->setRotation(0.3);
    auto result = editor->resultImage();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->raster()->width(), 200);
    EXPECT_EQ(result->raster()->height(), 200);
    expectResultMatchesTheVisibleCrop(*editor, *result, 8);

    TouchDispatcher touches(editor);
    const Rect c = editor->cropView->frame();
    // Grabs the lower-right corner 3 points inside it and drags it 60 left and 40 up, then checks
    // the result against the new visible crop.
    ASSERT_TRUE(touches.dispatch(TouchPhase::Began, {{c.x + c.width - 3, c.y + c.height - 3}}));
    ASSERT_TRUE(touches.dispatch(TouchPhase::Moved, {{c.x + c.width - 60, c.y + c.height - 40}}));
    ASSERT_TRUE(touches.dispatch(TouchPhase::Ended, {{c.x + c.width - 60, c.y + c.height - 40}}));
    result = editor->resultImage();
    ASSERT_TRUE(result);
    expectResultMatchesTheVisibleCrop(*editor, *result, 8);
}

TEST(ImageTweakView, PinchZoomsThePhotoAndUpdateFrameRefits) {
    auto editor = ImageTweakView::initWithFrame({0, 0, 400, 600}, gradient(400, 300));
    ASSERT_TRUE(editor);
    TouchDispatcher touches(editor);
    // Two fingers in the crop's interior pinch the photo apart to twice its zoom.
    ASSERT_TRUE(touches.dispatch(TouchPhase::Began, {{180, 300}, {220, 300}}));
    EXPECT_EQ(touches.target(), editor->scrollView.get());
    ASSERT_TRUE(touches.dispatch(TouchPhase::Moved, {{160, 300}, {240, 300}}));
    ASSERT_TRUE(touches.dispatch(TouchPhase::Ended, {{160, 300}, {240, 300}}));
    EXPECT_NEAR(editor->scrollView->zoomScale(), 2.0, 1e-9);
    EXPECT_TRUE(editor->manualZoomed);
    // The visible centre stayed in the middle.
    EXPECT_NEAR(editor->scrollView->contentOffset().x, 170, 1e-9);

    // A 500 x 700 frame gives a 440 x 640 canvas. The 4:3 photo fits at 440 x 330, centred at y =
    // 350, so it starts at 185. The bottom mask starts at 185 + 330 = 515 and runs 700 - 515 = 185
    // tall and 500 - 30 = 470 wide.
    ASSERT_TRUE(editor->updateFrame({0, 0, 500, 700}));
    EXPECT_NEAR(editor->originalSize.width, 440, 1e-9);
    EXPECT_NEAR(editor->originalSize.height, 330, 1e-9);
    EXPECT_DOUBLE_EQ(editor->centerY, 350);
    EXPECT_NEAR(editor->originalPoint.x, 250, 1e-9);
    expectTweakRect(editor->cropView->frame(), 30, 350 - 165, 440, 330);
    expectTweakRect(editor->bottomMask->frame(), 30, 515, 470, 185);
}

TEST(ImageTweakView, NoResultWhenItsBitmapCannotBeMade) {
    auto image = gradient(8, 8);
    // Captures whatever the refused attempts log.
    zavtest::LogCapture log;
    // A crop 1 point wide and 100000 tall at a width of 100000: far past the pixel cap.
    EXPECT_FALSE(ImageTweakView::newTransformedImage(AffineTransform::identity(), *image->raster(), Size{8, 8},
                                                     ImageOrientation::Up, 100000, Size{1, 100000}, Size{8, 8}));
    // A crop with a zero width gives no image either.
    EXPECT_FALSE(ImageTweakView::newTransformedImage(AffineTransform::identity(), *image->raster(), Size{8, 8},
                                                     ImageOrientation::Up, 8, Size{0, 5}, Size{8, 8}));
    // Scaling with the Left orientation to 4 x 4 still succeeds.
    auto scaled = ImageTweakView::newScaledImage(*image->raster(), ImageOrientation::Left, Size{4, 4},
                                                 InterpolationQuality::None);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width(), 4);
}
