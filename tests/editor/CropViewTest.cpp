// The crop rectangle: clamping, edge grabbing, minimum size, ratio, grid and fades.
#include "editor/zavCropView.h"
#include "platform/gl/zavGLView.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace ZAV;

namespace {

struct CountingDelegate : CropViewDelegate {
    int moved = 0, ended = 0;
    void cropMoved(CropView&) override { ++moved; }
    void cropEnded(CropView&) override { ++ended; }
};

void expectRect(const Rect& r, double x, double y, double w, double h) {
    EXPECT_NEAR(r.x, x, 1e-9);
    EXPECT_NEAR(r.y, y, 1e-9);
    EXPECT_NEAR(r.width, w, 1e-9);
    EXPECT_NEAR(r.height, h, 1e-9);
}

struct Scene {
    std::shared_ptr<View> root = std::make_shared<View>();
    std::shared_ptr<CropView> crop;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    TouchDispatcher touches{root};
    Scene(const Rect& superview, const Rect& frame) {
        root->setFrame(superview);
        crop = CropView::initWithFrame(frame);
        crop->delegate = delegate;
        root->addSubview(crop);
    }
};

}  // namespace

TEST(CropView, TouchesAreClampedThirtyPointsInside) {
    const Size size{400, 300};
    EXPECT_EQ(CropView::clampTouch({10, 10}, size).x, 30);
    EXPECT_EQ(CropView::clampTouch({395, 10}, size).x, 370);
    EXPECT_EQ(CropView::clampTouch({395, 295}, size).y, 270);
    // A superview under 60 points has an empty range: the lower bound.
    EXPECT_EQ(CropView::clampTouch({5, 40}, Size{50, 20}).x, 30);
    EXPECT_EQ(CropView::clampTouch({45, 40}, Size{50, 20}).y, 30);
}

TEST(CropView, DragGeometryWorkedNumbers) {
    // The left edge dragged right past the minimum: width 60, right edge fixed.
    expectRect(CropView::dragFrame({100, 100, 200, 200}, {100, 150}, {290, 150}, CropView::kLeft, 0), 240, 100, 60, 200);
    // Ratio 1.5, 400 wide, the bottom edge dragged to a height of 300.
    const Rect r = CropView::dragFrame({50, 50, 400, 200}, {250, 250}, {250, 350}, CropView::kBottom, 1.5f);
    expectRect(r, 50, 50, 400, 400 / 1.5);
    // No edge grabbed: size and place kept.
    expectRect(CropView::dragFrame({10, 20, 100, 80}, {50, 50}, {90, 10}, 0, 0), 10, 20, 100, 80);
    // The right edge with a ratio: height follows, top and bottom move about the centre.
    expectRect(CropView::dragFrame({0, 0, 100, 100}, {100, 50}, {80, 50}, CropView::kRight, 1.0f), 0, 10, 80, 80);
}

TEST(CropView, CornerGrabDragAndEnd) {
    Scene s({0, 0, 600, 600}, {100, 100, 300, 300});
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Began, {{105, 110}}));
    EXPECT_EQ(s.crop->selected, CropView::kLeft | CropView::kTop);
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Moved, {{155, 130}}));
    expectRect(s.crop->frame(), 150, 120, 250, 280);
    EXPECT_EQ(s.delegate->moved, 1);
    // The corners followed the frame.
    EXPECT_NEAR(s.crop->lowerRight->center().x, 250 - 11, 1e-9);
    EXPECT_NEAR(s.crop->lowerRight->center().y, 280 - 11, 1e-9);
    EXPECT_NEAR(s.crop->upperRight->center().x, 250 - 11, 1e-9);
    EXPECT_NEAR(s.crop->upperLeft->center().x, 11, 1e-9);
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Ended, {{155, 130}}));
    EXPECT_EQ(s.crop->selected, 0);
    EXPECT_EQ(s.delegate->ended, 1);

    // Two touches at once are ignored.
    const Rect before = s.crop->frame();
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Began, {{155, 125}, {300, 300}}));
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Moved, {{300, 300}, {350, 350}}));
    EXPECT_EQ(s.crop->frame(), before);
    EXPECT_EQ(s.crop->selected, 0);

    // A drag in the interior moves nothing; with dragging off nothing is reported.
    s.crop->disableCorners();
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Began, {{160, 125}}));
    ASSERT_TRUE(s.touches.dispatch(TouchPhase::Ended, {{160, 125}}));
    EXPECT_EQ(s.delegate->ended, 1);
    EXPECT_EQ(s.crop->cropCorners[0]->alpha, 0);
}

TEST(CropView, GridLinesAreOneDevicePixelThirds) {
    setMainScreenScale(3.0);
    auto crop = CropView::initWithFrame({0, 0, 300, 300});
    crop->updateCropLines(false);
    setMainScreenScale(1.0);
    ASSERT_EQ(crop->horizontalCropLines.size(), 2u);
    expectRect(crop->horizontalCropLines[0]->frame(), 0, 100, 300, 1.0 / 3);
    expectRect(crop->horizontalCropLines[1]->frame(), 0, 200, 300, 1.0 / 3);
    expectRect(crop->verticalCropLines[1]->frame(), 200, 0, 1.0 / 3, 300);
    // Corner bars reach one point outside the marker.
    EXPECT_EQ(crop->upperLeft->subviews()[0]->frame(), (Rect{-2, -2, 22, 2}));
    EXPECT_EQ(crop->lowerRight->subviews()[1]->frame(), (Rect{22, 2, 2, 22}));
    EXPECT_EQ(crop->lowerRight->frame(), (Rect{278, 278, 22, 22}));
}

TEST(CropView, AFadeOutOvertakenByAShowLeavesTheGridShown) {
    auto clock = std::make_shared<ManualClock>();
    MainLoop::main().setClock(clock);
    auto crop = CropView::initWithFrame({0, 0, 200, 200});
    crop->dismissCropLines();
    EXPECT_EQ(crop->horizontalCropLines[0]->alpha, 0);
    crop->showCropLines();
    clock->advance(0.5);
    MainLoop::main().runPending();
    EXPECT_FALSE(crop->cropLinesDismissed);
    EXPECT_EQ(crop->horizontalCropLines[0]->alpha, 1);
    crop->dismissCropLines();
    clock->advance(0.5);
    MainLoop::main().runPending();
    EXPECT_TRUE(crop->cropLinesDismissed);
    crop->updateCropLines(false);  // any drag shows it again
    EXPECT_FALSE(crop->cropLinesDismissed);
    MainLoop::main().setClock(nullptr);
}
