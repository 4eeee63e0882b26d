// Tests of the zav-movie program: help, refusals and each command's output probed with ffprobe.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/image/zavImageIO.h"
#include "tests/support/zavMovieTestSupport.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavStillFixtures.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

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
        ASSERT_TRUE(platform::writeFileAtomically(d.file("cut.jpg"), jpegCutShort(), nullptr));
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
        cutPicture = shared->file("cut.jpg");
    }
    static TempDir* shared;
    TempDir dir;
    std::string clip, silent, rotated, junk, tone, picture, cutPicture;
};
TempDir* MovieTool::shared = nullptr;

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
        {"compose", "--preset", "best", out, clip},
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
        {"images", "--size", "64x48", "--seconds-per-image", "1", out, picture, cutPicture},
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

// Refusals that name what is wrong: an unknown --settings key, a speed no movie can have,
// an OUT named for another container (zav-movie writes MPEG-4 movies).
TEST_F(MovieTool, RefusalsSayWhy) {
    const std::string keys = "AVVideoCodecKey, AVVideoWidthKey, AVVideoHeightKey, AVVideoCompressionPropertiesKey "
                             "(AVVideoAverageBitRateKey, AVVideoMaxKeyFrameIntervalKey, AVVideoProfileLevelKey)";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"recompress", "--settings", "{\"width\": 320}", clip, dir.file("out.mp4")},
         "--settings: unknown key \"width\" (the keys are " + keys + ")"},
        {{"recompress", "--settings", "{\"AVVideoCompressionPropertiesKey\": {\"bitrate\": 1}}", clip,
          dir.file("out.mp4")},
         "--settings: unknown key \"AVVideoCompressionPropertiesKey.bitrate\" (the keys are " + keys + ")"},
        {{"speed", "--scale", "1e-9", clip, dir.file("out.mp4")},
         "--scale 1e-9 would make each frame of " + clip +
             " last 3.33333e-11 s: the scale must make a frame last from 0.001 s to 60 s (0.03 to 1800 for this "
             "movie)"},
        {{"compress", clip, dir.file("out.mkv")},
         dir.file("out.mkv") + " names a Matroska file, but zav-movie writes MPEG-4 movies: give OUT a name ending "
                               ".mp4, .m4v or .mov"},
        {{"filter", "-r", "@adjust exposure 0", clip, dir.file("out.webm")},
         dir.file("out.webm") + " names a WebM file, but zav-movie writes MPEG-4 movies: give OUT a name ending .mp4, "
                                ".m4v or .mov"},
        {{"compose", dir.file("OUT.TS"), clip},
         dir.file("OUT.TS") + " names a MPEG-TS file, but zav-movie writes MPEG-4 movies: give OUT a name ending "
                              ".mp4, .m4v or .mov"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zav-movie: " + reason + "\n");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A preset that keeps the picture's size, speed, and compose re-encoding clips into the
// first one's frame, write an odd size as the encoder takes it, rounded down to even
// sides, and say so as filter does. A preset that scales the picture down keeps its shape:
// 676x380 fits inside 480x360 as 480x270 (269.8 rounded to even).
TEST_F(MovieTool, PresetsNameTheSizeTheyRound) {
    const std::string odd = dir.file("odd.mp4"), out = dir.file("out.mp4");
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=gray:r=10:d=0.3 -vf scale=65:49 -c:v libx264 -pix_fmt yuv444p", odd));
    const std::string pictureSize = "the picture's size", firstClip = "the first clip's picture";
    for (const auto& [args, what] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"speed", "--scale", "2", odd, out}, pictureSize},
             {{"compress", "--preset", "highest", odd, out}, pictureSize},
             {{"compose", out, odd, silent}, firstClip}}) {
        SCOPED_TRACE(args[0]);
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("zav-movie: note: " + what + " 65x49 is written as 64x48 (the encoder takes even "
                               "sides up to 8192)\n"),
                  std::string::npos)
            << run.err;
        const auto video = streamsOfType(probe(out), "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].value("width", 0), 64);
        EXPECT_EQ(video[0].value("height", 0), 48);
    }
    const std::string wide = dir.file("wide.mp4");
    ASSERT_TRUE(ffmpeg("-f lavfi -i color=c=gray:s=676x380:r=10:d=0.1 -c:v libx264 -preset ultrafast", wide));
    const ToolRun run = runMovieTool({"compress", "--preset", "medium", wide, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto video = streamsOfType(probe(out), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("width", 0), 480);
    EXPECT_EQ(video[0].value("height", 0), 270);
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

// Clips that differ (1280x720 H.264 with sound, then 480x360 baseline at another
// rate without sound, then a portrait phone clip) are re-encoded into the first
// clip's frame: every frame decodes, each clip shows upright and whole (black
// around another shape) and the sound follows the first clip. Asked to copy them,
// compose refuses; a preset re-encodes alike clips too.
TEST_F(MovieTool, ComposeOfUnlikeClips) {
    const std::string wide = dir.file("wide.mp4"), small = dir.file("small.mp4"), phone = dir.file("phone.mp4");
    ASSERT_TRUE(makeQuadrantClip(wide, 1.0, true, 1280, 720));
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"color=c=red:s=480x360:r=25:d=1\" -c:v libx264 -profile:v baseline "
                       "-pix_fmt yuv420p",
                       small));
    ASSERT_TRUE(makePhoneClip(phone, 320, 240, 1.0, 90));
    const std::string out = dir.file("unlike.mp4");
    ToolRun run = runMovieTool({"compose", "--keep-sound", out, wide, small, phone}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto info = probe(out);
    EXPECT_TRUE(rotationIs(info, 0));
    EXPECT_EQ(shownSize(info), (std::array<int, 2>{1280, 720}));
    const auto times = videoFrameTimes(out);
    ASSERT_EQ(times.size(), 30u + 25u + 30u);
    EXPECT_NEAR(times[30], 1.0, 0.002);
    EXPECT_NEAR(times[55], 2.0, 0.002);
    // The 4:3 clip in the 16:9 frame: red in the middle, black at the sides.
    auto rgb = shownFrameRGB(out, 40, 64, 36);
    ASSERT_FALSE(rgb.empty());
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 32, 18), {255, 0, 0}, 40));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 2, 18), {0, 0, 0}, 24));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 61, 18), {0, 0, 0}, 24));
    // The portrait clip upright in the middle (54 of 128 columns from column 37):
    // its shown picture (red bottom left, green top right), black at the sides.
    const auto shownPhone = shownFrameRGB(phone, 0, 24, 32);
    rgb = shownFrameRGB(out, 60, 128, 72);
    ASSERT_FALSE(shownPhone.empty());
    ASSERT_FALSE(rgb.empty());
    for (const auto& [x, y] : {std::pair{6, 8}, std::pair{18, 8}, std::pair{6, 24}, std::pair{18, 24}})
        EXPECT_TRUE(colourNear(pixelAt(rgb, 128, 37 + x * 54 / 24, y * 72 / 32), pixelAt(shownPhone, 24, x, y), 48))
            << x << ", " << y;
    EXPECT_TRUE(colourNear(pixelAt(rgb, 128, 4, 36), {0, 0, 0}, 24));
    const auto audio = streamsOfType(info, "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(dominantFrequency(samplesBetween(audioChannel(out, 0), 0.0, 1.0)), 440, 10);

    const std::string copied = dir.file("copied.mp4");
    run = runMovieTool({"compose", "--preset", "passthrough", copied, wide, small}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot be copied"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(copied));

    const std::string low = dir.file("low.mp4");
    run = runMovieTool({"compose", "--preset", "low", low, wide, wide}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const auto video = streamsOfType(probe(low), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 192);
    EXPECT_EQ(videoFrameTimes(low).size(), 60u);
}

// Whether frame n of a movie, as shown, has the colours of the source's frame m,
// within the tolerance, wherever the source is flat (black, grey, white and red
// areas, away from their edges): the same shape, the same orientation, the same
// levels.
::testing::AssertionResult sameShownColours(const std::string& source, int m, const std::string& movie, int n,
                                            int tolerance) {
    const auto sourceSize = shownSize(probe(source)), movieSize = shownSize(probe(movie));
    const double sourceShape = double(sourceSize[0]) / sourceSize[1], movieShape = double(movieSize[0]) / movieSize[1];
    if (std::fabs(sourceShape - movieShape) > 0.02 * sourceShape)
        return ::testing::AssertionFailure() << "shown as " << movieSize[0] << "x" << movieSize[1] << ", the source as "
                                             << sourceSize[0] << "x" << sourceSize[1];
    constexpr int w = 27, h = 48;
    const auto a = shownFrameRGB(source, m, w, h), b = shownFrameRGB(movie, n, w, h);
    if (a.empty() || b.empty()) return ::testing::AssertionFailure() << "a frame did not decode";
    int flat = 0;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) uniform = uniform && colourNear(pixelAt(a, w, x + dx, y + dy), pixelAt(a, w, x, y), 2);
            if (!uniform) continue;
            ++flat;
            auto near = colourNear(pixelAt(b, w, x, y), pixelAt(a, w, x, y), tolerance);
            if (!near) return near << " at (" << x << ", " << y << ") of the shown frame";
        }
    if (flat < w * h / 2) return ::testing::AssertionFailure() << "only " << flat << " flat points to compare";
    return ::testing::AssertionSuccess();
}

// A phone's portrait clip (BT.709 limited range, shown upright by its display matrix,
// stereo with a tone a side) keeps its orientation and its levels (each area's black,
// grey, white or red where it was, within a few levels of ffmpeg's decode of the
// source) and its channels through filter, compress, speed, reverse, recompress and
// compose (speed doubles the tones' pitch with the speed; the joined clips' tones are
// measured away from the join). One command a case, each in a process of its own.
struct PhoneCase {
    const char* command;
    std::vector<std::string> options;
    double pitch;
};
void PrintTo(const PhoneCase& c, std::ostream* out) { *out << c.command; }

class PhoneClip : public MovieTool, public ::testing::WithParamInterface<PhoneCase> {};

TEST_P(PhoneClip, KeepsOrientationLevelsAndChannels) {
    const PhoneCase& c = GetParam();
    const std::string plain = dir.file("phone-plain.mp4"), phone = dir.file("phone.mp4");
    // A small 16:9 picture (a phone's shape at a fifth of full HD) keeps the run cheap.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"color=c=black:s=384x216:r=30:d=1,drawbox=x=128:y=0:w=128:h=216:"
                       "color=0x808080:t=fill,drawbox=x=256:y=0:w=128:h=216:color=white:t=fill,"
                       "drawbox=x=0:y=0:w=96:h=54:color=red:t=fill\" "
                       "-f lavfi -i \"aevalsrc=sin(2*PI*440*t)/2|sin(2*PI*1000*t)/2:s=48000:d=1:c=stereo\" "
                       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 "
                       "-color_trc bt709 -color_range tv -c:a aac",
                       plain));
    ASSERT_TRUE(ffmpeg("-i " + quote(plain) + " -map 0 -c copy -metadata:s:v:0 rotate=-90", phone));
    ASSERT_TRUE(rotationIs(probe(phone), -90));
    const std::string command = c.command;
    const std::string out = dir.file("phone-" + command + ".mp4");
    std::vector<std::string> args = {command};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (command == "compose")
        args.insert(args.end(), {out, phone, phone});
    else
        args.insert(args.end(), {phone, out});
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameShownColours(phone, 0, out, 0, 5));
    const auto audio = streamsOfType(probe(out), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["channels"], 2);
    EXPECT_EQ(audio[0]["sample_rate"], "48000");
    const auto left = audioChannel(out, 0), right = audioChannel(out, 1);
    const std::vector<std::pair<double, double>> windows =
        command == "compose" ? std::vector<std::pair<double, double>>{{0.1, 0.9}, {1.1, 1.9}}
                             : std::vector<std::pair<double, double>>{{0.0, 2.0}};
    for (const auto& [from, to] : windows) {
        EXPECT_NEAR(dominantFrequency(samplesBetween(left, from, to)), 440 * c.pitch, 10 * c.pitch) << from;
        EXPECT_NEAR(dominantFrequency(samplesBetween(right, from, to)), 1000 * c.pitch, 10 * c.pitch) << from;
    }
}

INSTANTIATE_TEST_SUITE_P(MovieTool, PhoneClip,
                         ::testing::Values(PhoneCase{"filter", {"-r", "@adjust exposure 0"}, 1.0},
                                           PhoneCase{"compress", {"--preset", "medium"}, 1.0},
                                           PhoneCase{"speed", {"--scale", "0.5"}, 2.0},
                                           PhoneCase{"reverse", {}, 1.0}, PhoneCase{"recompress", {}, 1.0},
                                           PhoneCase{"compose", {"--keep-sound"}, 1.0}),
                         [](const ::testing::TestParamInfo<PhoneCase>& info) {
                             return std::string(info.param.command);
                         });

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

// A copy of the movie whose video track cannot be read: its sample timing table (the
// first "stts" box, the video's) says it has no samples.
bool writeWithoutVideoTiming(const std::string& from, const std::string& to) {
    std::string bytes = readAll(from);
    const size_t at = bytes.find("stts");
    if (at == std::string::npos || at + 12 > bytes.size()) return false;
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
        ASSERT_TRUE(ffmpeg(std::string("-f rawvideo -pix_fmt rgb24 -s ") + c.size +
                               " -r 10 -i /dev/zero -frames:v 10 -c:v libx264 -pix_fmt yuv444p",
                           in));
        std::vector<std::vector<std::string>> runs = {{"reverse", in}, {"recompress", in}};
        if (c.filter) runs.push_back({"filter", "-r", "@adjust brightness 0.1", in});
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
            EXPECT_EQ(videoFrameTimes(out).size(), 10u);
            fs::remove(out);
        }
    }
}

}  // namespace

// Where the kernel gives transparent huge pages only on request, zav-movie runs with glibc's
// malloc asking for them (it starts itself once more with the setting): seen in the
// environment of the running tool while it filters a clip.
TEST_F(MovieTool, RunsWithHugePagesForMalloc) {
    if (zavtest::kUnderSanitizer) GTEST_SKIP() << "under a sanitizer malloc is the sanitizer's: the tools do not restart";
    std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string mode;
    if (!std::getline(modeFile, mode) || mode.find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "transparent huge pages are not in madvise mode here: " << mode;
    const std::string clip = dir.file("huge-in.mp4"), out = dir.file("huge-out.mp4");
    ASSERT_TRUE(makeQuadrantClip(clip, 1.0, false, 64, 48));
    const std::string tool = std::string(ZAV_BIN_DIR) + "/zav-movie";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("GLIBC_TUNABLES");
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 2);
        execl(tool.c_str(), "zav-movie", "filter", "-r", "@adjust exposure 0", clip.c_str(), out.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Looked at until it is seen or the tool has ended (a zombie shows no environment).
    const std::string environ = "/proc/" + std::to_string(pid) + "/environ";
    const std::string setting = std::string("GLIBC_TUNABLES=glibc.malloc.hugetlb=1") + '\0';
    bool huge = false;
    int status = 0;
    pid_t ended = 0;
    zavtest::waitFor([&] {
        std::ifstream in(environ, std::ios::binary);
        const std::string vars((std::istreambuf_iterator<char>(in)), {});
        huge = vars.find(setting) != std::string::npos;
        ended = waitpid(pid, &status, WNOHANG);
        return huge || ended != 0;
    });
    if (ended == 0) {
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_TRUE(huge);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(out));
}
