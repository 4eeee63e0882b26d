// zav-anim run as a process: the frames, delays and loop count of a filtered GIF.

#include <signal.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/files/zavFileOps.h"
#include "platform/image/zavGifIO.h"
#include "platform/image/zavImageIO.h"
#include "ios/interfaces/core/zavImageEffectFilter.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

int runAnim(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
    const ProcessResult r = runTool("zav-anim", args);
    if (out) *out = r.out;
    if (err) *err = r.err;
    return r.status;
}

platform::RGBAImage frameOf(int seed) {
    platform::RGBAImage img;
    img.width = 10;
    img.height = 6;
    img.pixels = makeImage(10, 6, [&](int x, int y) {
        if (seed == 2 && x < 3) return std::array<int, 4>{0, 0, 0, 0};
        return std::array<int, 4>{x * 25, y * 40, seed * 90, 255};
    });
    return img;
}

// A GIF of solid frames, each of a colour of its own, 0.04 s each, looping.
platform::GifAnimation solidFramesGif(int width, int height, int frames) {
    platform::GifAnimation gif;
    gif.width = width;
    gif.height = height;
    gif.loopCount = 0;
    for (int i = 0; i < frames; ++i) {
        platform::RGBAImage frame;
        frame.width = width;
        frame.height = height;
        frame.pixels = solidImage(width, height, uint8_t(i * 3), uint8_t(255 - i * 3), 90);
        gif.frames.push_back(std::move(frame));
        gif.delays.push_back(0.04);
    }
    return gif;
}

class AnimTool : public ::testing::Test {
protected:
    void SetUp() override {
        source.width = 10;
        source.height = 6;
        source.loopCount = 2;
        source.frames = {frameOf(0), frameOf(1), frameOf(2)};
        source.delays = {0.1, 0.25, 0.0};
        input = dir + "/in.gif";
        ASSERT_TRUE(platform::writeGIFFile(input, source, nullptr));
    }
    TempDir tmp{"zav-anim-test"};
    std::string dir = tmp.path(), input;
    platform::GifAnimation source;
};

}  // namespace

TEST_F(AnimTool, FiltersEveryFrameKeepingDelaysAndLoopCount) {
    const std::string out = dir + "/out.gif";
    fs::create_directories(dir + "/frames");
    std::string err;
    const char* rule = "@adjust brightness 0.3";
    ASSERT_EQ(runAnim({"-r", rule, "--frames", dir + "/frames", input, out}, nullptr, &err), 0) << err;
    platform::GifAnimation back;
    std::string error;
    ASSERT_TRUE(platform::decodeGIFFile(out, back, &error)) << error;
    EXPECT_EQ(back.loopCount, 2);
    EXPECT_EQ(back.delays, source.delays);
    ASSERT_EQ(back.frames.size(), 3u);

    std::ifstream delays(dir + "/frames/delays.json");
    const auto json = nlohmann::json::parse(delays);
    ASSERT_EQ(json["frames"].size(), 3u);
    EXPECT_EQ(json["frames"][1]["file"], "0001.png");
    EXPECT_NEAR(json["frames"][1]["delay"].get<double>(), 0.25, 1e-6);

    ZAV::ZAVSharedGLContext::useGlobalGLContext();
    for (size_t i = 0; i < 3; ++i) {
        auto image = platform::PlatformImage::create(
            platform::Raster::create(10, 6, source.frames[i].pixels));
        auto expected = ZAV::zavFilterUIImageWithEffectString(image, rule, 1.0f);
        ASSERT_TRUE(expected);
        const Pixels want = expected->uprightRaster()->unpremultiplied();
        EXPECT_TRUE(imagesNear(back.frames[i].pixels, want, 10, 6, 1)) << "frame " << i;
        char name[16];
        std::snprintf(name, sizeof(name), "/%04zu.png", i);
        platform::RGBAImage png;
        ASSERT_TRUE(platform::decodeImageFile(dir + "/frames" + name, png, &error)) << error;
        EXPECT_TRUE(imagesNear(png.pixels, want, 10, 6, 1)) << "png " << i;
    }
    // Transparency is kept.
    EXPECT_EQ(back.frames[2].pixels[3], 0);
}

// Decompression bombs are refused at once with the reason, in one line, and nothing is
// written: a screen too large, and more frames than an animation may have (the count
// stops just past the limit, so the process stays small).
TEST_F(AnimTool, GifsPastTheLimitsAreRefusedWithTheReason) {
    struct Case {
        int width, height, frames;
        const char* reason;
    } cases[] = {
        {16384, 16384, 1,
         "GIF size 16384x16384 takes 1073741824 bytes a frame decoded, over the 67108864 bytes a GIF's screen may take"},
        {8192, 8192, 1,
         "GIF size 8192x8192 takes 268435456 bytes a frame decoded, over the 67108864 bytes a GIF's screen may take"},
        // Just over the screen limit: the numbers show by how much.
        {4097, 4096, 1,
         "GIF size 4097x4096 takes 67125248 bytes a frame decoded, over the 67108864 bytes a GIF's screen may take"},
        {1, 1, 10001, "GIF of 1x1 has more than 10000 frames, the most an animation may have here"},
        {8, 8, 20000, "GIF of 8x8 has more than 10000 frames, the most an animation may have here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        const std::string bomb = dir + "/bomb.gif", out = dir + "/out.gif";
        ASSERT_TRUE(platform::writeFileAtomically(bomb, gifOfOnePixelFrames(c.width, c.height, c.frames), nullptr));
        const ProcessResult r = runTool("zav-anim", {"-r", "@adjust brightness 0.3", "--frames", dir, bomb, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "zav-anim: cannot read " + bomb + ": " + c.reason + "\n");
        EXPECT_FALSE(fs::exists(out));
        if (kPeakMemoryIsMeaningful) {
            EXPECT_GT(r.peakRssKB, 0);
            EXPECT_LT(r.peakRssKB, 64 * 1024);
        }
    }
}

// The animation is streamed: what zav-anim takes does not grow with the number of
// frames. 20 and 80 frames of 320 x 240 (300 KB each decoded; the GIFs are a few KB):
// the longer run takes no more memory than the shorter one give or take a few frames.
TEST_F(AnimTool, MemoryDoesNotGrowWithTheFrameCount) {
    auto gifOf = [&](int frames) {
        const std::string path = dir + "/long" + std::to_string(frames) + ".gif";
        EXPECT_TRUE(platform::writeGIFFile(path, solidFramesGif(320, 240, frames), nullptr));
        return path;
    };
    long peak[2] = {0, 0};
    const int counts[2] = {20, 80};
    for (int k = 0; k < 2; ++k) {
        const std::string in = gifOf(counts[k]), out = dir + "/out.gif";
        EXPECT_LT(fs::file_size(in), size_t(64) << 10);
        const ProcessResult r = runTool("zav-anim", {"-r", "@adjust brightness 0.1", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        platform::GifAnimation back;
        std::string error;
        ASSERT_TRUE(platform::decodeGIFFile(out, back, &error)) << error;
        EXPECT_EQ(back.frames.size(), size_t(counts[k]));
        peak[k] = r.peakRssKB;
    }
    RecordProperty("peakKB20", int(peak[0]));
    RecordProperty("peakKB80", int(peak[1]));
    // Holding the 60 frames more would take 18 MB.
    if (kPeakMemoryIsMeaningful) {
        EXPECT_LT(peak[1] - peak[0], 6 * 1024) << peak[0] << " KB for 20 frames, " << peak[1] << " KB for 80";
    }
}

TEST_F(AnimTool, HelpAndRefusals) {
    std::string out, err;
    EXPECT_EQ(runAnim({"--help"}, &out), 0);
    EXPECT_NE(out.find("usage: zav-anim"), std::string::npos);
    const std::string target = dir + "/out.gif";
    EXPECT_EQ(runAnim({"-r", "@adjust brightness 0.1", dir + "/missing.gif", target}, nullptr, &err), 1);
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::readFile(input, bytes, nullptr));
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/cut.gif", bytes, nullptr));
    EXPECT_EQ(runAnim({"-r", "@adjust brightness 0.1", dir + "/cut.gif", target}, nullptr, &err), 1);
    EXPECT_EQ(runAnim({"-r", "@nothing here", input, target}, nullptr, &err), 1);
    EXPECT_NE(err.find("the rule builds no filter"), std::string::npos) << err;
    EXPECT_EQ(runAnim({"-r", "@adjust brightness 0.1", input, dir + "/out.png"}, nullptr, &err), 1);
    EXPECT_EQ(runAnim({input, target}, nullptr, &err), 1);
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(AnimTool, APictureThatPlaysOnceStaysSo) {
    source.loopCount = platform::kGifNoLoopCount;
    ASSERT_TRUE(platform::writeGIFFile(input, source, nullptr));
    const std::string out = dir + "/once.gif";
    std::string err;
    ASSERT_EQ(runAnim({"-r", "@adjust contrast 1.2", "-i", "0.5", input, out}, nullptr, &err), 0) << err;
    platform::GifAnimation back;
    std::string error;
    ASSERT_TRUE(platform::decodeGIFFile(out, back, &error)) << error;
    EXPECT_EQ(back.loopCount, platform::kGifNoLoopCount);
    EXPECT_EQ(back.delays, source.delays);
    EXPECT_EQ(back.frames.size(), 3u);
}

TEST_F(AnimTool, FramesDirectoryIsMadeAndAFailedRunRemovesIt) {
    // A missing directory, parents included, is made.
    const std::string frames = dir + "/new/frames";
    std::string err;
    ASSERT_EQ(runAnim({"-r", "@adjust brightness 0.1", "--frames", frames, input, dir + "/out.gif"}, nullptr, &err), 0)
        << err;
    for (const char* name : {"0000.png", "0001.png", "0002.png", "delays.json"})
        EXPECT_TRUE(fs::is_regular_file(frames + "/" + name)) << name;

    // A run that fails leaves no directory it made behind, and no GIF.
    const std::string other = dir + "/made/frames";
    EXPECT_EQ(runAnim({"-r", "@nothing here", "--frames", other, input, dir + "/bad.gif"}, nullptr, &err), 1);
    EXPECT_NE(err.find("the rule builds no filter"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/made"));
    EXPECT_FALSE(fs::exists(dir + "/bad.gif"));
    // One that was there stays, with what it held.
    std::ofstream(frames + "/keep.txt") << "mine";
    EXPECT_EQ(runAnim({"-r", "@nothing here", "--frames", frames, input, dir + "/bad.gif"}, nullptr, &err), 1);
    EXPECT_TRUE(fs::is_regular_file(frames + "/keep.txt"));

    // A file where the directory should be is refused.
    std::ofstream(dir + "/file") << "x";
    EXPECT_EQ(runAnim({"-r", "@adjust brightness 0.1", "--frames", dir + "/file", input, dir + "/out2.gif"}, nullptr,
                      &err),
              1);
    EXPECT_NE(err.find("--frames: not a directory"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/out2.gif"));
}

// SIGTERM or SIGINT once frames are being written: the run ends by the signal and takes what
// it made with it, as a failed run does (the frames directory, its frames and the parent made
// for it), and writes no GIF.
TEST_F(AnimTool, AnInterruptedRunRemovesTheFramesDirectoryItMade) {
    // Enough frames that the run is still at work, seconds of it, when its first frame
    // appears: the signal goes then, so the rest are never made.
    const std::string in = dir + "/long.gif", frames = dir + "/made/frames", out = dir + "/out.gif";
    ASSERT_TRUE(platform::writeGIFFile(in, solidFramesGif(48, 32, 3000), nullptr));
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ProcessOptions options;
        bool framed = false;
        options.meanwhile = [&](pid_t pid, const std::string&) {
            framed = waitFor([&] { return fs::exists(frames + "/0000.png") || processEnded(pid); }) &&
                     fs::exists(frames + "/0000.png");
            ::kill(pid, sig);
        };
        const ProcessResult r = runTool("zav-anim", {"-r", "@adjust brightness 0.1", "--frames", frames, in, out}, options);
        EXPECT_TRUE(framed) << r.err;
        EXPECT_EQ(r.status, -sig) << r.err;
        EXPECT_FALSE(fs::exists(dir + "/made"));
        EXPECT_FALSE(fs::exists(out));
    }
}
