// Tests of the video frame handler: YUV conversion, odd sizes, padded rows, portrait turning and refused
// frames.

#include <cmath>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "ios/interfaces/core/zavCVUtilTexture.h"
#include "platform/media/zavPixelBuffer.h"
#include "tests/support/zavTestSupport.h"
#include "platform/media/zavTextureCache.h"
#include "ios/interfaces/core/zavVideoHandlerCV.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"
#include "source/filters/zavMutipleEffectFilter.h"

using namespace platform;
using namespace zavtest;
using ZAV::ZAVVideoHandlerCV;

namespace {

class VideoHandler : public GLTest {};

// The conversion the YUV drawer promises, from full-range bytes.
std::array<int, 4> yuvToRGB(int y, int u, int v) {
    const double Y = y / 255.0, U = u / 255.0 - 0.5, V = v / 255.0 - 0.5;
    auto to8 = [](double c) { return int(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    return {to8(Y + 1.57481 * V), to8(Y - 0.18732 * U - 0.46813 * V), to8(Y + 1.8556 * U), 255};
}

std::shared_ptr<PixelBuffer> frame(int w, int h, size_t alignment, const std::function<int(int, int)>& luma, int u,
                                   int v) {
    auto b = PixelBuffer::create(w, h, kPixelFormat420f, alignment);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->baseAddress(0)[size_t(y) * b->bytesPerRow(0) + size_t(x)] = uint8_t(luma(x, y));
    for (int y = 0; y < b->planeHeight(1); ++y)
        for (int x = 0; x < b->planeWidth(1); ++x) {
            b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2] = uint8_t(u);
            b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2 + 1] = uint8_t(v);
        }
    return b;
}

Pixels result(ZAVVideoHandlerCV& h) {
    Pixels p(size_t(h.width()) * h.height() * 4);
    EXPECT_TRUE(h.readResultPixels(p.data(), 3));
    return p;
}

TEST_F(VideoHandler, NV12ValuesTable) {
    ZAVVideoHandlerCV handler;
    ASSERT_TRUE(handler.initHandler());
    const int table[][3] = {{0, 128, 128},  {255, 128, 128}, {128, 128, 128}, {81, 90, 240},  {145, 54, 34},
                            {41, 240, 110}, {200, 0, 255},   {30, 255, 0},    {235, 100, 160}};
    for (const auto& t : table) {
        auto b = frame(16, 16, 64, [&](int, int) { return t[0]; }, t[1], t[2]);
        ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b));
        const auto c = yuvToRGB(t[0], t[1], t[2]);
        EXPECT_TRUE(imagesNear(result(handler), solidImage(16, 16, c[0], c[1], c[2]), 16, 16, 2))
            << "Y " << t[0] << " U " << t[1] << " V " << t[2];
    }
}

// Video-range frames ('420v') are converted in the matrix their attachment names, with
// luma from 16 and chroma about 128 on 224 steps, converted alone and inside a look's
// first pass; a '420f' frame after them is full range again.
TEST_F(VideoHandler, VideoRangeFramesConvertInTheirOwnMatrix) {
    // R = Y' + 2 (1 - kr) Cr, B = Y' + 2 (1 - kb) Cb, G from the luma equation.
    struct Coding {
        const char* name;
        uint32_t format;
        const char* matrix;  // attachment; null for none
        double kr, kb;
        bool limited;
    } codings[] = {{"420v BT.709", kPixelFormat420v, kColorMatrixBT709, 0.2126, 0.0722, true},
                   {"420v BT.601", kPixelFormat420v, kColorMatrixBT601, 0.299, 0.114, true},
                   {"420v untagged", kPixelFormat420v, nullptr, 0.2126, 0.0722, true},
                   {"420f BT.709", kPixelFormat420f, nullptr, 0.2126, 0.0722, false}};
    const int table[][3] = {{16, 128, 128}, {235, 128, 128}, {126, 128, 128}, {81, 90, 240}, {145, 54, 34},
                            {41, 240, 110}, {200, 16, 235}, {8, 128, 128},   {250, 20, 240}};
    for (int folded = 0; folded < 2; ++folded) {
        ZAVVideoHandlerCV handler;
        ASSERT_TRUE(handler.initHandler());
        if (folded) {
            auto* look = new ZAV::ZAVMutipleEffectFilter();
            ASSERT_TRUE(look->loadEffectString("@adjust exposure 0"));
            handler.addFilter(look);
        }
        for (const Coding& c : codings) {
            for (const auto& t : table) {
                auto b = frame(16, 16, 64, [&](int, int) { return t[0]; }, t[1], t[2]);
                auto v = PixelBuffer::create(16, 16, c.format, 64);
                ASSERT_TRUE(v);
                std::memcpy(v->baseAddress(0), b->baseAddress(0), b->bytesPerRow(0) * 16);
                std::memcpy(v->baseAddress(1), b->baseAddress(1), b->bytesPerRow(1) * 8);
                if (c.matrix) v->setAttachment(kAttachmentYCbCrMatrix, c.matrix);
                ASSERT_TRUE(folded ? handler.processFrameWithPixelBuffer(v) : handler.updateFrameWithPixelBuffer(v));
                EXPECT_TRUE(!folded || handler.conversionFolded());
                const double Y = c.limited ? (t[0] - 16) / 219.0 : t[0] / 255.0;
                const double cs = c.limited ? 224.0 : 255.0;
                const double Cb = (t[1] - 128) / cs, Cr = (t[2] - 128) / cs;
                const double r = Y + 2 * (1 - c.kr) * Cr, bl = Y + 2 * (1 - c.kb) * Cb;
                const double g = (Y - c.kr * r - c.kb * bl) / (1 - c.kr - c.kb);
                auto to8 = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
                EXPECT_TRUE(imagesNear(result(handler), solidImage(16, 16, to8(r), to8(g), to8(bl)), 16, 16, 2))
                    << c.name << (folded ? " folded" : "") << ": Y " << t[0] << " Cb " << t[1] << " Cr " << t[2];
            }
        }
    }
}

// Odd sizes and padded rows: the luma lands pixel for pixel.
TEST_F(VideoHandler, OddSizesAndPaddedRows) {
    struct Case {
        int w, h;
        size_t alignment;
    } cases[] = {{17, 9, 64}, {31, 16, 1}, {33, 20, 128}, {16, 16, 64}};
    for (const Case& c : cases) {
        ZAVVideoHandlerCV handler;
        ASSERT_TRUE(handler.initHandler());
        auto luma = [](int x, int y) { return (x * 7 + y * 13) % 256; };
        auto b = frame(c.w, c.h, c.alignment, luma, 128, 128);
        ASSERT_GT(b->bytesPerRow(0), c.alignment > 1 ? size_t(0) : size_t(c.w) - 1);
        ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b)) << c.w << "x" << c.h;
        ASSERT_EQ(handler.width(), c.w);
        ASSERT_EQ(handler.height(), c.h);
        const Pixels expected = makeImage(c.w, c.h, [&](int x, int y) {
            const int l = luma(x, y);
            return std::array<int, 4>{l, l, l, 255};
        });
        EXPECT_TRUE(imagesNear(result(handler), expected, c.w, c.h, 1)) << c.w << "x" << c.h << " row "
                                                                           << b->bytesPerRow(0);
    }
}

// Portrait: the target is made height x width and the drawer turned a quarter.
TEST_F(VideoHandler, PortraitTurning) {
    const int w = 24, h = 16;
    auto luma = [](int x, int y) { return x * 10 + y; };
    auto b = frame(w, h, 64, luma, 128, 128);
    ZAVVideoHandlerCV handler;
    ASSERT_TRUE(handler.initHandler());
    handler.setReverseTargetSize(true);
    handler.yuvDrawer()->setRotation(float(M_PI / 2));
    ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b));
    ASSERT_EQ(handler.width(), h);
    ASSERT_EQ(handler.height(), w);
    // A quarter turn: target column X is source row h-1-X... seen from the source,
    // target (X, Y) shows source (Y, h-1-X).
    const Pixels expected = makeImage(h, w, [&](int X, int Y) {
        const int l = luma(Y, h - 1 - X);
        return std::array<int, 4>{l, l, l, 255};
    });
    EXPECT_TRUE(imagesNear(result(handler), expected, h, w, 1));

    handler.setReverseTargetSize(false);
    handler.yuvDrawer()->setRotation(0.0f);
    ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b));
    EXPECT_EQ(handler.width(), w);
    EXPECT_EQ(handler.height(), h);
}

// Converting and filtering in one go: the conversion drawn inside the look's first
// pass gives what converting first and then running the look gives, turned and
// flipped alike and at partial intensity, within the rounding of the 8-bit texture
// the separate conversion adds; a look that starts with a neighbour step is run after
// the conversion as before.
TEST_F(VideoHandler, TheConversionFoldsIntoTheLooksFirstPass) {
    const int w = 40, h = 24;
    const Pixels rgba = makeImage(w, h, [&](int x, int y) {
        return std::array<int, 4>{x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 4 % 256, 255};
    });
    auto b = PixelBuffer::create(w, h, kPixelFormat420f);
    ASSERT_TRUE(encodeRGBAToNV12FullRange709(rgba.data(), w, h, *b));
    struct Case {
        const char* look;
        float intensity;
        float rotation;
        float flipY;
        bool folded;
    } cases[] = {
        {"@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @vignette 0.2 0.9", 1.0f, 0.0f, 1.0f, true},
        {"@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @vignette 0.2 0.9", 0.5f, float(M_PI / 2), 1.0f,
         true},
        {"@adjust contrast 1.2 @adjust sharpen 0.5 @adjust exposure 0.3", 1.0f, float(M_PI), -1.0f, true},
        {"@adjust sharpen 0.5 @adjust contrast 1.2", 1.0f, 0.0f, -1.0f, false},
        {"@adjust contrast 1.2 @adjust sharpen 0.5", 0.5f, 0.0f, 1.0f, false},  // mixing over two passes
    };
    for (const Case& c : cases) {
        Pixels out[2];
        for (int folding = 0; folding < 2; ++folding) {
            ZAVVideoHandlerCV handler;
            ASSERT_TRUE(handler.initHandler());
            const bool turned = std::fabs(std::sin(c.rotation)) > 0.5f;
            handler.setReverseTargetSize(turned);
            handler.yuvDrawer()->setRotation(c.rotation);
            handler.yuvDrawer()->setFlipScale(1.0f, c.flipY);
            auto* look = new ZAV::ZAVMutipleEffectFilter();
            ASSERT_TRUE(look->loadEffectString(c.look));
            look->setIntensity(c.intensity);
            handler.addFilter(look);
            if (folding) {
                ASSERT_TRUE(handler.processFrameWithPixelBuffer(b));
                EXPECT_EQ(handler.conversionFolded(), c.folded) << c.look;
            } else {
                ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b));
                handler.runFilters();
            }
            EXPECT_EQ(handler.width(), turned ? h : w);
            out[folding] = result(handler);
        }
        const bool turned = std::fabs(std::sin(c.rotation)) > 0.5f;
        EXPECT_TRUE(imagesNear(out[1], out[0], turned ? h : w, turned ? w : h, 3))
            << c.look << " at " << c.intensity;
    }
    // No look: converted as it is.
    ZAVVideoHandlerCV plain, converted;
    ASSERT_TRUE(plain.initHandler() && converted.initHandler());
    ASSERT_TRUE(plain.processFrameWithPixelBuffer(b));
    EXPECT_FALSE(plain.conversionFolded());
    ASSERT_TRUE(converted.updateFrameWithPixelBuffer(b));
    EXPECT_TRUE(imagesNear(result(plain), result(converted), w, h, 0));
}

// Drawn two pixels a fragment and coded in the pass, a frame gives the planes that the look
// drawn pixel by pixel (chroma nearest, as re-encoding draws it) gives once coded: luma and
// chroma within a level (the pass keeps each pair's chroma at 8 bits before the mean of two
// rows). Each step sees its own pixel's place (the vignette). Turned frames and looks of
// several passes are left to the usual road.
TEST_F(VideoHandler, CodedPairsAreTheLookDrawnThenCoded) {
    const int w = 40, h = 24;
    const Pixels rgba = makeImage(w, h, [&](int x, int y) {
        return std::array<int, 4>{x * 255 / (w - 1), y * 255 / (h - 1), (x * 7 + y * 13) % 256, 255};
    });
    auto b = PixelBuffer::create(w, h, kPixelFormat420f);
    ASSERT_TRUE(encodeRGBAToNV12FullRange709(rgba.data(), w, h, *b));
    GLfloat coding[3][4];
    ZAV::ZAVVideoFramePlanes::coding(coding);
    struct Case {
        const char* look;
        float intensity;
        float rotation;
        bool pairs;
    } cases[] = {
        {"@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @adjust contrast 1.1 @vignette 0.2 0.9 "
         "@adjust brightness 0.05",
         1.0f, 0.0f, true},
        {"@curve RGB(0,0)(128,160)(255,255) @adjust saturation 1.3 @vignette 0.2 0.9", 0.5f, 0.0f, true},
        {"@vignette 0.1 0.5", 1.0f, 0.0f, true},
        {"@adjust sharpen 0.5 @adjust contrast 1.2", 1.0f, 0.0f, false},
        {"@adjust contrast 1.2", 1.0f, float(M_PI / 2), false},
    };
    auto planes = ZAV::ZAVVideoFramePlanes::create(w, h);
    ASSERT_TRUE(planes);
    for (const Case& c : cases) {
        std::shared_ptr<PixelBuffer> coded[2];
        for (int paired = 0; paired < 2; ++paired) {
            ZAVVideoHandlerCV handler;
            ASSERT_TRUE(handler.initHandler());
            handler.setChromaNearest(true);
            handler.yuvDrawer()->setRotation(c.rotation);
            auto* look = new ZAV::ZAVMutipleEffectFilter();
            ASSERT_TRUE(look->loadEffectString(c.look));
            look->setIntensity(c.intensity);
            handler.addFilter(look);
            coded[paired] = planes->makeBuffer();
            if (paired) {
                const GLuint pairs = handler.processFrameAsCodedPairs(b, coding);
                EXPECT_EQ(pairs != 0, c.pairs) << c.look;
                if (!pairs) continue;
                glFinish();
                planes->takeCodedPairs(pairs);
            } else {
                ASSERT_TRUE(handler.processFrameWithPixelBuffer(b));
                planes->take(handler.targetTexture());
            }
            ASSERT_TRUE(planes->readInto(*coded[paired])) << c.look;
        }
        if (!c.pairs) continue;
        for (size_t p = 0; p < 3; ++p) {
            const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
            int worst = 0;
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    const size_t at = size_t(y) * coded[0]->bytesPerRow(p) + size_t(x);
                    worst = std::max(worst, std::abs(int(coded[0]->baseAddress(p)[at]) - int(coded[1]->baseAddress(p)[at])));
                }
            EXPECT_LE(worst, 1) << c.look << " at " << c.intensity << ", plane " << p;
        }
    }
}

// Kept aside, a frame's result stays as it was while the next frame is made, with a look
// of one pass (folded conversion) or of two, and alone: frames are made in turn in other
// textures. Without keeping, the next frame may overwrite it.
TEST_F(VideoHandler, KeptResultsStayAsTheyWereWhileTheNextFrameIsMade) {
    const int w = 16, h = 8;
    const int lumas[3] = {40, 200, 120};
    const char* looks[] = {nullptr, "@adjust contrast 1.2", "@adjust sharpen 0.5 @adjust contrast 1.2"};
    for (const char* lookRule : looks) {
        SCOPED_TRACE(lookRule ? lookRule : "no look");
        ZAVVideoHandlerCV handler;
        ASSERT_TRUE(handler.initHandler());
        if (lookRule) {
            auto* look = new ZAV::ZAVMutipleEffectFilter();
            ASSERT_TRUE(look->loadEffectString(lookRule));
            handler.addFilter(look);
        }
        handler.setKeepsPreviousResult(true);
        GLuint textures[3] = {0, 0, 0};
        Pixels made[3];
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(handler.processFrameWithPixelBuffer(frame(w, h, 64, [&](int, int) { return lumas[i]; }, 128, 128)));
            textures[i] = handler.targetTexture();
            made[i] = readTexture(textures[i], w, h);
            if (i > 0) {
                // The previous frame's result, untouched, in another texture.
                EXPECT_NE(textures[i], textures[i - 1]);
                EXPECT_TRUE(imagesNear(readTexture(textures[i - 1], w, h), made[i - 1], w, h, 0)) << "frame " << i;
                EXPECT_FALSE(imagesNear(made[i], made[i - 1], w, h, 8)) << "frame " << i;
            }
        }
        const Pixels direct = result(handler);
        EXPECT_TRUE(imagesNear(direct, made[2], w, h, 0));
        // Not kept: the frames share the target (a single-pass road draws in place).
        handler.setKeepsPreviousResult(false);
        ASSERT_TRUE(handler.processFrameWithPixelBuffer(frame(w, h, 64, [&](int, int) { return lumas[0]; }, 128, 128)));
        const GLuint single = handler.targetTexture();
        ASSERT_TRUE(handler.processFrameWithPixelBuffer(frame(w, h, 64, [&](int, int) { return lumas[1]; }, 128, 128)));
        if (lookRule != looks[2]) {
            EXPECT_EQ(handler.targetTexture(), single);
        }
    }
}

// Chroma sampled nearest (the re-encoding road) gives every 2x2 block of pixels its own
// chroma sample as decoded, converted alone and inside a look's first pass; the default,
// for views and previews, keeps filtering between samples.
TEST_F(VideoHandler, ChromaSampledNearestGivesEachBlockItsOwnSample) {
    const int w = 32, h = 16;
    auto b = PixelBuffer::create(w, h, kPixelFormat420f, 64);
    auto luma = [](int x, int y) { return 60 + x * 3 + y * 2; };
    // Cb and Cr jump from one sample to the next.
    auto cb = [](int x, int y) { return (x + y) % 2 ? 70 : 180; };
    auto cr = [](int x, int y) { return (x / 2 + y) % 2 ? 90 : 170; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->baseAddress(0)[size_t(y) * b->bytesPerRow(0) + size_t(x)] = uint8_t(luma(x, y));
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2] = uint8_t(cb(x, y));
            b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2 + 1] = uint8_t(cr(x, y));
        }
    const Pixels blocks = makeImage(w, h, [&](int x, int y) {
        return yuvToRGB(luma(x, y), cb(x / 2, y / 2), cr(x / 2, y / 2));
    });
    struct Case {
        bool nearest;
        const char* look;  // "" converts without a look
    } cases[] = {{true, ""}, {true, "@adjust exposure 0"}, {false, ""}, {false, "@adjust exposure 0"}};
    for (const Case& c : cases) {
        ZAVVideoHandlerCV handler;
        ASSERT_TRUE(handler.initHandler());
        EXPECT_FALSE(handler.chromaNearest());
        handler.setChromaNearest(c.nearest);
        if (*c.look) {
            auto* look = new ZAV::ZAVMutipleEffectFilter();
            ASSERT_TRUE(look->loadEffectString(c.look));
            handler.addFilter(look);
        }
        // Twice: the second frame comes in textures the cache fills in place.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(handler.processFrameWithPixelBuffer(b));
            EXPECT_TRUE(!*c.look || handler.conversionFolded());
            const Pixels out = result(handler);
            if (c.nearest) {
                EXPECT_TRUE(imagesNear(out, blocks, w, h, 2)) << c.look << " round " << round;
            } else {
                // Between samples the chroma is a blend: inner pixels are far from their block's own.
                int worst = 0;
                for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::abs(int(out[i]) - int(blocks[i])));
                EXPECT_GT(worst, 20) << c.look << " round " << round;
            }
        }
    }
}

// Fails the first target set-up, as a GL allocation failure would.
class FlakyTargetHandler : public ZAVVideoHandlerCV {
public:
    int setups = 0;
    bool initImageFBO(const void* data, int width, int height, GLenum format, GLenum type, int channels) override {
        if (++setups == 1) return false;
        return ZAVVideoHandlerCV::initImageFBO(data, width, height, format, type, channels);
    }
};

TEST_F(VideoHandler, FrameAfterFailedSetUpTriesAgain) {
    LogCapture log;
    FlakyTargetHandler handler;
    ASSERT_TRUE(handler.initHandler());
    auto b = frame(16, 8, 64, [](int, int) { return 200; }, 128, 128);
    EXPECT_FALSE(handler.updateFrameWithPixelBuffer(b));
    EXPECT_TRUE(log.contains("ZAVVideoHandlerCV - initImageFBO failed!"));
    EXPECT_TRUE(handler.updateFrameWithPixelBuffer(b));
    EXPECT_EQ(handler.setups, 2);
    EXPECT_TRUE(imagesNear(result(handler), solidImage(16, 8, 200, 200, 200), 16, 8, 1));
    // Equal sizes later set nothing up again; another size does.
    EXPECT_TRUE(handler.updateFrameWithPixelBuffer(b));
    EXPECT_EQ(handler.setups, 2);
    EXPECT_TRUE(handler.updateFrameWithPixelBuffer(frame(8, 8, 64, [](int, int) { return 1; }, 128, 128)));
    EXPECT_EQ(handler.setups, 3);
}

TEST_F(VideoHandler, RefusedFrames) {
    LogCapture log;
    ZAVVideoHandlerCV uninitialised;
    auto b = frame(16, 16, 64, [](int, int) { return 0; }, 128, 128);
    EXPECT_FALSE(uninitialised.updateFrameWithPixelBuffer(b));
    // No context current: no texture cache.
    bool madeWithoutContext = true;
    std::thread([&] {
        ZAVVideoHandlerCV orphan;
        madeWithoutContext = orphan.initHandler();
    }).join();
    EXPECT_FALSE(madeWithoutContext);
    ZAVVideoHandlerCV handler;
    ASSERT_TRUE(handler.initHandler());
    EXPECT_FALSE(handler.updateFrameWithPixelBuffer(nullptr));
    EXPECT_FALSE(handler.updateFrameWithPixelBuffer(PixelBuffer::create(16, 16, kPixelFormatBGRA)));
}

// Odd sizes: the chroma plane has a last sample of which only one column (row) of pixels
// is inside the picture, and every pixel takes its own sample, down to a picture one
// pixel wide; checked with the chroma sampled nearest, as a re-encoding samples it.
TEST_F(VideoHandler, OddSizesGiveEachPixelItsOwnChromaSample) {
    const struct {
        int w, h;
    } sizes[] = {{17, 9}, {33, 20}, {1, 4}, {5, 1}, {16, 16}};
    auto cb = [](int cx, int cy) { return 40 + (cx * 37 + cy * 11) % 180; };
    auto cr = [](int cx, int cy) { return 220 - (cx * 23 + cy * 29) % 180; };
    for (const auto& size : sizes) {
        auto b = frame(size.w, size.h, 64, [](int x, int y) { return 60 + (x + y) % 3 * 40; }, 128, 128);
        ASSERT_TRUE(b);
        for (int y = 0; y < b->planeHeight(1); ++y)
            for (int x = 0; x < b->planeWidth(1); ++x) {
                b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2] = uint8_t(cb(x, y));
                b->baseAddress(1)[size_t(y) * b->bytesPerRow(1) + size_t(x) * 2 + 1] = uint8_t(cr(x, y));
            }
        ZAVVideoHandlerCV handler;
        ASSERT_TRUE(handler.initHandler());
        handler.setChromaNearest(true);
        ASSERT_TRUE(handler.updateFrameWithPixelBuffer(b)) << size.w << "x" << size.h;
        const Pixels expected = makeImage(size.w, size.h, [&](int x, int y) {
            return yuvToRGB(60 + (x + y) % 3 * 40, cb(x / 2, y / 2), cr(x / 2, y / 2));
        });
        EXPECT_TRUE(imagesNear(result(handler), expected, size.w, size.h, 2)) << size.w << "x" << size.h;
    }
}

TEST_F(VideoHandler, TextureCachePlaneSizesAndFormats) {
    auto cache = TextureCache::create(testContext());
    ASSERT_TRUE(cache);
    auto b = frame(1281, 4, 64, [](int x, int) { return x % 256; }, 10, 20);
    int status = 1;
    auto chroma = cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RG_EXT, b->width() / 2, b->height() / 2,
                                                GL_RG_EXT, GL_UNSIGNED_BYTE, 1, &status);
    ASSERT_TRUE(chroma);
    EXPECT_EQ(status, kTextureCacheSuccess);
    EXPECT_EQ(chroma->width(), 640);
    auto luma = cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_LUMINANCE, 1281, 4, GL_LUMINANCE,
                                              GL_UNSIGNED_BYTE, 0, &status);
    ASSERT_TRUE(luma);
    // Mismatched formats and sizes are refused.
    EXPECT_FALSE(cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RED_EXT, 1282, 4, GL_RED_EXT, GL_UNSIGNED_BYTE, 0,
                                               &status));
    EXPECT_EQ(status, kTextureCacheInvalidArgument);
    EXPECT_FALSE(cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RGBA, 16, 4, GL_RGBA, GL_UNSIGNED_BYTE, 0, &status));
    EXPECT_FALSE(cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RG_EXT, 8, 2, GL_RG_EXT, GL_UNSIGNED_BYTE, 2, &status));
    // Released textures are recycled, and flushed.
    const GLuint name = luma->name();
    luma.reset();
    EXPECT_EQ(cache->idleTextureCount(), 1u);
    auto again = cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RED_EXT, 8, 4, GL_RED_EXT, GL_UNSIGNED_BYTE, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name(), name);
    again.reset();
    chroma.reset();
    cache->flush();
    EXPECT_EQ(cache->idleTextureCount(), 0u);
    EXPECT_FALSE(glIsTexture(name));
}

// A frame's planes come back to the cache and the next frame of the same size fills
// the same textures; a frame of another size gets the right size and pixels too.
TEST_F(VideoHandler, FramePlanesAreRefilledInPlace) {
    auto cache = TextureCache::create(testContext());
    ASSERT_TRUE(cache);
    auto plane = [&](const std::shared_ptr<PixelBuffer>& b) {
        return cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RED_EXT, b->width(), b->height(), GL_RED_EXT,
                                             GL_UNSIGNED_BYTE, 0);
    };
    auto luma = [](int shift) { return [shift](int x, int y) { return (x * 9 + y * 5 + shift) % 256; }; };
    auto expected = [&](int w, int h, int shift) {
        return makeImage(w, h, [&](int x, int y) {
            const int l = luma(shift)(x, y);
            return std::array<int, 4>{l, 0, 0, 255};
        });
    };
    auto first = plane(frame(32, 8, 64, luma(0), 128, 128));
    ASSERT_TRUE(first);
    const GLuint name = first->name();
    first.reset();
    for (int shift : {7, 100}) {
        auto next = plane(frame(32, 8, 64, luma(shift), 128, 128));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->name(), name);
        EXPECT_TRUE(imagesNear(readTexture(next->name(), 32, 8), expected(32, 8, shift), 32, 8, 0)) << shift;
    }
    EXPECT_EQ(cache->idleTextureCount(), 1u);
    auto other = plane(frame(12, 20, 64, luma(3), 128, 128));
    ASSERT_TRUE(other);
    EXPECT_TRUE(imagesNear(readTexture(other->name(), 12, 20), expected(12, 20, 3), 12, 20, 0));
}

TEST_F(VideoHandler, DeletionWithoutAContextWaitsForOne) {
    auto cache = TextureCache::create(testContext());
    auto b = frame(8, 8, 64, [](int, int) { return 0; }, 128, 128);
    auto texture = cache->createTextureFromImage(b, GL_TEXTURE_2D, GL_RED_EXT, 8, 8, GL_RED_EXT, GL_UNSIGNED_BYTE, 0);
    ASSERT_TRUE(texture);
    const GLuint name = texture->name();
    auto group = testContext()->shareGroup();
    const size_t before = group->pendingDeletions();
    // Released and flushed on a thread with no context current: nothing is deleted there.
    std::thread([&] {
        texture.reset();
        cache.reset();
    }).join();
    EXPECT_EQ(group->pendingDeletions(), before + 1);
    EXPECT_TRUE(glIsTexture(name));
    ASSERT_TRUE(testContext()->makeCurrent());
    EXPECT_EQ(group->pendingDeletions(), 0u);
    EXPECT_FALSE(glIsTexture(name));
    // Without a current context the cache makes nothing.
    auto other = TextureCache::create(testContext());
    int status = 0;
    std::thread([&] {
        EXPECT_FALSE(other->createTextureFromImage(b, GL_TEXTURE_2D, GL_RED_EXT, 8, 8, GL_RED_EXT, GL_UNSIGNED_BYTE, 0,
                                                   &status));
    }).join();
    EXPECT_EQ(status, kTextureCacheInvalidContext);
}

class CVUtilTexture : public GLTest {};

// Padded rows go through a row buffer; packed rows are read straight into the buffer.
TEST_F(CVUtilTexture, RenderedPixelsAreMappedAsBGRAWithPaddedRows) {
    for (const int w : {10, 32}) {
        SCOPED_TRACE(w);
        const int h = 6;
        auto t = ZAV::ZAVCVUtilTextureWithFramebuffer::makeCVTexture(w, h);
        ASSERT_TRUE(t);
        EXPECT_NE(t->textureID(), 0u);
        EXPECT_EQ(t->textureTarget(), static_cast<GLenum>(GL_TEXTURE_2D));
        t->bindTextureFramebuffer();
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 3, 2);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glFinish();
        ZAV::ZAVCVBufferData data = t->mapBuffer(kPixelBufferLockReadOnly);
        ASSERT_NE(data.data, nullptr);
        EXPECT_EQ(data.width, w);
        EXPECT_EQ(data.height, h);
        EXPECT_EQ(data.channels, 4);
        if (w == 10) {
            EXPECT_GT(data.bytesPerRow, w * 4);
        } else {
            EXPECT_EQ(data.bytesPerRow, w * 4);
        }
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* p = static_cast<uint8_t*>(data.data) + size_t(y) * size_t(data.bytesPerRow) + size_t(x) * 4;
                const bool blue = x < 3 && y < 2;
                // BGRA in memory.
                if (p[0] != (blue ? 255 : 0) || p[1] != 0 || p[2] != (blue ? 0 : 255) || p[3] != 255) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        t->unmapBuffer(kPixelBufferLockReadOnly);

        // CPU writes reach the texture at the writing unmap.
        data = t->mapBuffer(0);
        ASSERT_NE(data.data, nullptr);
        uint8_t* first = static_cast<uint8_t*>(data.data);
        first[0] = 0, first[1] = 255, first[2] = 0, first[3] = 255;  // green, in BGRA
        t->unmapBuffer(0);
        const Pixels seen = readTexture(t->textureID(), w, h);
        EXPECT_EQ(seen[0], 0);
        EXPECT_EQ(seen[1], 255);
        EXPECT_EQ(seen[2], 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

TEST_F(CVUtilTexture, FailedSetUpGivesNothingAndZeroMapping) {
    EXPECT_FALSE(ZAV::ZAVCVUtilTexture::makeCVTexture(0, 0));
    EXPECT_FALSE(ZAV::ZAVCVUtilTextureWithFramebuffer::makeCVTexture(0, 5));
    ZAV::ZAVCVUtilTextureWithFramebuffer empty;
    EXPECT_FALSE(empty.setupWithSize(0, 0, nullptr));
    const ZAV::ZAVCVBufferData data = empty.mapBuffer(0);
    EXPECT_EQ(data.data, nullptr);
    EXPECT_EQ(data.width + data.height + data.bytesPerRow + data.channels, 0);
    empty.unmapBuffer(0);  // does nothing
}

TEST_F(CVUtilTexture, PoolBuffersAndClear) {
    auto pool = ZAV::ZAVCVUtilTexture::makePixelBufferPoolRef(8, 8);
    ASSERT_TRUE(pool);
    auto t = ZAV::ZAVCVUtilTexture::makeCVTexture(8, 8, pool);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixelBufferRef()->pixelFormat(), kPixelFormatBGRA);
    const GLuint name = t->textureID();
    t->clear();
    EXPECT_EQ(t->textureID(), 0u);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_EQ(pool->freeCount(), 1u);
    ZAV::ZAVCVUtilTexture::releasePixelBufferPoolRef(pool);
    EXPECT_FALSE(pool);
}

}  // namespace

namespace {

TEST_F(CVUtilTexture, DestroyedWithoutAContextDeletesLater) {
    auto t = ZAV::ZAVCVUtilTextureWithFramebuffer::makeCVTexture(4, 4);
    ASSERT_TRUE(t);
    const GLuint texture = t->textureID(), framebuffer = t->framebuffer();
    auto group = testContext()->shareGroup();
    const size_t before = group->pendingDeletions();
    std::thread([&] { t.reset(); }).join();
    // The texture and the framebuffer wait for a context of their group (the
    // framebuffer for the very context it was made in).
    EXPECT_EQ(group->pendingDeletions(), before + 2);
    EXPECT_TRUE(glIsTexture(texture));
    EXPECT_TRUE(glIsFramebuffer(framebuffer));
    ASSERT_TRUE(testContext()->makeCurrent());
    EXPECT_EQ(group->pendingDeletions(), 0u);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsFramebuffer(framebuffer));
}

}  // namespace
