// Tests of the zav-movie program: help, refusals and each command's output probed with ffprobe.

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "zavImageIO.h"
#include "zavMovieTestSupport.h"
#include "zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// The fixtures are made once for all the tests.
class MovieTool : public ::testing::Test {
protected:
    // Runs once for the suite, so every test reads the same inputs from one shared TempDir and
    // writes only into its own dir.
    static void SetUpTestSuite() {
        shared = new TempDir();
        const TempDir& d = *shared;
        ASSERT_TRUE(makeQuadrantClip(d.file("clip.mp4"), 2.0));
        ASSERT_TRUE(makeQuadrantClip(d.file("silent.mp4"), 1.0, false, 160, 120));
        // A stream copy that only adds rotate=90 metadata, so the rotation lives in the container,
        // not in the pixels; Compress checks that it survives a copy.
        ASSERT_TRUE(ffmpeg("-i " + quote(d.file("silent.mp4")) + " -c copy -metadata:s:v:0 rotate=90",
                           d.file("rotated.mp4")));
        // 8192 random bytes under an .mp4 name serve as an input that cannot be opened as a movie.
        runCommand("head -c 8192 /dev/urandom > " + quote(d.file("junk.mp4")));
        ASSERT_TRUE(makeTone(d.file("tone.m4a"), 3));
        platform::RGBAImage image;
        image.width = 16;
        // A 16x8 solid red PNG, later scaled to 64x48 by the images command, whose centre pixel
        // Images checks.
        image.height = 8;
        image.pixels = solidImage(16, 8, 255, 0, 0);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(image, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(d.file("pic.png"), png, nullptr));
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    // Paths are set again for each test from the shared directory, while dir is a fresh TempDir
    // per test.
    void SetUp() override {
        ASSERT_TRUE(shared);
        clip = shared->file("clip.mp4");
        silent = shared->file("silent.mp4");
        rotated = shared->file("rotated.mp4");
        junk = shared->file("junk.mp4");
        tone = shared->file("tone.m4a");
        picture = shared->file("pic.png");
    }
    static TempDir* shared;
    TempDir dir;
    std::string clip, silent, rotated, junk, tone, picture;
};
TempDir* MovieTool::shared = nullptr;

TEST_F(MovieTool, HelpGoesToStdout) {
    const ToolRun run = runMovieTool({"--help"}, dir.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("zav-movie compress"), std::string::npos);
    EXPECT_NE(run.out.find("zav-movie recompress"), std::string::npos);
    EXPECT_TRUE(run.err.empty());
}

// Every refusal: exit 1, one line on stderr, no output file, inputs untouched.
TEST_F(MovieTool, Refusals) {
    const std::string out = dir.file("out.mp4");
    // The clip's bytes are kept so the end can check that no refusal, not even {"compress", clip,
    // clip}, wrote over an input.
    const std::string clipBefore = readAll(clip);
    // The cases cover missing arguments, unknown commands and options, bad option values, output
    // equal to input, unreadable or missing inputs and a missing output directory.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"nosuchcommand"},
        {"compress", clip},
        {"compress", "--preset", "best", clip, out},
        {"compress", "--metadata", "not json", clip, out},
        {"compress", "--metadata", "{\"title\": 3}", clip, out},
        {"compress", dir.file("missing.mp4"), out},
        {"compress", clip, clip},
        {"compress", "--bogus", clip, out},
        {"compress", "--preset", "low", junk, out},
        {"compress", clip, dir.file("no/such/dir/out.mp4")},
        {"compose", out},
        {"compose", out, clip, dir.file("missing.mp4")},
        {"compose", clip, clip},
        {"compose", out, junk},
        {"speed", clip, out},
        {"speed", "--scale", "1", clip, out},
        {"speed", "--scale", "0", clip, out},
        {"speed", "--scale", "-2", clip, out},
        {"speed", "--scale", "abc", clip, out},
        {"speed", "--scale", "2", "--preset", "passthrough", clip, out},
        {"images", "--size", "64x48", "--seconds-per-image", "1", out},
        {"images", "--size", "64", "--seconds-per-image", "1", out, picture},
        {"images", "--size", "64x48", "--seconds-per-image", "0", out, picture},
        {"images", "--size", "64x48", out, picture},
        {"images", "--size", "64x48", "--seconds-per-image", "1", out, junk},
        {"images", "--size", "64x48", "--seconds-per-image", "1", "--audio", dir.file("missing.m4a"), out, picture},
        {"reverse", junk, out},
        {"reverse", clip, clip},
        {"recompress", "--settings", "[]", clip, out},
        {"recompress", "--settings", "{\"AVVideoCodecKey\": \"jpeg\"}", clip, out},
        {"recompress", "--settings", "{\"AVVideoWidthKey\": -4}", clip, out},
        {"recompress", junk, out},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1) << joined << run.err;
        // Progress lines (rewritten in place with a carriage return) aside, one line: the reason.
        std::vector<std::string> lines;
        std::stringstream stream(run.err);
        // Empty lines and lines starting with a carriage return are dropped, leaving just the
        // reason.
        for (std::string line; std::getline(stream, line);)
            if (!line.empty() && line[0] != '\r') lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << joined << run.err;
        // rfind with position 0 matches only at the start, so this checks the "zav-movie: "
        // prefix.
        EXPECT_EQ(lines[0].rfind("zav-movie: ", 0), 0u) << joined << run.err;
        EXPECT_FALSE(fs::exists(out)) << joined;
    }
    EXPECT_EQ(readAll(clip), clipBefore);
}

TEST_F(MovieTool, Compress) {
    const std::string out = dir.file("small.mp4");
    const ToolRun run = runMovieTool({"compress", "--preset", "low", "--metadata", "{\"title\": \"t1\"}", clip, out},
                                 dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto info = probe(out);
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 192);
    EXPECT_EQ(info["format"]["tags"].value("title", ""), "t1");
    // The movie's index box must come before the media data in the file.
    EXPECT_TRUE(moovBeforeMdat(out));
    // The rotated remux keeps its display matrix through a copy.
    const std::string copy = dir.file("rotated-copy.mp4");
    ASSERT_EQ(runMovieTool({"compress", rotated, copy}, dir.path()).status, 0);
    // The absolute value accepts a rotation reported as either +90 or -90.
    EXPECT_NEAR(std::abs(displayRotation(probe(copy))), 90, 0.01);
}

TEST_F(MovieTool, ComposeSpeedReverseRecompress) {
    const std::string composed = dir.file("composed.mp4");
    // Two 2 s clips joined with their sound give about 4 s.
    ToolRun run = runMovieTool({"compose", "--keep-sound", composed, clip, clip}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(formatDuration(probe(composed)), 4.0, 0.15);

    const std::string withTone = dir.file("with-tone.mp4");
    run = runMovieTool({"compose", "--audio", tone, withTone, silent}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(streamsOfType(probe(withTone), "audio").size(), 1u);

    const std::string fast = dir.file("fast.mp4");
    // Scale 0.5 turns the 2 s clip into 1 s; the sound must survive and peak at 880 Hz within 20
    // Hz.
    run = runMovieTool({"speed", "--scale", "0.5", "--preset", "medium", clip, fast}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(formatDuration(probe(fast)), 1.0, 0.1);
    EXPECT_NEAR(dominantFrequency(audioMono(fast)), 880, 20);

    const std::string reversed = dir.file("reversed.mp4");
    run = runMovieTool({"reverse", silent, reversed}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    // Reversing keeps every one of the 30 frames expected.
    EXPECT_EQ(videoFrameTimes(reversed).size(), 30u);

    const std::string recompressed = dir.file("recompressed.mp4");
    run = runMovieTool({"recompress", "--settings",
                        "{\"AVVideoCodecKey\": \"avc1\", \"AVVideoWidthKey\": 80, \"AVVideoHeightKey\": 60}", clip,
                        recompressed},
                       dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto video = streamsOfType(probe(recompressed), "video");
    ASSERT_EQ(video.size(), 1u);
    // The width comes from AVVideoWidthKey in the settings JSON.
    EXPECT_EQ(video[0]["width"], 80);
}

TEST_F(MovieTool, Images) {
    const std::string out = dir.file("pictures.mp4");
    const ToolRun run = runMovieTool(
        {"images", "--size", "64x48", "--seconds-per-image", "0.5", "--audio", tone, out, picture, picture, picture},
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto info = probe(out);
    const auto audio = streamsOfType(info, "audio");
    ASSERT_EQ(audio.size(), 1u);
    // Three images of 0.5 s make 1.5 s, and the sound must match that length.
    EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), 1.5, 0.05);  // three images of 0.5 s
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    // One frame per image, each held for 0.5 s, so the second frame starts at 0.5 s.
    EXPECT_EQ(video[0].value("nb_frames", ""), "3");
    const auto times = videoFrameTimes(out);
    ASSERT_GE(times.size(), 2u);
    EXPECT_NEAR(times[1], 0.5, 0.01);
    const auto rgb = frameRGB(out, 0, 64, 48);
    ASSERT_FALSE(rgb.empty());
    // (32, 24) is the centre of the 64x48 output; each channel may differ from pure red by up to
    // 16.
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 32, 24), {255, 0, 0}, 16));
}

// A copy of the movie whose video track cannot be read: its sample timing table (the
// first "stts" box, the video's) says it has no samples.
bool writeWithoutVideoTiming(const std::string& from, const std::string& to) {
    std::string bytes = readAll(from);
    const size_t at = bytes.find("stts");
    if (at == std::string::npos || at + 12 > bytes.size()) return false;
    // After the 4-byte "stts" type come a version byte and 3 flag bytes, so bytes at+8 to at+11
    // hold the entry count; the bounds check above keeps them inside the file.
    for (size_t k = at + 8; k < at + 12; ++k) bytes[k] = 0;  // entry count 0
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

// A track of the input that cannot be read is an error naming it, never a track left
// out: compress (a copy or a re-encoding) and speed fail, and what was at OUT stays.
TEST_F(MovieTool, ATrackThatCannotBeReadIsAnErrorNeverLeftOut) {
    const std::string broken = dir.file("broken-video.mp4");
    ASSERT_TRUE(writeWithoutVideoTiming(clip, broken));
    const std::string out = dir.file("out.mp4");
    { std::ofstream(out) << "before"; }
    for (const auto& args : std::vector<std::vector<std::string>>{{"compress", broken, out},
                                                                   {"compress", "--preset", "low", broken, out},
                                                                   {"speed", "--scale", "2", broken, out}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1) << run.err;
        // The error must name the track and the broken file, not merely fail.
        EXPECT_NE(run.err.find("the video track 1 of " + broken), std::string::npos) << run.err;
        EXPECT_EQ(readAll(out), "before");
    }
}

// Pictures the encoder cannot take as they are (odd sides, a 1-pixel side, wider than
// 8192) are taken at the nearest size it can: even, 2 to 8192, the shape kept.
TEST_F(MovieTool, OddTinyAndOversizedPicturesAreTaken) {
    struct Case {
        const char* size;
        int width, height;
        bool filter;  // a picture too small for the GL road (a 1-pixel side) is not filtered
    } cases[] = {{"1x1", 2, 2, false}, {"3x5", 2, 4, true}, {"8193x16", 8192, 14, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string in = dir.file(std::string("odd-") + c.size + ".mp4");
        // Ten black frames read from /dev/zero at 10 fps, encoded as yuv444p, which has no chroma
        // subsampling and so takes odd sides.
        ASSERT_TRUE(ffmpeg(std::string("-f rawvideo -pix_fmt rgb24 -s ") + c.size +
                               " -r 10 -i /dev/zero -frames:v 10 -c:v libx264 -pix_fmt yuv444p",
                           in));
        std::vector<std::vector<std::string>> runs = {{"reverse", in}, {"recompress", in}};
        if (c.filter) runs.push_back({"filter", "-r", "@adjust brightness 0.1", in});
        // args is taken by value so pushing the output path leaves runs unchanged.
        for (auto args : runs) {
            SCOPED_TRACE(args[0]);
            const std::string out = dir.file("odd-out.mp4");
            args.push_back(out);
            const ToolRun run = runMovieTool(args, dir.path());
            ASSERT_EQ(run.status, 0) << run.err;
            const auto video = streamsOfType(probe(out), "video");
            ASSERT_EQ(video.size(), 1u);
            EXPECT_EQ(video[0]["width"], c.width);
            EXPECT_EQ(video[0]["height"], c.height);
            // All 10 source frames must survive the resize.
            EXPECT_EQ(videoFrameTimes(out).size(), 10u);
            // Removing the output lets the next run start without a file already at OUT.
            fs::remove(out);
        }
    }
}

}  // namespace
