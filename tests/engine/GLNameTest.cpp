// Tests of the owned GL name: every kind is deleted on reset and with its handle, kept when released or
// reset to itself, and moved or swapped without being deleted.

#include <utility>

#include "source/common/zavGLName.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// How a test makes a live object of each kind and asks GL whether a name still names one. A name from
// glGen* becomes an object only once bound.
template <class H, void(GL_APIENTRY* Bind)(GLenum, GLuint), GLenum Target, GLboolean(GL_APIENTRY* Is)(GLuint)>
struct GeneratedKind {
    using Handle = H;
    static GLuint make() {
        GLuint name = Handle::generate().release();
        Bind(Target, name);
        Bind(Target, 0);
        return name;
    }
    static bool live(GLuint name) { return Is(name) == GL_TRUE; }
};

using TextureKind = GeneratedKind<GLTexture, glBindTexture, GL_TEXTURE_2D, glIsTexture>;
using FramebufferKind = GeneratedKind<GLFramebuffer, glBindFramebuffer, GL_FRAMEBUFFER, glIsFramebuffer>;
using BufferKind = GeneratedKind<GLBuffer, glBindBuffer, GL_ARRAY_BUFFER, glIsBuffer>;
using RenderbufferKind = GeneratedKind<GLRenderbuffer, glBindRenderbuffer, GL_RENDERBUFFER, glIsRenderbuffer>;

struct ProgramKind {
    using Handle = GLProgram;
    static GLuint make() { return glCreateProgram(); }
    static bool live(GLuint name) { return glIsProgram(name) == GL_TRUE; }
};

struct ShaderKind {
    using Handle = GLShader;
    static GLuint make() { return glCreateShader(GL_FRAGMENT_SHADER); }
    static bool live(GLuint name) { return glIsShader(name) == GL_TRUE; }
};

template <class Kind>
class OwnedGLName : public GLTest {};

using Kinds = ::testing::Types<TextureKind, FramebufferKind, BufferKind, RenderbufferKind, ProgramKind, ShaderKind>;
TYPED_TEST_SUITE(OwnedGLName, Kinds);

TYPED_TEST(OwnedGLName, DeletesOnResetAndWithTheHandle) {
    using Handle = typename TypeParam::Handle;
    const GLuint first = TypeParam::make(), second = TypeParam::make();
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(TypeParam::live(first));
    {
        Handle h(first);
        EXPECT_EQ(h.get(), first);
        EXPECT_TRUE(bool(h));
        h.reset(first);  // the name it holds: kept
        EXPECT_TRUE(TypeParam::live(first));
        h.reset(second);  // another one: the first is deleted
        EXPECT_FALSE(TypeParam::live(first));
        EXPECT_EQ(h.get(), second);
        EXPECT_TRUE(TypeParam::live(second));
    }
    EXPECT_FALSE(TypeParam::live(second));

    Handle empty;
    EXPECT_FALSE(bool(empty));
    empty.reset();  // nothing held: nothing to delete
    EXPECT_EQ(empty.get(), 0u);
}

TYPED_TEST(OwnedGLName, ReleaseMoveAndSwapKeepTheNames) {
    using Handle = typename TypeParam::Handle;
    const GLuint a = TypeParam::make(), b = TypeParam::make();
    GLuint released = 0;
    {
        Handle h(a);
        released = h.release();
        EXPECT_EQ(h.get(), 0u);
    }
    EXPECT_EQ(released, a);
    EXPECT_TRUE(TypeParam::live(a));  // released: the handle did not delete it

    Handle first(a), second(b);
    swap(first, second);
    EXPECT_EQ(first.get(), b);
    EXPECT_EQ(second.get(), a);
    EXPECT_TRUE(TypeParam::live(a) && TypeParam::live(b));

    Handle moved(std::move(first));
    EXPECT_EQ(moved.get(), b);
    EXPECT_EQ(first.get(), 0u);
    second = std::move(moved);  // a is replaced, so deleted; b moves over
    EXPECT_FALSE(TypeParam::live(a));
    EXPECT_EQ(second.get(), b);
    EXPECT_EQ(moved.get(), 0u);
    EXPECT_TRUE(TypeParam::live(b));
    second.reset();
    EXPECT_FALSE(TypeParam::live(b));
}

class GLNameAddress : public GLTest {};

// A reader that follows the name through its address (a sampler uniform) sees each replacement.
TEST_F(GLNameAddress, FollowsTheNameHeld) {
    GLTexture texture;
    const GLuint* address = texture.address();
    EXPECT_EQ(*address, 0u);
    texture = GLTexture::generate();
    EXPECT_NE(*address, 0u);
    EXPECT_EQ(*address, texture.get());
    texture.reset();
    EXPECT_EQ(*address, 0u);
}

}  // namespace
