// Views for the editor: geometry, autoresizing, conversion, hit-testing, touches,
// animations, scroll view zoom, image context and the cairo renderer.
#include <cmath>

#include "platform/ui/zavImageContext.h"
#include "platform/ui/zavImageView.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/ui/zavScrollView.h"
#include "tests/support/zavTestSupport.h"
#include "platform/ui/zavTouch.h"
#include "platform/ui/zavView.h"
#include "platform/ui/zavViewAnimation.h"
#include "platform/ui/zavViewRenderer.h"

using namespace platform;
using namespace zavtest;

namespace {

// Each field is compared within eps rather than exactly, because frames derived from a rotation go
// through floating trigonometry and land only near whole numbers.
void expectRect(const Rect& r, double x, double y, double w, double h, double eps = 1e-9) {
    EXPECT_NEAR(r.x, x, eps);
    EXPECT_NEAR(r.y, y, eps);
    EXPECT_NEAR(r.width, w, eps);
    EXPECT_NEAR(r.height, h, eps);
}

// Logs each touch call as a string so a test can check which view got touches and in what order;
// it is used as the touch target in the dispatch test.
class Recorder : public View {
public:
    std::vector<std::string> log;
    void touchesBegan(const std::vector<Touch*>& t) override { log.push_back("began " + std::to_string(t.size())); }
    void touchesMoved(const std::vector<Touch*>& t) override {
        // The first touch's location in this view's own coordinates, truncated to int: a touch at
        // (80,90) in the root, with this view's frame at (10,10), logs "moved 70,80".
        const Point p = t[0]->locationInView(this);
        log.push_back("moved " + std::to_string(int(p.x)) + "," + std::to_string(int(p.y)));
    }
    void touchesEnded(const std::vector<Touch*>&) override { log.push_back("ended"); }
};

// Reads the RGBA bytes at (x, y), assuming rows are packed at width*4 bytes with no padding
// between rows.
std::array<int, 4> at(const RGBAImage& img, int x, int y) {
    const uint8_t* p = img.pixels.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

}  // namespace

TEST(UIViews, CentreBoundsTransformAndFrame) {
    View v;
    v.setFrame(Rect{0.1, 0.7, 0.3, 100});
    // With the identity transform the frame comes back exactly as set, fractional values included.
    EXPECT_EQ(v.frame(), (Rect{0.1, 0.7, 0.3, 100}));  // exactly as set
    v.setFrame(Rect{50, 75, 100, 50});
    // The centre is the frame's midpoint: 50+100/2 = 100 and 75+50/2 = 100.
    EXPECT_EQ(v.center().x, 100);
    EXPECT_EQ(v.center().y, 100);
    // The rotation turns about the centre (100,100), so the 100x50 box shows as 50x100: x = 100-25
    // = 75, y = 100-50 = 50. The bounds are untouched.
    v.setTransform(AffineTransform::makeRotation(M_PI / 2));
    expectRect(v.frame(), 75, 50, 50, 100);
    expectRect(v.bounds(), 0, 0, 100, 50);
    // A new transform replaces the rotation rather than composing with it: the 100x50 bounds
    // scaled by 2 about (100,100) give 200x100 at (0,50).
    v.setTransform(AffineTransform::makeScale(2, 2));
    expectRect(v.frame(), 0, 50, 200, 100);
    // Under the 2x scale the bounds become the frame's size divided by the scale: 40/2 = 20 and
    // 20/2 = 10.
    v.setFrame(Rect{0, 0, 40, 20});  // under a scale the bounds keep the unscaled size
    expectRect(v.bounds(), 0, 0, 20, 10);
    expectRect(v.frame(), 0, 0, 40, 20);
}

TEST(UIViews, AutoresizingConversionAndHitTesting) {
    auto root = std::make_shared<View>();
    root->setFrame(Rect{0, 0, 200, 100});
    auto corner = std::make_shared<View>();
    corner->setFrame(Rect{180, 80, 20, 20});
    // The flexible left and top margins absorb the growth while the right and bottom margins stay
    // at 0: 180+100 = 280 and 80+50 = 130.
    corner->autoresizingMask = kFlexibleLeftMargin | kFlexibleTopMargin;
    auto stretch = std::make_shared<View>();
    stretch->setFrame(Rect{10, 10, 180, 80});
    // The fixed 10-point margins stay, so width and height take the growth: 180+100 = 280 and
    // 80+50 = 130.
    stretch->autoresizingMask = kFlexibleWidth | kFlexibleHeight;
    root->addSubview(stretch);
    root->addSubview(corner);
    // The subviews are added before this resize, so it is the resize that drives their
    // autoresizing.
    root->setFrame(Rect{0, 0, 300, 150});
    EXPECT_EQ(corner->frame(), (Rect{280, 130, 20, 20}));
    EXPECT_EQ(stretch->frame(), (Rect{10, 10, 280, 130}));

    // A bounds origin shifts what the subviews show; a rotation turns points.
    auto inner = std::make_shared<View>();
    inner->setFrame(Rect{20, 20, 40, 40});
    // With a bounds origin of (5,5), inner's frame origin (20,20) shows at stretch's origin plus
    // (20-5, 20-5), which is (25,25) in the root.
    stretch->setBounds(Rect{5, 5, 280, 130});
    stretch->addSubview(inner);
    const Point p = inner->convertPointToView(Point{0, 0}, root.get());
    EXPECT_NEAR(p.x, 25, 1e-9);
    EXPECT_NEAR(p.y, 25, 1e-9);
    // The inverse conversion, so (25,25) in the root maps back to inner's origin.
    const Point back = inner->convertPointFromView(Point{25, 25}, root.get());
    EXPECT_NEAR(back.x, 0, 1e-9);
    EXPECT_NEAR(back.y, 0, 1e-9);
    inner->setTransform(AffineTransform::makeRotation(M_PI / 2));
    // The rotation is about inner's centre (40,40) in stretch's coordinates. The point (40,20) is
    // (20,0) from that centre, turns to (0,20), and so lands at (40,60).
    const Point turned = inner->convertPointToView(Point{40, 20}, stretch.get());  // right middle -> bottom middle
    EXPECT_NEAR(turned.x, 40, 1e-9);
    EXPECT_NEAR(turned.y, 60, 1e-9);

    // The deepest view is returned: (30,30) in the root is (25,25) in stretch, which lies inside
    // inner's turned square.
    EXPECT_EQ(root->hitTest(Point{30, 30}), inner.get());
    EXPECT_EQ(root->hitTest(Point{290, 140}), corner.get());
    corner->hidden = true;
    // Hidden views are skipped, so the point falls to stretch, which also covers it.
    EXPECT_EQ(root->hitTest(Point{285, 135}), stretch.get());
    stretch->userInteractionEnabled = false;
    // Turning off interaction on stretch excludes its whole subtree, inner included, so the root
    // itself is returned.
    EXPECT_EQ(root->hitTest(Point{30, 30}), root.get());
    // A point outside the root's 300x150 frame hits nothing at all.
    EXPECT_EQ(root->hitTest(Point{400, 30}), nullptr);
}

TEST(UIViews, TouchesStayWithTheViewTheyBeganOn) {
    auto root = std::make_shared<View>();
    root->setFrame(Rect{0, 0, 100, 100});
    auto rec = std::make_shared<Recorder>();
    rec->setFrame(Rect{10, 10, 20, 20});
    root->addSubview(rec);
    TouchDispatcher d(root);
    // A Moved with no earlier Began has no target, so dispatch reports false.
    EXPECT_FALSE(d.dispatch(TouchPhase::Moved, {{15, 15}}));
    ASSERT_TRUE(d.dispatch(TouchPhase::Began, {{15, 15}}));
    EXPECT_EQ(d.target(), rec.get());
    // Later phases go to the view chosen at Began, with no new hit test, even outside that view.
    ASSERT_TRUE(d.dispatch(TouchPhase::Moved, {{80, 90}}));  // outside: still the same view
    ASSERT_TRUE(d.dispatch(TouchPhase::Ended, {{80, 90}}));
    EXPECT_EQ(rec->log, (std::vector<std::string>{"began 1", "moved 70,80", "ended"}));
    // A Began that hits nothing leaves no target, so dispatch reports false.
    EXPECT_FALSE(d.dispatch(TouchPhase::Began, {{200, 200}}));
    // A view that does not handle touches passes them to its superview.
    auto plain = std::make_shared<View>();
    plain->setFrame(Rect{2, 2, 5, 5});
    rec->addSubview(plain);
    // (13,13) in the root is (3,3) in rec, inside plain. plain's base touch handler forwards to
    // rec, which logs a new "began 1" after the earlier "ended".
    ASSERT_TRUE(d.dispatch(TouchPhase::Began, {{13, 13}}));
    EXPECT_EQ(d.target(), plain.get());
    EXPECT_EQ(rec->log.back(), "began 1");
}

TEST(UIViews, AnimationsApplyAtOnceAndCompleteOnTheClock) {
    auto clock = std::make_shared<ManualClock>();
    MainLoop::main().setClock(clock);
    View v;
    int done = 0;
    // The completion adds 1 when finished and 100 otherwise, so the total shows both that it ran
    // and how it ended.
    animateViews(0.25, [&] { v.alpha = 0; }, [&](bool finished) { done += finished ? 1 : 100; });
    EXPECT_EQ(v.alpha, 0);
    // Nothing completes before the clock reaches the 0.25 s duration.
    MainLoop::main().runPending();
    EXPECT_EQ(done, 0);
    clock->advance(0.3);
    MainLoop::main().runPending();
    EXPECT_EQ(done, 1);
    MainLoop::main().setClock(nullptr);
}

namespace {
// Names the content view as the view to zoom and counts the zoom endings.
struct ZoomDelegate : ScrollViewDelegate {
    View* content = nullptr;
    int ended = 0;
    View* viewForZoomingInScrollView(ScrollView&) override { return content; }
    void scrollViewDidEndZooming(ScrollView&, View*, double) override { ++ended; }
};
}  // namespace

TEST(UIViews, ScrollViewZoomsAboutTheCentreAndPans) {
    auto root = std::make_shared<View>();
    root->setFrame(Rect{0, 0, 200, 200});
    auto scroll = std::make_shared<ScrollView>();
    scroll->setFrame(Rect{0, 0, 100, 100});
    auto content = std::make_shared<View>();
    content->setFrame(Rect{0, 0, 100, 100});
    scroll->addSubview(content);
    scroll->setContentSize(Size{100, 100});
    root->addSubview(scroll);
    auto delegate = std::make_shared<ZoomDelegate>();
    delegate->content = content.get();
    scroll->setDelegate(delegate);
    scroll->setMaximumZoomScale(10);
    // Content frame and content size both double to 200. The content point (50,50) becomes
    // (100,100), and subtracting half the 100-wide view gives an offset of 50.
    scroll->setZoomScale(2);
    EXPECT_EQ(scroll->contentSize().width, 200);
    expectRect(content->frame(), 0, 0, 200, 200);
    EXPECT_NEAR(scroll->contentOffset().x, 50, 1e-9);  // the centre (50,50) stays in the middle
    scroll->setZoomScale(50);
    EXPECT_EQ(scroll->zoomScale(), 10);
    // 0.1 is clamped up to 1, and at that scale the content fits the view exactly, so the offset
    // returns to 0.
    scroll->setZoomScale(0.1);
    EXPECT_EQ(scroll->zoomScale(), 1);
    EXPECT_NEAR(scroll->contentOffset().x, 0, 1e-9);

    scroll->setZoomScale(2);
    TouchDispatcher d(root);
    ASSERT_TRUE(d.dispatch(TouchPhase::Began, {{50, 50}}));
    ASSERT_TRUE(d.dispatch(TouchPhase::Moved, {{40, 30}}));
    // The content follows the finger: moving from (50,50) to (40,30) raises the offset by (10,20),
    // from (50,50) to (60,70).
    EXPECT_NEAR(scroll->contentOffset().x, 60, 1e-9);
    EXPECT_NEAR(scroll->contentOffset().y, 70, 1e-9);
    ASSERT_TRUE(d.dispatch(TouchPhase::Ended, {{40, 30}}));
    // Pinch: the fingers twice as far apart doubles the zoom.
    ASSERT_TRUE(d.dispatch(TouchPhase::Began, {{40, 50}, {60, 50}}));
    ASSERT_TRUE(d.dispatch(TouchPhase::Moved, {{30, 50}, {70, 50}}));
    // The distance between the fingers grows from 20 to 40, and that ratio of 2 multiplies the
    // current scale of 2.
    EXPECT_NEAR(scroll->zoomScale(), 4, 1e-9);
    ASSERT_TRUE(d.dispatch(TouchPhase::Ended, {{30, 50}, {70, 50}}));
    // The test expects exactly one ending, from the pinch; the setZoomScale calls and the
    // one-finger drag do not add to it.
    EXPECT_EQ(delegate->ended, 1);
}

TEST(UIViews, ImageContextDrawsImagesUprightAndRastersFlipped) {
    // Row 0 is red and row 1 is blue.
    Pixels px = makeImage(2, 2, [](int, int y) { return y == 0 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255}; });
    auto raster = Raster::create(2, 2, px);
    auto image = PlatformImage::create(raster);
    auto ctx = ImageContext::create(Size{2, 2});
    ASSERT_TRUE(ctx);
    // With no interpolation each source pixel is copied unfiltered, so the bytes can be compared
    // exactly.
    ctx->bitmap().setInterpolationQuality(InterpolationQuality::None);
    ctx->drawImage(*image, Rect{0, 0, 2, 2});
    EXPECT_EQ(ctx->makeImage()->raster()->data(), px);
    auto flipped = ImageContext::create(Size{2, 2});
    flipped->bitmap().setInterpolationQuality(InterpolationQuality::None);
    flipped->drawRaster(*raster, Rect{0, 0, 2, 2});
    // drawRaster flips vertically, so the top-left pixel comes from the blue row and its red byte
    // is 0.
    EXPECT_EQ(flipped->makeImage()->raster()->data()[0], 0);  // blue on top
    // A zero-area size yields no context.
    EXPECT_FALSE(ImageContext::create(Size{0, 5}));
}

TEST(UIViews, RendererDrawsBackgroundsBordersAlphaImagesAndTransforms) {
    auto root = std::make_shared<View>();
    root->setFrame(Rect{0, 0, 10, 10});
    root->backgroundColor = Color{1, 1, 1, 1};
    auto box = std::make_shared<View>();
    box->setFrame(Rect{2, 2, 6, 4});
    box->backgroundColor = Color{1, 0, 0, 1};
    box->borderColor = Color{0, 0, 1, 1};
    // The 1-pixel border lies inside the box's edges: the box covers x 2..7 and y 2..5, so column
    // 2, column 7 and rows 2 and 5 are blue, and the inside is red.
    box->borderWidth = 1;
    root->addSubview(box);
    auto faint = std::make_shared<View>();
    faint->setFrame(Rect{0, 8, 2, 2});
    faint->backgroundColor = Color{0, 0, 0, 1};
    // Half-opaque black over white gives 255/2 = 127.5, hence 128 within 1.
    faint->alpha = 0.5;
    root->addSubview(faint);
    auto hiddenView = std::make_shared<View>();
    hiddenView->setFrame(Rect{8, 8, 2, 2});
    hiddenView->backgroundColor = Color{0, 1, 0, 1};
    hiddenView->hidden = true;
    root->addSubview(hiddenView);
    Pixels px = makeImage(2, 1, [](int x, int) { return x == 0 ? std::array<int, 4>{0, 255, 0, 255} : std::array<int, 4>{255, 255, 0, 255}; });
    // The 2x1 image is stretched into a 4x2 frame, so each source pixel fills a 2x2 block: x 0..1
    // is green and x 2..3 is yellow.
    auto image = std::make_shared<ImageView>(PlatformImage::create(Raster::create(2, 1, px)));
    image->setFrame(Rect{0, 0, 4, 2});
    root->addSubview(image);

    RGBAImage out;
    RenderOptions options;
    // With antialiasing off, the edges fall on whole pixels and the colours come out exact.
    options.antialias = false;
    ASSERT_TRUE(renderViewTree(*root, options, out));
    // The output size follows the root's 10x10 frame at scale 1.
    ASSERT_EQ(out.width, 10);
    using P = std::array<int, 4>;
    EXPECT_EQ(at(out, 5, 0), (P{255, 255, 255, 255}));
    EXPECT_EQ(at(out, 2, 3), (P{0, 0, 255, 255}));  // border column
    EXPECT_EQ(at(out, 7, 5), (P{0, 0, 255, 255}));
    EXPECT_EQ(at(out, 4, 4), (P{255, 0, 0, 255}));
    EXPECT_NEAR(at(out, 0, 9)[0], 128, 1);  // half black over white
    EXPECT_EQ(at(out, 9, 9), (P{255, 255, 255, 255}));
    EXPECT_EQ(at(out, 1, 1), (P{0, 255, 0, 255}));
    EXPECT_EQ(at(out, 3, 0), (P{255, 255, 0, 255}));

    // A quarter turn about the centre: the 6x4 box becomes 4x6 around (5,4).
    box->setTransform(AffineTransform::makeRotation(M_PI / 2));
    image->hidden = true;
    ASSERT_TRUE(renderViewTree(*root, options, out));
    // After the turn the box covers x 3..6 and y 1..6, so (5,1) is on its top border row, (5,4) is
    // inside, and (1,4) is outside.
    EXPECT_EQ(at(out, 5, 1), (P{0, 0, 255, 255}));
    EXPECT_EQ(at(out, 5, 4), (P{255, 0, 0, 255}));
    EXPECT_EQ(at(out, 1, 4), (P{255, 255, 255, 255}));
    options.scale = 2;
    ASSERT_TRUE(renderViewTree(*root, options, out));
    // Scale 2 doubles the pixel size of the output.
    EXPECT_EQ(out.width, 20);
    View empty;
    // A view with an empty frame has nothing to render, so false is returned.
    EXPECT_FALSE(renderViewTree(empty, options, out));
}
