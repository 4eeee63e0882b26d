// zav-movie on sources from broadcast recorders, camcorders and phones (a one-frame
// flash and a beep at the same instant): a range of an MPEG-TS movie is frame-exact
// whatever its key frames, a copy keeps every packet and tags HEVC hvc1, and an input
// that is not a regular file is refused as such.

#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/zavFlashBeep.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& a : args) text += a + " ";
    return text;
}

// Where the movie's own timeline starts (an MPEG-TS file's first time is not 0); ffmpeg
// counts the times it measures from there.
double movieStart(const std::string& path) {
    const nlohmann::json info = probe(path);
    return info.contains("format") ? std::stod(info["format"].value("start_time", "0")) : -1;
}

// ---- ranges of MPEG-TS movies ----

struct RangeCase {
    const char* name;
    const char* videoCodec;
    std::vector<std::pair<double, double>> ranges;  // start, duration
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class TransportStreamRange : public ::testing::TestWithParam<RangeCase> {
protected:
    TempDir dir;
};

// --range START,DURATION counts from the movie's own start and gives every frame that
// shows in it, the one showing at START from the movie's start, with the sound in step
// (the movie starts at START, not where that frame started before it): also where the
// key frame before START is far away (an interlaced H.264 broadcast with one key frame)
// or where a seek lands between key frames (MPEG-2 with 12 frames a group).
TEST_P(TransportStreamRange, IsFrameExact) {
    const RangeCase& c = GetParam();
    FlashBeep f;
    f.videoCodec = c.videoCodec;
    const std::string in = dir.file("clip.ts"), out = dir.file("out.mp4");
    ASSERT_TRUE(makeFlashBeepClip(in, f));
    const double origin = movieStart(in);
    const std::vector<double> frames = videoFrameTimes(in);
    ASSERT_EQ(frames.size(), 90u);
    ASSERT_GT(origin, 0.5);  // the times of a broadcast, not from 0
    const SyncMeasure source = measureFlashBeep(in);
    ASSERT_TRUE(source.ok);
    for (const auto& [start, duration] : c.ranges) {
        // The frame showing at START, and the frames up to the range's end.
        const double from = origin + start, to = from + duration;
        size_t expected = 0;
        for (double t : frames)
            if (t + 1.0 / 30 > from + 1e-6 && t < to - 1e-6) ++expected;
        char range[64];
        std::snprintf(range, sizeof range, "%g,%g", start, duration);
        const std::vector<std::string> args = {"filter", "-r", "@adjust exposure 0", "--range", range, in, out};
        SCOPED_TRACE(joined(args));
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_EQ(m.videoFrames, int(expected));
        // ffmpeg's times count from the movie's start too.
        EXPECT_TRUE(inStep(m, source.flash - start));
    }
}

INSTANTIATE_TEST_SUITE_P(
    MovieSources, TransportStreamRange,
    ::testing::Values(
        RangeCase{"h264_interlaced_one_key_frame",
                  "libx264 -preset veryfast -flags +ildct+ilme -x264-params keyint=1000:min-keyint=1000:scenecut=0",
                  {{0.5, 2}, {1, 2}}},
        RangeCase{"mpeg2_groups_of_12", "mpeg2video -g 12 -bf 2 -q:v 4", {{0.5, 2}}}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

// ---- short ranges and frames of changing length ----

// The clips the range tests share (frame n a grey of level 20 + 3n, B-frames), made the
// first time a test of the process asks for one:
//   even.mp4, even.ts  60 frames at 30 fps (the TS's times start at 1.4 s, a broadcast's);
//   jitter.mp4         60 frames of changing length, as a phone's: 20, 50 and 30 ms in
//                      turn, so that frame 30 starts at exactly 1 s (H.264);
//   jitter.mov         the same in HEVC, tagged hvc1, in a QuickTime movie.
std::string rangeClip(const std::string& name) {
    return sharedClip(name, [&name](const std::string& path) {
        const std::string jitter = "100*floor(N/3)+if(eq(mod(N\\,3)\\,0)\\,0\\,if(eq(mod(N\\,3)\\,1)\\,20\\,70))";
        if (name == "jitter.mp4") return makeLevelsClip(path, 60, 1000, jitter);
        if (name == "jitter.mov")
            return makeLevelsClip(path, 60, 1000, jitter, "libx265 -x265-params log-level=error:bframes=3 -tag:v hvc1");
        return makeLevelsClip(path, 60, 30);
    });
}

struct ShortRangeCase {
    const char* name;
    const char* clip;
    double start, duration;
};

void PrintTo(const ShortRangeCase& c, std::ostream* os) { *os << c.name; }

class FrameExactRange : public ::testing::TestWithParam<ShortRangeCase> {
protected:
    TempDir dir;
};

// --range gives exactly the frames that show in it, from the one showing at START (the
// last frame to start at or before it) to the last one starting before the end, however
// short the range past the shortest one taken (a little over a tenth of a second, inside
// a frame) and whatever the frames' stated durations (with B-frames and frames of changing
// length, the container's durations are the spacing of decoding times, not how long each
// frame shows).
TEST_P(FrameExactRange, GivesTheFramesShowingInIt) {
    const ShortRangeCase& c = GetParam();
    const std::string in = rangeClip(c.clip), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    const double origin = movieStart(in);
    const std::vector<double> times = videoFrameTimes(in);
    ASSERT_EQ(times.size(), 60u);
    const double from = origin + c.start, to = from + c.duration;
    std::vector<int> expected;
    for (size_t i = 0; i < times.size(); ++i) {
        const double end = i + 1 < times.size() ? times[i + 1] : times[i] + 1.0 / 30;
        if (end > from + 1e-6 && times[i] < to - 1e-6) expected.push_back(int(i));
    }
    char range[64];
    std::snprintf(range, sizeof range, "%g,%g", c.start, c.duration);
    const std::vector<std::string> args = {"filter", "-r", "@adjust exposure 0", "--range", range, in, out};
    SCOPED_TRACE(joined(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(frameIndexes(out), expected);
}

INSTANTIATE_TEST_SUITE_P(
    MovieSources, FrameExactRange,
    ::testing::Values(ShortRangeCase{"over_a_tenth_mp4", "even.mp4", 1.0, 0.11},
                      ShortRangeCase{"inside_a_frame_mp4", "even.mp4", 1.01, 0.101},
                      ShortRangeCase{"over_a_tenth_ts", "even.ts", 1.0, 0.11},
                      ShortRangeCase{"jitter_from_a_frame_start", "jitter.mp4", 1.0, 0.5},
                      ShortRangeCase{"jitter_inside_a_frame", "jitter.mp4", 0.05, 1.0},
                      ShortRangeCase{"jitter_short", "jitter.mp4", 0.55, 0.11},
                      ShortRangeCase{"jitter_hevc_inside_a_frame", "jitter.mov", 0.05, 1.0},
                      ShortRangeCase{"jitter_hevc_from_a_frame_start", "jitter.mov", 1.0, 0.2}),
    [](const ::testing::TestParamInfo<ShortRangeCase>& info) { return std::string(info.param.name); });

// A range the re-encoder would read as the whole movie (0.1 s or shorter: a tenth, a
// twentieth, a frame's length) is refused, on MP4 and MPEG-TS alike, naming the shortest
// range taken; nothing is written.
TEST(MovieSources, ARangeTooShortIsRefusedNamingTheShortest) {
    TempDir dir;
    for (const char* clip : {"even.mp4", "even.ts"}) {
        const std::string in = rangeClip(clip), out = dir.file("out.mp4");
        ASSERT_FALSE(in.empty());
        for (const char* range : {"1,0.1", "1,0.05", "1,0.034", "1,0.0004"}) {
            SCOPED_TRACE(std::string(clip) + " " + range);
            const ToolRun run = runMovieTool({"filter", "-r", "@adjust exposure 0", "--range", range, in, out}, dir.path());
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, std::string("zav-movie: --range ") + range +
                                   " is too short: a range taken lasts more than 0.1 s\n");
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// ---- recordings joined ----

// Two MPEG-TS recordings joined end to end (cat a.ts a.ts: the second one's times start
// again) cannot be read as one timeline: every command refuses them with the reason, and
// writes nothing (never half the picture).
TEST(MovieSources, JoinedRecordingsAreRefusedWithTheReason) {
    TempDir dir;
    FlashBeep f;
    f.seconds = 1.0;
    f.flashAt = 0.5;
    const std::string one = dir.file("one.ts"), joinedTS = dir.file("joined.ts"), out = dir.file("out.mp4");
    ASSERT_TRUE(makeFlashBeepClip(one, f));
    runCommand("cat " + quote(one) + " " + quote(one) + " > " + quote(joinedTS));
    const std::vector<std::vector<std::string>> runs = {
        {"compress", joinedTS, out},
        {"compress", "--preset", "medium", joinedTS, out},
        {"filter", "-r", "@adjust exposure 0", joinedTS, out},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(joined(args));
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("the times of " + joinedTS + " start again after "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("(recordings joined end to end): it cannot be read as one movie"), std::string::npos)
            << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- copies ----

struct SourceCopyCase {
    const char* name;
    const char* file;
    const char* audioCodec;
};

void PrintTo(const SourceCopyCase& c, std::ostream* os) { *os << c.name; }

class EveryPacket : public ::testing::TestWithParam<SourceCopyCase> {
protected:
    TempDir dir;
};

// A copy keeps every packet of sound: the last frames of AC-3 in MPEG-TS (several in
// its last packet) and the priming packet before an AAC track's start in MPEG-4. It
// sounds as the source does, sample for sample, in step with the picture.
TEST_P(EveryPacket, IsKeptByACopy) {
    const SourceCopyCase& c = GetParam();
    FlashBeep f;
    f.seconds = 2.0;
    f.flashAt = 1.0;
    f.audioCodec = c.audioCodec;
    const std::string in = dir.file(c.file), out = dir.file("out.mp4");
    ASSERT_TRUE(makeFlashBeepClip(in, f));
    const ToolRun run = runMovieTool({"compress", in, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure source = measureFlashBeep(in), m = measureFlashBeep(out);
    ASSERT_GT(source.audioPackets, 0);
    EXPECT_EQ(m.audioPackets, source.audioPackets);
    EXPECT_EQ(m.videoFrames, source.videoFrames);
    EXPECT_NEAR(m.audioEnd - m.audioStart, source.audioEnd - source.audioStart, 0.001);
    EXPECT_TRUE(inStep(m, source.flash));
    const std::vector<int16_t> heard = audioMono(out), made = audioMono(in);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(heard.size(), made.size());
    EXPECT_TRUE(heard == made) << "the copy's sound differs from the source's";
}

INSTANTIATE_TEST_SUITE_P(MovieSources, EveryPacket,
                         ::testing::Values(SourceCopyCase{"h264_ac3_ts", "clip.ts", "ac3"},
                                           SourceCopyCase{"h264_aac_mp4", "clip.mp4", "aac"}),
                         [](const ::testing::TestParamInfo<SourceCopyCase>& info) { return std::string(info.param.name); });

// HEVC is written tagged hvc1, as phones write it (Apple's players refuse hev1): from
// an hvc1 MPEG-4 movie, from an MPEG-TS one, and when HEVC clips are joined.
TEST(MovieSources, HEVCCopiesAreTaggedHvc1) {
    TempDir dir;
    FlashBeep f;
    f.seconds = 1.0;
    f.flashAt = 0.5;
    f.sound = false;
    f.videoCodec = "libx265 -x265-params log-level=error -tag:v hvc1";
    const std::string phone = dir.file("phone.mp4"), broadcast = dir.file("broadcast.ts");
    ASSERT_TRUE(makeFlashBeepClip(phone, f));
    f.videoCodec = "libx265 -x265-params log-level=error";
    ASSERT_TRUE(makeFlashBeepClip(broadcast, f));
    const std::string out = dir.file("out.mp4");
    const std::vector<std::vector<std::string>> runs = {
        {"compress", phone, out},
        {"compress", broadcast, out},
        {"compose", "--preset", "passthrough", out, phone, phone},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(joined(args));
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const auto video = streamsOfType(probe(out), "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].value("codec_name", ""), "hevc");
        EXPECT_EQ(video[0].value("codec_tag_string", ""), "hvc1");
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_TRUE(m.ok);
        EXPECT_EQ(m.videoFrames, args[0] == "compose" ? 60 : 30);
        EXPECT_NEAR(m.flash, 0.5, 0.002);
    }
}

// ---- inputs ----

// A FIFO or a device as a movie input is refused as not a regular file, at once (nothing
// waits for a writer or reads without end), and nothing is written.
TEST(MovieSources, AnInputThatIsNotARegularFileIsNamedSo) {
    TempDir dir;
    const std::string fifo = dir.file("feed.mp4"), out = dir.file("out.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"compress", fifo, out}, fifo},
        {{"filter", "-r", "@adjust exposure 0", fifo, out}, fifo},
        {{"compose", out, fifo}, fifo},
        {{"reverse", "/dev/zero", out}, "/dev/zero"},
        {{"speed", "--scale", "2", "/dev/zero", out}, "/dev/zero"},
    };
    for (const auto& [args, input] : cases) {
        SCOPED_TRACE(joined(args));
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zav-movie: cannot read " + input + ": not a regular file\n");
        EXPECT_FALSE(fs::exists(out));
    }
    const ToolRun missing = runMovieTool({"compress", dir.file("gone.mp4"), out}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zav-movie: cannot read " + dir.file("gone.mp4") + ": No such file or directory\n");
}

}  // namespace
