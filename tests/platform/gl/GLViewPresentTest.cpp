// Tests of the GL view's present: snapshots show the last presented frame.

#include <GLES2/gl2.h>

#include <gtest/gtest.h>

#include "platform/gl/zavGLContext.h"
#include "platform/gl/zavGLView.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestSupport.h"

using platform::GLContext;
using platform::GLView;
using platform::SerialQueue;

namespace {

// Draws a solid colour into the view from a queue of its own, as a renderer does.
void drawOnQueue(SerialQueue& queue, const std::shared_ptr<GLContext>& context, GLView& view, float r, float g,
                 float b, bool present) {
    queue.sync([&] {
        ASSERT_TRUE(context->makeCurrent());
        view.bindDrawable();
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (present) view.display();
    });
}

TEST(GLViewPresentTest, SnapshotsShowTheLastPresentedFrameNeverOneBeingDrawn) {
    auto root = zavtest::testContext();
    auto context = GLContext::create(root->shareGroup());
    GLView view(platform::Rect{0, 0, 8, 4});
    view.setContext(context);
    SerialQueue queue("test.present");

    int w = -1, h = -1;
    EXPECT_TRUE(view.snapshot(&w, &h).empty());  // nothing presented yet

    drawOnQueue(queue, context, view, 1, 0, 0, true);
    auto shot = view.snapshot(&w, &h);
    ASSERT_EQ(w, 8);
    ASSERT_EQ(h, 4);
    EXPECT_TRUE(zavtest::imagesNear(shot, zavtest::solidImage(8, 4, 255, 0, 0), 8, 4, 0));

    // Drawn but not presented: the front still holds the red frame.
    drawOnQueue(queue, context, view, 0, 1, 0, false);
    EXPECT_TRUE(zavtest::imagesNear(view.snapshot(), zavtest::solidImage(8, 4, 255, 0, 0), 8, 4, 0));
    queue.sync([&] {
        ASSERT_TRUE(context->makeCurrent());
        EXPECT_TRUE(view.present());
    });
    EXPECT_TRUE(zavtest::imagesNear(view.snapshot(), zavtest::solidImage(8, 4, 0, 255, 0), 8, 4, 0));
    EXPECT_EQ(view.displayCount(), 2u);

    // A present with nothing bound on this thread does nothing.
    EXPECT_FALSE(view.present());

    // A resized view presents frames of its new size.
    view.setFrame(platform::Rect{0, 0, 3, 5});
    drawOnQueue(queue, context, view, 0, 0, 1, true);
    shot = view.snapshot(&w, &h);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 5);
    EXPECT_TRUE(zavtest::imagesNear(shot, zavtest::solidImage(3, 5, 0, 0, 255), 3, 5, 0));
    queue.sync([&] { GLContext::setCurrent(nullptr); });
}

TEST(GLViewPresentTest, AnEmptyViewPresentsNothingAndDoesNotFail) {
    auto root = zavtest::testContext();
    auto context = GLContext::create(root->shareGroup());
    GLView view(platform::Rect{0, 0, 0, 0});
    view.setContext(context);
    SerialQueue queue("test.present.empty");
    queue.sync([&] {
        ASSERT_TRUE(context->makeCurrent());
        view.bindDrawable();
        EXPECT_FALSE(view.present());
        GLContext::setCurrent(nullptr);
    });
    EXPECT_TRUE(view.snapshot().empty());
}

}  // namespace
