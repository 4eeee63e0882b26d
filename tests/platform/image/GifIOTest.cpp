// Tests of GIF reading and writing: round trips, delays, colours and frame compositing.

#include <gif_lib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavGifIO.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// Exercises the GIF reader and writer. encodeGIF output is decoded back and compared pixel by
// pixel. GifBuilder writes files straight through giflib to reach disposal modes, transparency,
// interlacing, local colour maps and oversized descriptors that the encoder never produces.
// appendBytes is the giflib output callback the builder uses to collect bytes in memory, and px
// reads one RGBA pixel of a decoded frame. The limit tests rely on GifLimits putting the previous
// frame limit and animation budget back on scope exit, so later tests see the defaults again,
// while file tests check that refused or dropped writes leave nothing behind.
int appendBytes(GifFileType* gif, const GifByteType* buffer, int length) {
    // UserData is the pointer given to EGifOpen, here the builder's bytes vector; returning the
    // full length reports the whole buffer as written.
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), buffer, buffer + length);
    return length;
}

// Writes GIFs by hand through giflib to exercise what the encoder never writes.
struct GifBuilder {
    // Everything giflib has written so far; the file is complete only after finish.
    std::vector<uint8_t> bytes;
    // EGifCloseFile in finish releases this handle, so each builder is finished once and gif is
    // not used afterwards.
    GifFileType* gif = nullptr;

    GifBuilder(int width, int height, const std::vector<GifColorType>& global) {
        int err = 0;
        gif = EGifOpen(&bytes, appendBytes, &err);
        // true selects GIF89a, the version that carries the graphics control extensions written by
        // control.
        EGifSetGifVersion(gif, true);
        // An empty palette writes a screen with no global colour map.
        ColorMapObject* map = global.empty() ? nullptr : GifMakeMapObject(int(global.size()), global.data());
        // Colour resolution 8 bits and background index 0.
        EGifPutScreenDesc(gif, width, height, 8, 0, map);
        if (map) GifFreeMapObject(map);
    }
    // Writes a graphics control extension for the image that follows: disposal mode, delay in
    // centiseconds (10 decodes as 0.1 s) and a transparent index or NO_TRANSPARENT_COLOR.
    void control(int disposal, int delayCs, int transparent) {
        GraphicsControlBlock gcb;
        gcb.DisposalMode = disposal;
        gcb.UserInputFlag = false;
        gcb.DelayTime = delayCs;
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        // Packs the block into the four extension bytes passed on the next line.
        EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    // rows given top to bottom; written in interlaced order when asked.
    void image(int left, int top, int w, int h, const std::vector<GifByteType>& indices, bool interlace = false,
               const std::vector<GifColorType>& local = {}) {
        // A palette for this image alone; when it is empty the image uses the global map.
        ColorMapObject* map = local.empty() ? nullptr : GifMakeMapObject(int(local.size()), local.data());
        // giflib drops (without freeing) the previous local map when none is given.
        if (!map && gif->Image.ColorMap) {
            GifFreeMapObject(gif->Image.ColorMap);
            gif->Image.ColorMap = nullptr;
        }
        EGifPutImageDesc(gif, left, top, w, h, interlace, map);
        if (map) GifFreeMapObject(map);
        std::vector<int> order;
        // Interlaced images are stored in the four GIF passes, so for h = 4 the rows go 0, 2, 1, 3
        // (the pass starting at row 4 is empty).
        if (interlace) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p)
                for (int r = start[p]; r < h; r += step[p]) order.push_back(r);
        } else {
            for (int r = 0; r < h; ++r) order.push_back(r);
        }
        // indices holds rows top to bottom, w per row, so row r starts at r * w in whatever order
        // the rows are written.
        for (int r : order)
            EGifPutLine(gif, const_cast<GifByteType*>(indices.data()) + size_t(r) * size_t(w), w);
    }
    // Closing writes the GIF trailer, and the collected bytes are returned once the handle is
    // gone.
    std::vector<uint8_t> finish() {
        int err = 0;
        EGifCloseFile(gif, &err);
        return bytes;
    }
};

// Global palette for builder tests: index 0 black, 1 red, 2 green, 3 blue.
const std::vector<GifColorType> kGlobal = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Rows run top to bottom at 4 bytes a pixel; there is no bounds check, so callers stay inside the
// frame.
std::array<int, 4> px(const RGBAImage& img, int x, int y) {
    const uint8_t* p = img.pixels.data() + (size_t(y) * size_t(img.width) + size_t(x)) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Builds a w x h frame whose pixel at each coordinate comes from f.
RGBAImage frameOf(int w, int h, std::function<std::array<int, 4>(int, int)> f) {
    RGBAImage img;
    img.width = w;
    img.height = h;
    img.pixels = makeImage(w, h, f);
    return img;
}

}  // namespace

// Each frame stays under 256 colours (frame 0 has 17 x 9 = 153), so palette encoding must return
// every pixel exactly, fully transparent ones included.
TEST(GifIO, RoundTripIsLosslessUnder256ColoursWithDelaysLoopAndTransparency) {
    GifAnimation in;
    in.width = 17;
    in.height = 9;
    in.loopCount = 3;
    in.frames.push_back(frameOf(17, 9, [](int x, int y) { return std::array<int, 4>{x * 15, y * 28, 77, 255}; }));
    in.frames.push_back(frameOf(17, 9, [](int x, int y) {
        // Every third diagonal is fully transparent, so the transparent index must come back as
        // (0, 0, 0, 0).
        if ((x + y) % 3 == 0) return std::array<int, 4>{0, 0, 0, 0};
        return std::array<int, 4>{255 - x * 15, 10, y * 28, 255};
    }));
    in.frames.push_back(frameOf(17, 9, [](int, int) { return std::array<int, 4>{1, 2, 3, 255}; }));
    // The delays are whole centiseconds, so they survive centisecond storage unchanged.
    in.delays = {0.1, 0.2, 0.0};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeGIF(in, bytes, &error)) << error;
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");

    GifAnimation out;
    ASSERT_TRUE(decodeGIF(bytes.data(), bytes.size(), out, &error)) << error;
    EXPECT_EQ(out.width, 17);
    EXPECT_EQ(out.height, 9);
    EXPECT_EQ(out.loopCount, 3);
    ASSERT_EQ(out.frames.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out.frames[i].pixels, in.frames[i].pixels) << "frame " << i;
        // Compared as floats, since decoded delays are rebuilt from centisecond counts.
        EXPECT_FLOAT_EQ(float(out.delays[i]), float(in.delays[i]));
    }
}

TEST(GifIO, DelaysRoundToCentisecondsAndLoopCountIsOptional) {
    GifAnimation in;
    in.width = in.height = 2;
    in.frames.push_back(frameOf(2, 2, [](int, int) { return std::array<int, 4>{9, 9, 9, 255}; }));
    // 0.1234 s is 12.34 cs; it is stored as 12 cs and reads back as 0.12 s.
    in.delays = {0.1234};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeGIF(in, bytes, &error)) << error;
    GifAnimation out;
    ASSERT_TRUE(decodeGIF(bytes.data(), bytes.size(), out, &error)) << error;
    EXPECT_DOUBLE_EQ(out.delays[0], 0.12);
    // No loop count was set, so the decoder reports kGifNoLoopCount, which is distinct from an
    // explicit 0 that round-trips as 0 in the next test.
    EXPECT_EQ(out.loopCount, kGifNoLoopCount);
}

TEST(GifIO, ManyColoursGoThroughTheQuantiser) {
    GifAnimation in;
    in.width = 64;
    in.height = 64;
    in.loopCount = 0;
    // Channels x*4, y*4 and (x+y)*2 over 64 x 64 give 4096 distinct colours, more than one palette
    // holds, so the quantiser must choose among them.
    in.frames.push_back(frameOf(64, 64, [](int x, int y) { return std::array<int, 4>{x * 4, y * 4, (x + y) * 2, 255}; }));
    in.delays = {0.05};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeGIF(in, bytes, &error)) << error;
    GifAnimation out;
    ASSERT_TRUE(decodeGIF(bytes.data(), bytes.size(), out, &error)) << error;
    ASSERT_EQ(out.frames.size(), 1u);
    EXPECT_EQ(out.loopCount, 0);
    ASSERT_EQ(out.frames[0].pixels.size(), in.frames[0].pixels.size());
    // The mean absolute channel error must stay under 6, and imagesNear must pass with tolerance
    // 64.
    double total = 0;
    for (size_t i = 0; i < in.frames[0].pixels.size(); ++i)
        total += std::abs(int(out.frames[0].pixels[i]) - int(in.frames[0].pixels[i]));
    EXPECT_LT(total / double(in.frames[0].pixels.size()), 6.0);
    EXPECT_TRUE(imagesNear(out.frames[0].pixels, in.frames[0].pixels, 64, 64, 64));
}

TEST(GifIO, CompositesDisposalTransparencyInterlaceLocalMapsAndClipping) {
    // A 4 x 4 screen built through giflib, so that each disposal mode, a transparent index, an
    // interlaced strip with a local map and a frame hanging off the edge are composited in turn.
    GifBuilder b(4, 4, kGlobal);
    // Frame 1: whole screen red, left to the next.
    b.control(DISPOSE_DO_NOT, 10, NO_TRANSPARENT_COLOR);
    b.image(0, 0, 4, 4, std::vector<GifByteType>(16, 1));
    // Frame 2: 2x2 at (1,1), green with a transparent corner, restored to background afterwards.
    b.control(DISPOSE_BACKGROUND, 20, 0);
    // Read top to bottom, (1,1), (2,1) and (1,2) are green, and (2,2) is index 0, the transparent
    // one.
    b.image(1, 1, 2, 2, {2, 2, 2, 0});
    // Frame 3: interlaced full-height column strip from a local map, restored to previous afterwards.
    b.control(DISPOSE_PREVIOUS, 0, NO_TRANSPARENT_COLOR);
    // Column 0 with indices 0,1,0,1 from the local map gives even rows (10,20,30) and odd rows
    // (40,50,60); the builder writes them in pass order 0, 2, 1, 3.
    b.image(0, 0, 1, 4, {0, 1, 0, 1}, true, {{10, 20, 30}, {40, 50, 60}});
    // Frame 4: 3x3 at (3,3): only its top-left pixel lands on the screen.
    b.control(DISPOSE_DO_NOT, 5, NO_TRANSPARENT_COLOR);
    // Index 3 is blue; only (3,3) of the 3 x 3 block lies on the 4 x 4 screen.
    b.image(3, 3, 3, 3, std::vector<GifByteType>(9, 3));
    const std::vector<uint8_t> bytes = b.finish();

    GifAnimation out;
    std::string error;
    ASSERT_TRUE(decodeGIF(bytes.data(), bytes.size(), out, &error)) << error;
    ASSERT_EQ(out.frames.size(), 4u);
    // Centisecond delays of 10, 20, 0 and 5 read back as seconds.
    EXPECT_DOUBLE_EQ(out.delays[0], 0.1);
    EXPECT_DOUBLE_EQ(out.delays[1], 0.2);
    EXPECT_DOUBLE_EQ(out.delays[2], 0.0);
    EXPECT_DOUBLE_EQ(out.delays[3], 0.05);
    using P = std::array<int, 4>;
    const P red{255, 0, 0, 255}, green{0, 255, 0, 255}, clear{0, 0, 0, 0}, blue{0, 0, 255, 255};
    EXPECT_EQ(px(out.frames[0], 0, 0), red);
    EXPECT_EQ(px(out.frames[1], 1, 1), green);
    EXPECT_EQ(px(out.frames[1], 2, 2), red);  // transparent index keeps what was there
    EXPECT_EQ(px(out.frames[1], 0, 0), red);
    // Frame 2's area was cleared before frame 3.
    EXPECT_EQ(px(out.frames[2], 1, 1), clear);
    // The background is fully transparent rather than index 0's black; the cleared square ends at
    // (2,2), so (3,3) keeps frame 1's red.
    EXPECT_EQ(px(out.frames[2], 2, 2), clear);
    EXPECT_EQ(px(out.frames[2], 3, 3), red);
    // The strip was written in interlaced pass order but must come back top to bottom.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(px(out.frames[2], 0, y), (y % 2 ? P{40, 50, 60, 255} : P{10, 20, 30, 255})) << y;
    // Frame 3 was undone: column 0 is red again; frame 4 clipped to one pixel.
    EXPECT_EQ(px(out.frames[3], 0, 0), red);
    EXPECT_EQ(px(out.frames[3], 0, 3), red);
    // (1,1) stays clear because frame 2's disposal persists; frame 3's restore-to-previous undoes
    // only column 0.
    EXPECT_EQ(px(out.frames[3], 1, 1), clear);
    EXPECT_EQ(px(out.frames[3], 3, 3), blue);
    EXPECT_EQ(px(out.frames[3], 2, 3), red);
}

// Two frames with no graphics control block, read one at a time; the end is a false return with an
// empty error, unlike a failure.
TEST(GifIO, StreamsFrameByFrame) {
    GifBuilder b(2, 1, kGlobal);
    b.image(0, 0, 2, 1, {1, 2});
    b.image(0, 0, 2, 1, {3, 3});
    const std::vector<uint8_t> bytes = b.finish();
    std::string error;
    auto decoder = GifDecoder::open(bytes.data(), bytes.size(), &error);
    ASSERT_TRUE(decoder) << error;
    EXPECT_EQ(decoder->width(), 2);
    RGBAImage frame;
    double delay = -1;
    ASSERT_TRUE(decoder->nextFrame(frame, delay, &error)) << error;
    EXPECT_EQ(px(frame, 1, 0), (std::array<int, 4>{0, 255, 0, 255}));
    // No control extension was written, so the delay is 0.
    EXPECT_EQ(delay, 0.0);
    ASSERT_TRUE(decoder->nextFrame(frame, delay, &error)) << error;
    EXPECT_EQ(px(frame, 0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_FALSE(decoder->nextFrame(frame, delay, &error));
    EXPECT_TRUE(error.empty()) << error;
}

TEST(GifIO, RefusesTruncatedForeignAndHugeData) {
    GifAnimation in;
    in.width = 32;
    in.height = 32;
    in.frames.push_back(frameOf(32, 32, [](int x, int y) { return std::array<int, 4>{x * 8, y * 8, 0, 255}; }));
    in.delays = {0.1};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(encodeGIF(in, bytes, &error)) << error;

    GifAnimation out;
    // The cuts fall inside the signature, right after the 13-byte header and screen descriptor,
    // early in the data, halfway, and just before the end; each must fail with a message.
    for (size_t cut : {size_t(5), size_t(13), size_t(30), bytes.size() / 2, bytes.size() - 3}) {
        std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(cut));
        // Cleared each time, so a message left by an earlier cut cannot satisfy the check.
        error.clear();
        EXPECT_FALSE(decodeGIF(truncated.data(), truncated.size(), out, &error)) << cut;
        EXPECT_FALSE(error.empty()) << cut;
    }
    // The bytes begin with the PNG signature, followed by filler digits.
    const std::string png = "\x89PNG\r\n\x1a\n0000000000000000";
    EXPECT_FALSE(decodeGIF(reinterpret_cast<const uint8_t*>(png.data()), png.size(), out, &error));
    EXPECT_NE(error.find("not a GIF"), std::string::npos) << error;

    // A logical screen of 65535 x 65535 is refused before anything is allocated.
    std::vector<uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, ';'};
    // The bytes are the signature, width and height 0xFFFF little-endian, flags 0 (no global map),
    // background and aspect bytes, then the trailer; the refusal rests on the screen size alone.
    EXPECT_FALSE(decodeGIF(huge.data(), huge.size(), out, &error));
    EXPECT_NE(error.find("not supported"), std::string::npos) << error;
}

TEST(GifIO, WritesAtomicallyAndRefusesMismatchedFrames) {
    char templ[] = "/tmp/zav-gif-XXXXXX";
    const std::string dir = mkdtemp(templ);
    const std::string path = dir + "/a.gif";
    GifAnimation bad;
    bad.width = 4;
    bad.height = 4;
    // A frame 3 pixels wide in a 4-wide animation is refused, and no file appears at the path.
    bad.frames.push_back(frameOf(3, 4, [](int, int) { return std::array<int, 4>{0, 0, 0, 255}; }));
    bad.delays = {0.1};
    std::string error;
    EXPECT_FALSE(writeGIFFile(path, bad, &error));
    EXPECT_FALSE(std::filesystem::exists(path));
    bad.frames[0] = frameOf(4, 4, [](int, int) { return std::array<int, 4>{0, 0, 0, 255}; });
    // One frame with no delay is also refused.
    bad.delays.clear();
    EXPECT_FALSE(writeGIFFile(path, bad, &error));
    bad.delays = {0.1};
    // With one delay per frame, the same animation writes and reads back.
    EXPECT_TRUE(writeGIFFile(path, bad, &error)) << error;
    GifAnimation back;
    EXPECT_TRUE(decodeGIFFile(path, back, &error)) << error;
    std::filesystem::remove_all(dir);
}

// Sets the GIF limits for a scope and puts the previous ones back.
struct GifLimits {
    // Remembers the current limits before installing the new ones.
    GifLimits(size_t frames, size_t bytes) : frames(maxGifFrames()), bytes(maxAnimationBytes()) {
        setMaxGifFrames(frames);
        setMaxAnimationBytes(bytes);
    }
    // Puts them back on scope exit, even when an ASSERT leaves the test early.
    ~GifLimits() {
        setMaxGifFrames(frames);
        setMaxAnimationBytes(bytes);
    }
    size_t frames, bytes;
};

// Decompression bombs (small files that claim gigabytes decoded) and the limits, as a
// table: the decoder refuses a screen too large or too many frames when it opens, and
// otherwise streams any number of frames up to the limit; decoding every frame at once
// is refused, before the first, past the animation budget (each frame its pixels and
// the per-frame overhead).
TEST(GifIO, TheDecoderStreamsWithinItsLimitsAndWholeAnimationsStayWithinTheBudget) {
    // The cases below assume these defaults: 10000 frames and 536870912 bytes.
    EXPECT_EQ(maxGifFrames(), 10000u);                     // the defaults
    EXPECT_EQ(maxAnimationBytes(), size_t(512) << 20);
    // opens and decodes hold the expected errors from GifDecoder::open and decodeGIF; "same" means
    // decodeGIF fails with the open error.
    struct Case {
        int width, height, frames;
        std::string opens;     // empty: the decoder opens (and streams)
        std::string decodes;   // empty: every frame decodes at once
    } cases[] = {
        {16384, 16384, 1,
         "GIF size 16384x16384 takes 1073741824 bytes a frame decoded, over the 67108864 bytes a GIF's screen may take",
         "same"},
        {8192, 8192, 1,
         "GIF size 8192x8192 takes 268435456 bytes a frame decoded, over the 67108864 bytes a GIF's screen may take",
         "same"},
        {160, 160, 10000, "",
         "10000 frames of 160x160 take 1064960000 bytes decoded, over the 536870912 bytes an animation may take held "
         "at once"},
        {160, 160, 10001, "GIF of 160x160 has more than 10000 frames, the most an animation may have here", "same"},
        {4096, 4096, 8, "",
         "8 frames of 4096x4096 take 536903680 bytes decoded, over the 536870912 bytes an animation may take held at "
         "once"},
        {160, 160, 100, "", ""},
    };
    // The messages imply 4096 bytes of overhead a frame. 160 x 160 x 4 = 102400, plus 4096 is
    // 106496, times 10000 is 1064960000. 8 frames of 4096 x 4096 take 8 x (67108864 + 4096) =
    // 536903680, which is 32768 over the budget. One 4096 x 4096 screen is exactly the 67108864
    // screen limit and still opens.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " x " + std::to_string(c.frames));
        const std::vector<uint8_t> bytes = zavtest::gifOfOnePixelFrames(c.width, c.height, c.frames);
        // Every case is a small file whatever size it claims decoded, so each refusal comes from
        // the claims.
        EXPECT_LT(bytes.size(), size_t(200000));
        std::string error;
        auto decoder = GifDecoder::open(bytes.data(), bytes.size(), &error);
        if (c.opens.empty()) {
            ASSERT_TRUE(decoder) << error;
            // Opening has already counted every frame before any is decoded.
            EXPECT_EQ(decoder->frameCount(), size_t(c.frames));
        } else {
            EXPECT_FALSE(decoder);
            EXPECT_EQ(error, c.opens);
        }
        GifAnimation out;
        const bool decoded = decodeGIF(bytes.data(), bytes.size(), out, &error);
        if (c.decodes.empty()) {
            ASSERT_TRUE(decoded) << error;
            EXPECT_EQ(out.frames.size(), size_t(c.frames));
            // The last frame has opaque black at (0,0) and transparency at (1,0).
            EXPECT_EQ(px(out.frames.back(), 0, 0), (std::array<int, 4>{0, 0, 0, 255}));
            EXPECT_EQ(px(out.frames.back(), 1, 0), (std::array<int, 4>{0, 0, 0, 0}));
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_EQ(error, c.decodes == "same" ? c.opens : c.decodes);
        }
    }
}

// Both limits are settings; just below and just above each.
TEST(GifIO, TheFrameLimitAndTheAnimationBudgetAreSettings) {
    // The frame limit is 20 and the budget is exactly ten 16 x 16 frames: 10 x (1024 + 4096) =
    // 51200 bytes.
    const GifLimits limits(20, animationBytes(10, 16, 16));
    EXPECT_EQ(animationBytes(10, 16, 16), 10 * (16 * 16 * 4 + kAnimationFrameOverheadBytes));
    struct Case {
        int frames;
        bool opens, decodes;
    } cases[] = {{10, true, true}, {11, true, false}, {20, true, false}, {21, false, false}};
    // 10 frames fit both limits; 11 and 20 open, being within 20 frames, but exceed the budget; 21
    // is past the frame limit and fails at open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const std::vector<uint8_t> bytes = zavtest::gifOfOnePixelFrames(16, 16, c.frames);
        std::string error;
        EXPECT_EQ(bool(GifDecoder::open(bytes.data(), bytes.size(), &error)), c.opens) << error;
        GifAnimation out;
        EXPECT_EQ(decodeGIF(bytes.data(), bytes.size(), out, &error), c.decodes) << error;
        if (!c.opens) {
            EXPECT_EQ(error, "GIF of 16x16 has more than 20 frames, the most an animation may have here");
        } else if (!c.decodes) {
            EXPECT_EQ(error, std::to_string(c.frames) + " frames of 16x16 take " +
                                 std::to_string(animationBytes(size_t(c.frames), 16, 16)) +
                                 " bytes decoded, over the " + std::to_string(animationBytes(10, 16, 16)) +
                                 " bytes an animation may take held at once");
        }
    }
}

// A frame-count bomb is refused from a count that stops just past the limit: what
// follows (here data that is no GIF at all) is never read.
TEST(GifIO, TheFrameCountStopsJustPastTheLimit) {
    // 10001 one-pixel frames, one past the default limit.
    std::vector<uint8_t> bytes = zavtest::gifOfOnePixelFrames(1, 1, 10001);
    bytes.pop_back();  // the trailer
    bytes.insert(bytes.end(), 4096, 0x99);
    std::string error;
    EXPECT_FALSE(GifDecoder::open(bytes.data(), bytes.size(), &error));
    // Reading the garbage would give a corrupt-GIF error, so this message shows that counting
    // stopped at frame 10001.
    EXPECT_EQ(error, "GIF of 1x1 has more than 10000 frames, the most an animation may have here");
    // Within the limit the same damage is what stops it.
    bytes = zavtest::gifOfOnePixelFrames(1, 1, 100);
    bytes.pop_back();
    bytes.insert(bytes.end(), 4096, 0x99);
    GifAnimation out;
    EXPECT_FALSE(decodeGIF(bytes.data(), bytes.size(), out, &error));
    EXPECT_NE(error.find("corrupt GIF"), std::string::npos) << error;
}

// A file is decoded as it is read: the same frames, delays and loop count as from
// memory; a FIFO or a file over the read cap is refused.
TEST(GifIO, FilesAreDecodedAsTheyAreRead) {
    const zavtest::TempDir dir("zav-gif-file");
    GifAnimation in;
    in.width = 7;
    in.height = 5;
    in.loopCount = 3;
    // 40 frames with delays from 0 to 0.06 s in whole centiseconds, so both read paths must return
    // them exactly.
    for (int i = 0; i < 40; ++i) {
        in.frames.push_back(frameOf(7, 5, [i](int x, int y) { return std::array<int, 4>{x * 30, y * 50, i * 6, 255}; }));
        in.delays.push_back(0.01 * (i % 7));
    }
    std::string error;
    ASSERT_TRUE(writeGIFFile(dir / "a.gif", in, &error)) << error;
    GifAnimation fromFile, fromMemory;
    ASSERT_TRUE(decodeGIFFile(dir / "a.gif", fromFile, &error)) << error;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readFile(dir / "a.gif", bytes, &error));
    ASSERT_TRUE(decodeGIF(bytes.data(), bytes.size(), fromMemory, &error)) << error;
    EXPECT_EQ(fromFile.loopCount, 3);
    ASSERT_EQ(fromFile.frames.size(), 40u);
    for (size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(fromFile.frames[i].pixels, in.frames[i].pixels) << i;
        EXPECT_EQ(fromFile.frames[i].pixels, fromMemory.frames[i].pixels) << i;
        EXPECT_DOUBLE_EQ(fromFile.delays[i], in.delays[i]) << i;
    }
    // A FIFO at the path must be refused as not a regular file.
    ASSERT_EQ(mkfifo((dir / "fifo.gif").c_str(), 0600), 0);
    EXPECT_FALSE(GifDecoder::openFile(dir / "fifo.gif", &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // The read cap is set one byte under the file's size and then restored; a failing EXPECT does
    // not skip the restore.
    const size_t cap = maxReadFileBytes();
    setMaxReadFileBytes(bytes.size() - 1);
    EXPECT_FALSE(GifDecoder::openFile(dir / "a.gif", &error));
    EXPECT_NE(error.find("bytes a file may have here"), std::string::npos) << error;
    setMaxReadFileBytes(cap);
}

// The encoder can write into its output as the frames come: nothing is at the output
// until it is finished, and an encoder dropped unfinished leaves nothing.
TEST(GifIO, TheEncoderWritesIntoItsOutputAsFramesCome) {
    const zavtest::TempDir dir("zav-gif-out");
    const RGBAImage frame = frameOf(9, 4, [](int x, int y) { return std::array<int, 4>{x * 20, y * 60, 9, 255}; });
    std::string error;
    {
        // Loop count 0; this encoder is destroyed without finishFile.
        auto dropped = GifEncoder::createFile(dir / "dropped.gif", 9, 4, 0, &error);
        ASSERT_TRUE(dropped) << error;
        ASSERT_TRUE(dropped->addFrame(frame, 0.1, &error)) << error;
    }
    // The dropped encoder left no file in the directory, temporary or final.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // Loop count 2, for the file that is finished.
    auto encoder = GifEncoder::createFile(dir / "out.gif", 9, 4, 2, &error);
    ASSERT_TRUE(encoder) << error;
    // Delays 0, 0.05 and 0.1 s.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(encoder->addFrame(frame, 0.05 * i, &error)) << error;
    // Frames have been added but not finished, so the output path does not exist yet.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.gif"));
    std::vector<uint8_t> unused;
    EXPECT_FALSE(encoder->finish(unused, &error));  // a file's encoder ends with finishFile
    ASSERT_TRUE(encoder->finishFile(&error)) << error;
    GifAnimation back;
    ASSERT_TRUE(decodeGIFFile(dir / "out.gif", back, &error)) << error;
    EXPECT_EQ(back.loopCount, 2);
    ASSERT_EQ(back.frames.size(), 3u);
    EXPECT_EQ(back.frames[2].pixels, frame.pixels);
    EXPECT_DOUBLE_EQ(back.delays[2], 0.1);
    std::vector<std::string> names;
    // Only out.gif remains, so finishing left no other files behind.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.gif"});
}

// Writes only an image descriptor claiming 65535 x 65535 through the builder's raw handle, with no
// pixel rows, and expects refusal from the claimed size.
TEST(GifIO, HugeSubImagesAreRefused) {
    GifBuilder b(4, 4, kGlobal);
    // A descriptor claiming 65535 x 65535 with almost no data behind it.
    EGifPutImageDesc(b.gif, 0, 0, 65535, 65535, false, nullptr);
    const std::vector<uint8_t> bytes = b.finish();
    GifAnimation out;
    std::string error;
    EXPECT_FALSE(decodeGIF(bytes.data(), bytes.size(), out, &error));
    EXPECT_NE(error.find("not supported"), std::string::npos) << error;
}
