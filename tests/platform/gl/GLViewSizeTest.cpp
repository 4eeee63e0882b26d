// A GL view whose frame or scale asks for a drawable larger than a texture may
// be, or than its memory budget, draws nothing and says why; its snapshot is
// sized from the texture that exists.

#include "platform/gl/zavGLView.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;

namespace {

class CountingDelegate : public GLViewDelegate {
public:
    void glkViewDrawInRect(GLView& view, const Rect&) override {
        view.bindDrawable();
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ++draws;
    }
    int draws = 0;
};

class GLViewSizeTest : public zavtest::GLTest {};

TEST_F(GLViewSizeTest, OversizeDrawableDrawsNothingAndSaysWhy) {
    auto context = GLContext::create(zavtest::testContext()->shareGroup());
    auto view = std::make_shared<GLView>(Rect{0, 0, 4, 4});
    auto delegate = std::make_shared<CountingDelegate>();
    view->setContext(context);
    view->setDelegate(delegate);
    view->display();
    ASSERT_EQ(delegate->draws, 1);
    int w = 0, h = 0;
    ASSERT_EQ(view->snapshot(&w, &h).size(), 4u * 4 * 4);

    struct Case {
        Rect frame;
        double scale;
        const char* why;
    } cases[] = {
        {{0, 0, 1e8, 1}, 1.0, "larger than the maximum texture size"},
        {{0, 0, 10, 10}, 1e6, "larger than the maximum texture size"},
        {{0, 0, 1e5, 1e4}, 1.0, "larger than the maximum texture size"},
        {{0, 0, 1e300, 1e300}, 1e300, "larger than the maximum texture size"},
        {{0, 0, 8200, 8200}, 1.0, "over the memory budget"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zavtest::LogCapture log;
        view->setContentScaleFactor(c.scale);
        view->setFrame(c.frame);
        view->display();
        EXPECT_EQ(delegate->draws, 1);  // the delegate is not asked to draw
        EXPECT_TRUE(log.contains(c.why)) << log.text();
        EXPECT_TRUE(log.contains("nothing is drawn"));
        // No texture: the snapshot is empty, not the size asked for.
        EXPECT_TRUE(view->snapshot(&w, &h).empty());
        EXPECT_EQ(w, 0);
        EXPECT_EQ(h, 0);
    }

    // Back to a sane size, it draws again.
    view->setContentScaleFactor(2.0);
    view->setFrame(Rect{0, 0, 3, 2});
    view->display();
    EXPECT_EQ(delegate->draws, 2);
    const auto shot = view->snapshot(&w, &h);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    ASSERT_EQ(shot.size(), 6u * 4 * 4);
    EXPECT_EQ(shot[1], 255);
}

}  // namespace
