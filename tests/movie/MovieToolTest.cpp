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

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

ToolRun runMovieTool(const std::vector<std::string>& args, const std::string& dir) {
    std::string command = std::string(ZAV_BIN_DIR) + "/zav-movie";
    for (const auto& a : args) command += " " + quote(a);
    const std::string errPath = dir + "/stderr.txt";
    ToolRun run;
    run.out = runCommand(command + " 2>" + quote(errPath), &run.status);
    std::ifstream in(errPath);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(errPath);
    return run;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixtures are made once for all the tests.
class MovieTool : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new TempDir();
        const TempDir& d = *shared;
        ASSERT_TRUE(makeQuadrantClip(d.file("clip.mp4"), 2.0));
        ASSERT_TRUE(makeQuadrantClip(d.file("silent.mp4"), 1.0, false, 160, 120));
        ASSERT_TRUE(ffmpeg("-i " + quote(d.file("silent.mp4")) + " -c copy -metadata:s:v:0 rotate=90",
                           d.file("rotated.mp4")));
        runCommand("head -c 8192 /dev/urandom > " + quote(d.file("junk.mp4")));
        ASSERT_TRUE(makeTone(d.file("tone.m4a"), 3));
        platform::RGBAImage image;
        image.width = 16;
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
    const std::string clipBefore = readAll(clip);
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
        for (std::string line; std::getline(stream, line);)
            if (!line.empty() && line[0] != '\r') lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u) << joined << run.err;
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
    EXPECT_TRUE(moovBeforeMdat(out));
    // The rotated remux keeps its display matrix through a copy.
    const std::string copy = dir.file("rotated-copy.mp4");
    ASSERT_EQ(runMovieTool({"compress", rotated, copy}, dir.path()).status, 0);
    EXPECT_NEAR(std::abs(displayRotation(probe(copy))), 90, 0.01);
}

TEST_F(MovieTool, ComposeSpeedReverseRecompress) {
    const std::string composed = dir.file("composed.mp4");
    ToolRun run = runMovieTool({"compose", "--keep-sound", composed, clip, clip}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(formatDuration(probe(composed)), 4.0, 0.15);

    const std::string withTone = dir.file("with-tone.mp4");
    run = runMovieTool({"compose", "--audio", tone, withTone, silent}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(streamsOfType(probe(withTone), "audio").size(), 1u);

    const std::string fast = dir.file("fast.mp4");
    run = runMovieTool({"speed", "--scale", "0.5", "--preset", "medium", clip, fast}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NEAR(formatDuration(probe(fast)), 1.0, 0.1);
    EXPECT_NEAR(dominantFrequency(audioMono(fast)), 880, 20);

    const std::string reversed = dir.file("reversed.mp4");
    run = runMovieTool({"reverse", silent, reversed}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(videoFrameTimes(reversed).size(), 30u);

    const std::string recompressed = dir.file("recompressed.mp4");
    run = runMovieTool({"recompress", "--settings",
                        "{\"AVVideoCodecKey\": \"avc1\", \"AVVideoWidthKey\": 80, \"AVVideoHeightKey\": 60}", clip,
                        recompressed},
                       dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto video = streamsOfType(probe(recompressed), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 80);
}

// filter's options: a rate limit counts from the range's start and the video lasts
// as long as its sound; an intensity outside 0 to 1 is refused; without
// --blur-background a turn gives the turned shape (a quarter clockwise takes the
// red top-left quadrant to the top right) and a size of another shape is refused.
TEST_F(MovieTool, FilterOptions) {
    const std::string limited = dir.file("limited.mp4");
    ToolRun run = runMovieTool({"filter", "-r", "@adjust exposure 0", "--fps-limit", "10", "--range", "0.5,1", clip,
                                limited},
                               dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto times = videoFrameTimes(limited);
    ASSERT_EQ(times.size(), 10u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.1 * double(i), 0.002) << i;
    auto info = probe(limited);
    EXPECT_NEAR(std::stod(streamsOfType(info, "video")[0].value("duration", "0")), 1.0, 0.01);
    EXPECT_NEAR(std::stod(streamsOfType(info, "audio")[0].value("duration", "0")), 1.0, 0.03);

    const std::string turned = dir.file("turned.mp4");
    run = runMovieTool({"filter", "-r", "@adjust exposure 0", "--orientation", "1", clip, turned}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    info = probe(turned);
    EXPECT_EQ(shownSize(info), (std::array<int, 2>{240, 320}));
    const auto rgb = shownFrameRGB(turned, 0, 24, 32);
    ASSERT_FALSE(rgb.empty());
    EXPECT_TRUE(colourNear(pixelAt(rgb, 24, 18, 8), {255, 0, 0}, 40));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 24, 6, 8), {0, 0, 255}, 40));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 24, 6, 24), {0, 0, 255}, 40));

    const std::string refused = dir.file("refused.mp4");
    for (const auto& [args, reason] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-i", "2"}, "-i 2 is outside 0 to 1"},
             {{"-i", "-0.5"}, "outside 0 to 1"},
             {{"--size", "320x320"}, "out of shape"},
             {{"--orientation", "1", "--size", "320x240"}, "out of shape"}}) {
        std::vector<std::string> command = {"filter", "-r", "@adjust exposure 0"};
        command.insert(command.end(), args.begin(), args.end());
        command.insert(command.end(), {clip, refused});
        run = runMovieTool(command, dir.path());
        EXPECT_EQ(run.status, 1) << reason;
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(refused));
    }
}

// A movie cut to half its size (its index at the front) is made into what it holds,
// with a warning when the work starts and a word in the result.
TEST_F(MovieTool, InputCutShortIsToldOf) {
    const std::string whole = dir.file("whole.mp4"), half = dir.file("half.mp4");
    ASSERT_TRUE(ffmpeg("-i " + quote(clip) + " -c copy -movflags +faststart", whole));
    const std::string bytes = readAll(whole);
    {
        std::ofstream out(half, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size() / 2));
    }
    for (const std::string command : {"compress", "recompress", "reverse", "filter"}) {
        const std::string out = dir.file("from-half-" + command + ".mp4");
        std::vector<std::string> args = {command};
        if (command == "filter") args.insert(args.end(), {"-r", "@adjust exposure 0"});
        args.insert(args.end(), {half, out});
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << command << run.err;
        EXPECT_NE(run.err.find("warning: " + half + " is cut short"), std::string::npos) << command << run.err;
        EXPECT_NE(run.err.find(half + " ended early"), std::string::npos) << command << run.err;
        const double length = formatDuration(probe(out));
        EXPECT_GT(length, 0.3) << command;
        EXPECT_LT(length, 1.7) << command;
    }
    const ToolRun plain = runMovieTool({"compress", whole, dir.file("from-whole.mp4")}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("cut short"), std::string::npos) << plain.err;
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
    EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), 1.5, 0.05);  // three images of 0.5 s
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("nb_frames", ""), "3");
    const auto times = videoFrameTimes(out);
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.5 * double(i), 0.001) << i;
    EXPECT_NEAR(std::stod(video[0].value("duration", "0")), 1.5, 0.001);
    const auto rgb = frameRGB(out, 0, 64, 48);
    ASSERT_FALSE(rgb.empty());
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 32, 24), {255, 0, 0}, 16));
}

}  // namespace
