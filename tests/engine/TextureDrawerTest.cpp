// Tests of the texture drawers (rotation, flip, mask, YUV) and the multi-level blur.

#include <cmath>
#include <memory>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavLerpBlurUtil.h"
#include "source/common/zavTextureDrawer.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// An offscreen colour target of a given size, bound while alive.
struct Target {
    // GL names of the colour texture and of the framebuffer that renders into it; the texture
    // starts as transparent black.
    GLuint texture = 0, fb = 0;
    int w, h;
    // Binds its framebuffer and sets the viewport, so every draw that follows lands here until
    // another framebuffer is bound.
    Target(int width, int height) : w(width), h(height) {
        texture = uploadRGBA(solidImage(w, h, 0, 0, 0, 0), w, h);
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glViewport(0, 0, w, h);
    }
    // Rebinds framebuffer 0 whatever was bound, so an inner Target going out of scope leaves no
    // target bound.
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fb);
        glDeleteTextures(1, &texture);
    }
    // Reads whichever framebuffer is bound, which is why the blur test rebinds dest.fb before
    // calling it.
    Pixels read() { return readBound(w, h); }
};

class Drawers : public GLTest {};

// CPU reference of the drawer's coordinate mapping with nearest sampling.
Pixels expectedDraw(const Pixels& src, int n, double theta, double fx, double fy) {
    // Maps each output pixel centre to −1..1, rotates it by theta, halves it, applies the flip and
    // shifts it to 0..1 texture space, then picks the nearest texel. For n = 4 and a quarter turn,
    // pixel (0, 0) gets u = 0.125 and v = 0.875, so it takes texel (0, 3).
    return makeImage(n, n, [&](int i, int j) {
        const double px = (2.0 * i + 1.0) / n - 1.0, py = (2.0 * j + 1.0) / n - 1.0;
        const double c = std::cos(theta), s = std::sin(theta);
        const double u = fx * ((px * c + py * s) / 2.0) + 0.5;
        const double v = fy * ((-px * s + py * c) / 2.0) + 0.5;
        int x = std::clamp(static_cast<int>(std::floor(u * n)), 0, n - 1);
        int y = std::clamp(static_cast<int>(std::floor(v * n)), 0, n - 1);
        const uint8_t* p = &src[(y * n + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    });
}

TEST_F(Drawers, RotationAndFlipMapping) {
    const int n = 4;
    // Red encodes x, green encodes y and blue encodes both, so any misplaced texel changes a byte
    // and tolerance 0 can be used.
    Pixels src = makeImage(n, n, [](int x, int y) { return std::array<int, 4>{x * 60, y * 60, 100 + x + 10 * y, 255}; });
    GLuint tex = uploadRGBA(src, n, n);
    std::unique_ptr<TextureDrawer> drawer(TextureDrawer::create());
    ASSERT_TRUE(drawer);
    Target target(n, n);
    const double pi = std::acos(-1.0);
    struct Case {
        double theta, fx, fy;
    } cases[] = {{0, 1, 1},          {pi / 2, 1, 1},  {pi, 1, 1},      {3 * pi / 2, 1, 1},
                 {0, 1, -1},         {0, -1, 1},      {pi / 2, 1, -1}, {pi / 2, -1, 1}};
    // The drawer and target are reused; each case sets both rotation and flip, so no setting
    // carries over from the previous case.
    for (const Case& c : cases) {
        drawer->setRotation(static_cast<float>(c.theta));
        drawer->setFlipScale(static_cast<float>(c.fx), static_cast<float>(c.fy));
        drawer->drawTexture(tex);
        EXPECT_TRUE(imagesNear(target.read(), expectedDraw(src, n, c.theta, c.fx, c.fy), n, n, 0))
            << "rotation " << c.theta << " flip " << c.fx << "," << c.fy;
    }
    // A quarter turn of a 2x2 picture, spelled out: rows (a b / c d) become (c a / d b).
    Pixels two = {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255};
    GLuint t2 = uploadRGBA(two, 2, 2);
    // Binds its own 2x2 framebuffer and viewport, so the next draw lands here rather than in
    // target.
    Target small(2, 2);
    drawer->setRotation(static_cast<float>(pi / 2));
    drawer->setFlipScale(1, 1);
    drawer->drawTexture(t2);
    Pixels out = small.read();
    // Compares the red bytes in row order; red 1 and 2 form row y = 0 and red 3 and 4 form row y =
    // 1, and pixel (0, 0) reads texel (0, 1), which holds 3.
    EXPECT_EQ((std::vector<int>{out[0], out[4], out[8], out[12]}), (std::vector<int>{3, 1, 4, 2}));
    glDeleteTextures(1, &t2);
    glDeleteTextures(1, &tex);
}

TEST_F(Drawers, ATextureAtItsOwnSizeIsCopiedTexelForPixel) {
    const double pi = std::acos(-1.0);
    std::unique_ptr<TextureDrawer> drawer(TextureDrawer::create());
    ASSERT_TRUE(drawer);
    // Which draws land texel for pixel: a 6x4 texture on viewports of its size, turned by
    // quarter turns and mirrored; scaled, zoomed or turned by other angles they do not.
    struct Case {
        double theta, fx, fy;
        int vw, vh;
        bool maps;
    } cases[] = {{0, 1, 1, 6, 4, true},       {pi, -1, 1, 6, 4, true},    {pi / 2, 1, 1, 4, 6, true},
                 {-pi / 2, 1, -1, 4, 6, true}, {pi / 2, 1, 1, 6, 4, false}, {0, 1, 1, 4, 6, false},
                 {0, 1, 1, 12, 8, false},     {0.3, 1, 1, 6, 4, false},   {0, 0.5, 1, 6, 4, false}};
    // Quarter turns map texel for pixel only with the viewport's width and height swapped (4x6);
    // the same turn on 6x4, a doubled viewport, 0.3 radians or a half-scale flip do not.
    for (const Case& c : cases) {
        drawer->setRotation(static_cast<float>(c.theta));
        drawer->setFlipScale(static_cast<float>(c.fx), static_cast<float>(c.fy));
        EXPECT_EQ(drawer->mapsTexelForPixel(6, 4, c.vw, c.vh), c.maps)
            << "rotation " << c.theta << " flip " << c.fx << "," << c.fy << " on " << c.vw << "x" << c.vh;
    }
    // Drawn so, a linearly filtered texture gives its texels back exactly, and keeps its filter.
    Pixels src = makeImage(6, 4, [](int x, int y) { return std::array<int, 4>{x * 40, y * 70, 255 - x * y * 10, 255}; });
    // The same texels uploaded with linear and with nearest filtering; the nearest draw supplies
    // the expected bytes.
    GLuint linear = uploadRGBA(src, 6, 4, GL_LINEAR), nearest = uploadRGBA(src, 6, 4, GL_NEAREST);
    for (const Case& c : cases) {
        if (!c.maps) continue;
        SCOPED_TRACE(c.theta);
        // A fresh Target per case because the viewport size differs; it is destroyed at the end of
        // each iteration.
        Target target(c.vw, c.vh);
        drawer->setRotation(static_cast<float>(c.theta));
        drawer->setFlipScale(static_cast<float>(c.fx), static_cast<float>(c.fy));
        drawer->drawTexture(nearest);
        const Pixels expected = target.read();
        // drawTextureOfSize is told the texture is 6x4; its output must match the nearest-sampled
        // draw byte for byte, as linear filtering returns a texel unchanged only at its centre.
        drawer->drawTextureOfSize(linear, 6, 4);
        EXPECT_TRUE(imagesNear(target.read(), expected, c.vw, c.vh, 0));
        glBindTexture(GL_TEXTURE_2D, linear);
        GLint minFilter = 0, magFilter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(magFilter, GL_LINEAR);
    }
    glDeleteTextures(1, &linear);
    glDeleteTextures(1, &nearest);
}

TEST_F(Drawers, MaskMultipliesAndOwnsItsTexture) {
    const int n = 4;
    Pixels src = makeImage(n, n, [](int x, int y) { return std::array<int, 4>{200, 100 + x * 10, 50 + y * 20, 255}; });
    // Mask red ramps 0, 85, 170, 255 across x, green 255 leaves green unchanged and blue 128
    // roughly halves blue.
    Pixels mask = makeImage(n, n, [](int x, int) { return std::array<int, 4>{x * 85, 255, 128, 255}; });
    GLuint tex = uploadRGBA(src, n, n);
    std::unique_ptr<TextureDrawerWithMask> drawer(TextureDrawerWithMask::create());
    ASSERT_TRUE(drawer);
    Target target(n, n);

    GLuint white = uploadRGBA(solidImage(n, n, 255, 255, 255), n, n);
    drawer->setMaskTexture(white);
    drawer->drawTexture(tex);
    EXPECT_TRUE(imagesNear(target.read(), src, n, n, 0));

    GLuint m = uploadRGBA(mask, n, n);
    drawer->setMaskTexture(m);
    EXPECT_FALSE(glIsTexture(white));  // replaced: deleted
    drawer->setMaskTexture(m);         // same name again: kept
    EXPECT_TRUE(glIsTexture(m));
    drawer->drawTexture(tex);
    // Expected is src × mask / 255 per channel, rounded: at x = 1 red is 200 × 85 / 255 ≈ 66.7, so
    // 67.
    Pixels expected = makeImage(n, n, [&](int x, int y) {
        std::array<int, 4> r{};
        for (int k = 0; k < 4; ++k)
            r[k] = static_cast<int>(std::lround(src[(y * n + x) * 4 + k] * mask[(y * n + x) * 4 + k] / 255.0));
        return r;
    });
    EXPECT_TRUE(imagesNear(target.read(), expected, n, n, 1));

    // A flipped mask is read mirrored.
    drawer->setMaskFlipScale(-1, 1);
    drawer->drawTexture(tex);
    // With the mask flipped, the pixel at x reads mask column n − 1 − x; at x = 0 the mask red is
    // 255 and src red stays 200.
    Pixels flipped = makeImage(n, n, [&](int x, int y) {
        std::array<int, 4> r{};
        for (int k = 0; k < 4; ++k)
            r[k] = static_cast<int>(std::lround(src[(y * n + x) * 4 + k] * mask[(y * n + (n - 1 - x)) * 4 + k] / 255.0));
        return r;
    });
    EXPECT_TRUE(imagesNear(target.read(), flipped, n, n, 1));
    drawer.reset();
    // Destroying the drawer deletes the mask it owns; tex was never given to it and is deleted by
    // the test.
    EXPECT_FALSE(glIsTexture(m));
    glDeleteTextures(1, &tex);
}

// Uploads one plane with the same unsized format as both internal and external format. Unpack
// alignment 1 reads rows of any byte width packed and stays set afterwards; nearest filtering and
// clamping make each pixel read exactly one texel.
GLuint uploadPlane(const std::vector<uint8_t>& data, int w, int h, GLenum format) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), w, h, 0, format, GL_UNSIGNED_BYTE, data.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

TEST_F(Drawers, YUVFullRangeBT709) {
    struct YUV {
        int y, u, v;
    } values[] = {{255, 128, 128}, {0, 128, 128}, {128, 128, 128}, {81, 90, 240},
                  {145, 54, 34},   {41, 240, 110}, {200, 100, 150}, {30, 200, 60}};
    const int n = static_cast<int>(std::size(values));
    // One row of n pixels: luma has one byte per sample, and chroma holds an interleaved U, V pair
    // for the two-channel texture.
    std::vector<uint8_t> luma(n), chroma(n * 2);
    for (int i = 0; i < n; ++i) {
        luma[i] = static_cast<uint8_t>(values[i].y);
        chroma[i * 2] = static_cast<uint8_t>(values[i].u);
        chroma[i * 2 + 1] = static_cast<uint8_t>(values[i].v);
    }
    GLuint yt = uploadPlane(luma, n, 1, GL_LUMINANCE);
    GLuint ct = uploadPlane(chroma, n, 1, GL_RG_EXT);
    std::unique_ptr<TextureDrawerYUV> drawer(TextureDrawerYUV::create());
    ASSERT_TRUE(drawer);
    Target target(n, 1);
    // Clears to a known colour so the whole readback can be compared before and after.
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    Pixels before = target.read();
    drawer->drawTexture(yt);  // draws nothing
    EXPECT_EQ(target.read(), before);

    // draw() samples the luma plane on unit 0 and the chroma plane on unit 1, both bound by the
    // caller; unit 0 is made active again afterwards.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, yt);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, ct);
    drawer->draw();
    glActiveTexture(GL_TEXTURE0);
    Pixels expected = makeImage(n, 1, [&](int x, int) {
        // Full range: Y is used as is, U and V are centred by subtracting 0.5, and the BT.709
        // coefficients apply. Chroma 128 sits 0.5/255 above centre, so black {0, 128, 128} comes
        // out as (1, 0, 1).
        const double Y = values[x].y / 255.0, U = values[x].u / 255.0 - 0.5, V = values[x].v / 255.0 - 0.5;
        auto q = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
        return std::array<int, 4>{q(Y + 1.57481 * V), q(Y - 0.18732 * U - 0.46813 * V), q(Y + 1.8556 * U), 255};
    });
    EXPECT_TRUE(imagesNear(target.read(), expected, n, 1, 1));
    glDeleteTextures(1, &yt);
    glDeleteTextures(1, &ct);
}

TEST(LerpBlurLevels, Sizes) {
    // These are 1280 and 720 divided by 2, 3, 5, 7, 10, 14, 19 and 26 and truncated; for example,
    // 1280 / 7 = 182.9 gives 182.
    const int expected1280[8][2] = {{640, 360}, {426, 240}, {256, 144}, {182, 102},
                                    {128, 72},  {91, 51},   {67, 37},   {49, 27}};
    for (int i = 0; i < 8; ++i) {
        ZAVSizei s = ZAVLerpBlurUtil::levelSize(i, 1280, 720);
        EXPECT_EQ(s.width, expected1280[i][0]) << i;
        EXPECT_EQ(s.height, expected1280[i][1]) << i;
    }
    // At 20x20, 20 / 26 would truncate to 0; the level is expected to stay at 1x1.
    ZAVSizei last = ZAVLerpBlurUtil::levelSize(7, 20, 20);
    EXPECT_EQ(last.width, 1);
    EXPECT_EQ(last.height, 1);
}

TEST_F(Drawers, LerpBlur) {
    auto blur = std::make_unique<ZAVLerpBlurUtil>();
    ASSERT_TRUE(blur->init());
    // A request for 12 levels is capped at 8.
    blur->setLevels(12);
    EXPECT_EQ(blur->levels(), 8);

    const int n = 64;
    GLuint constant = uploadRGBA(solidImage(n, n, 90, 160, 30), n, n, GL_LINEAR);
    Target dest(n, n);
    // Blurs the source into dest.texture; dest.fb is bound again before reading because read()
    // uses whatever framebuffer is bound.
    blur->blur(constant, n, n, dest.texture, n, n);
    glBindFramebuffer(GL_FRAMEBUFFER, dest.fb);
    // Averaging equal values returns them, so a constant input comes back within one byte.
    EXPECT_TRUE(imagesNear(dest.read(), solidImage(n, n, 90, 160, 30), n, n, 1));

    // A one-pixel checkerboard averages out to grey at the centre.
    GLuint checker = uploadRGBA(makeImage(n, n, [](int x, int y) {
                                    int v = ((x + y) & 1) ? 255 : 0;
                                    return std::array<int, 4>{v, v, v, 255};
                                }),
                                n, n, GL_LINEAR);
    blur->setLevels(4);
    blur->blur(checker, n, n, dest.texture, n, n);
    glBindFramebuffer(GL_FRAMEBUFFER, dest.fb);
    Pixels out = dest.read();
    // Only the centre half is sampled, in steps of 7 pixels; alternating 0 and 255 average to
    // 127.5, and 12 bytes of residual pattern are allowed.
    for (int y = n / 4; y < 3 * n / 4; y += 7)
        for (int x = n / 4; x < 3 * n / 4; x += 7) EXPECT_NEAR(out[(y * n + x) * 4], 127, 12) << x << "," << y;

    // A different source size rebuilds the levels.
    GLuint small = uploadRGBA(solidImage(20, 20, 10, 10, 10), 20, 20, GL_LINEAR);
    // Only the rebuilt levels are checked for the 20x20 source: level 0 is 10 wide, level 7 is 1
    // wide, and the first level holds the constant 10.
    blur->blur(small, 20, 20, 0, 0, 0);
    EXPECT_EQ(blur->level(7).size.width, 1);
    EXPECT_EQ(blur->level(0).size.width, 10);
    EXPECT_EQ(readTexture(blur->firstLevelTexture(), 10, 10)[0], 10);
    glDeleteTextures(1, &constant);
    glDeleteTextures(1, &checker);
    glDeleteTextures(1, &small);
}

}  // namespace
