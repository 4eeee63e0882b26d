// zav-movie on clips made like real ones (a one-frame flash and a beep at the same
// instant): sound that starts late stays whole, a reversed movie of changing frame
// rate stays in step, sound files of any kind are taken, packets are copied from
// other containers, and every failure says what and why.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/tools/zavFlashBeep.h"
#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

// The clips the tests share, each made the first time a test of the process asks for it:
//   late.mp4    3 s, flash and beep at 1.5 s, the sound from 0.5 s on;
//   vfr.mp4     3 s of changing frame rate, flash (a frame of 0.1 s) and beep at 1 s;
//   silent.mp4  2 s without sound, flash at 1 s;
//   screen.mp4  a screen recording's 3 s, frames frozen for over a second (makeScreenRecording);
//   early.mp4   picture from 0.5 s, sound from 0 with a beep before it (makeEarlySoundClip);
//   second.mp4  the level clip's 30 frames at 30 fps, one second, without sound.
class ClipFixtures {
public:
    static std::string clip(const std::string& name) {
        return sharedClip(name, [&name](const std::string& path) {
            if (name == "screen.mp4") return makeScreenRecording(path);
            if (name == "early.mp4") return makeEarlySoundClip(path);
            if (name == "second.mp4") return makeLevelsClip(path, 30, 30);
            FlashBeep c;
            if (name == "late.mp4") {
                c.soundDelay = 0.5;
            } else if (name == "vfr.mp4") {
                c.variableRate = true;
                c.flashAt = 1.0;
            } else if (name == "silent.mp4") {
                c.seconds = 2.0;
                c.flashAt = 1.0;
                c.sound = false;
            }
            return makeFlashBeepClip(path, c);
        });
    }
};

// ---- sound that starts late ----

struct LateCase {
    const char* name;
    std::vector<std::string> options;
    double flash, soundStart, soundEnd;
    bool copy;  // the packets as they are: every one of them
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class LateSound : public ::testing::TestWithParam<LateCase> {
protected:
    TempDir dir;
};

// Sound that starts 0.5 s after the picture keeps every sample and its start through
// every command: it ends where it ended (times the scale), and the flash and the beep
// stay together.
TEST_P(LateSound, IsWholeAndInStep) {
    const LateCase& c = GetParam();
    const std::string in = ClipFixtures::clip("late.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    std::vector<std::string> args = c.options;
    if (args[0] == "compose")
        args.insert(args.end(), {out, in});
    else
        args.insert(args.end(), {in, out});
    SCOPED_TRACE(commandLine(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(out);
    EXPECT_TRUE(inStep(m, c.flash));
    // The start as stated, an AAC encoder's priming (a frame or two) before it.
    EXPECT_NEAR(m.audioStart, c.soundStart, 0.08);
    EXPECT_NEAR(m.audioEnd, c.soundEnd, 0.05);
    if (c.copy) {
        const SyncMeasure source = measureFlashBeep(in);
        EXPECT_NEAR(source.audioEnd, 3.0, 0.05);
        EXPECT_EQ(m.audioPackets, source.audioPackets);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MovieClips, LateSound,
    ::testing::Values(LateCase{"compress", {"compress"}, 1.5, 0.5, 3.0, true},
                      LateCase{"compress_medium", {"compress", "--preset", "medium"}, 1.5, 0.5, 3.0, false},
                      LateCase{"speed", {"speed", "--scale", "2"}, 3.0, 1.0, 6.0, false},
                      LateCase{"filter", {"filter", "-r", "@adjust exposure 0"}, 1.5, 0.5, 3.0, false},
                      LateCase{"recompress", {"recompress"}, 1.5, 0.5, 3.0, false},
                      // Turned about the end: the flash frame [1.5, 1.533) shows from 3 - 1.533,
                      // the sound [0.5, 3) sounds over [0, 2.5).
                      LateCase{"reverse", {"reverse"}, 3.0 - 1.5 - 1.0 / 30, 0.0, 2.5, false},
                      LateCase{"compose", {"compose", "--keep-sound"}, 1.5, 0.5, 3.0, false}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// ---- frames frozen for seconds: every command keeps the movie's length ----

struct LengthCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<int> frames;  // the source's frames shown, in order (empty: all of them)
    double start;             // where the first of them starts in the source
    double scale;             // the movie's times are the source's times the scale
    double length;            // the movie's length
    bool afterASecond;        // composed after a clip of a second
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class FrozenFrames : public ::testing::TestWithParam<LengthCase> {
protected:
    TempDir dir;
};

// A screen recording's last frame lasts what the file gives it (1/60 s), and a frame
// frozen for seconds as long as it shows: every command's movie lasts as long as what it
// was given, frame for frame, each frame at its time; a range that ends inside a frozen
// frame shows it until the range's end.
TEST_P(FrozenFrames, KeepTheMoviesLength) {
    const LengthCase& c = GetParam();
    const std::string in = ClipFixtures::clip("screen.mp4"), second = ClipFixtures::clip("second.mp4");
    const std::string out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty() || second.empty());
    std::vector<std::string> args = c.options;
    if (c.afterASecond)
        args.insert(args.end(), {out, second, in});
    else
        args.insert(args.end(), {in, out});
    SCOPED_TRACE(commandLine(args));
    const ToolRun run = runMovieTool(args, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json info = probe(out);
    EXPECT_NEAR(formatDuration(info), c.length, 0.005);
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_NEAR(std::stod(video[0].value("duration", "0")), c.length, 0.005);
    // Every frame, each at its time.
    std::vector<int> expected, shown;
    std::vector<double> times;
    if (c.afterASecond)
        for (int n = 0; n < 30; ++n) expected.push_back(n), times.push_back(n / 30.0);
    const double offset = c.afterASecond ? 1.0 : 0.0;
    std::vector<int> frames = c.frames;
    if (frames.empty())
        for (int n = 0; n < kScreenRecordingFrames; ++n) frames.push_back(n);
    for (int n : frames) {
        expected.push_back(n);
        times.push_back(offset + c.scale * (std::max(screenRecordingFrameTime(n), c.start) - c.start));
    }
    EXPECT_EQ(frameIndexes(out), expected);
    const std::vector<double> written = videoFrameTimes(out);
    ASSERT_EQ(written.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(written[k], times[k], 0.001) << k;
}

INSTANTIATE_TEST_SUITE_P(
    MovieClips, FrozenFrames,
    ::testing::Values(LengthCase{"filter", {"filter", "-r", "@adjust exposure 0"}, {}, 0.0, 1.0, 3.0, false},
                      LengthCase{"recompress", {"recompress"}, {}, 0.0, 1.0, 3.0, false},
                      LengthCase{"compress_highest", {"compress", "--preset", "highest"}, {}, 0.0, 1.0, 3.0, false},
                      LengthCase{"speed", {"speed", "--scale", "2"}, {}, 0.0, 2.0, 6.0, false},
                      LengthCase{"compose", {"compose"}, {}, 0.0, 1.0, 4.0, true},
                      // From 0.2 s for a second: frames 12 to 14, then frame 15, frozen past the end.
                      LengthCase{"filter_range", {"filter", "-r", "@adjust exposure 0", "--range", "0.2,1"},
                                 {12, 13, 14, 15}, 0.2, 1.0, 1.0, false},
                      // From 0.5 s, inside frame 15's stretch, for 1.2 s: frame 15 from the
                      // range's start, frames 16 to 23, then frame 24, frozen past the end.
                      LengthCase{"filter_range_inside",
                                 {"filter", "-r", "@adjust exposure 0", "--range", "0.5,1.2"},
                                 {15, 16, 17, 18, 19, 20, 21, 22, 23, 24}, 0.5, 1.0, 1.2, false}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

// ---- sound before the picture ----

// A movie whose picture starts half a second after its sound keeps every sample of it
// through the look, its beep before the picture too, in step with the frames (with a
// frame-rate limit too).
TEST(MovieClips, SoundBeforeThePictureIsKept) {
    TempDir dir;
    const std::string in = ClipFixtures::clip("early.mp4"), out = dir.file("out.mp4");
    ASSERT_FALSE(in.empty());
    for (const std::string limit : {"", "10"}) {
        std::vector<std::string> args = {"filter", "-r", "@adjust exposure 0"};
        if (!limit.empty()) args.insert(args.end(), {"--fps-limit", limit});
        args.insert(args.end(), {in, out});
        SCOPED_TRACE(commandLine(args));
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const nlohmann::json info = probe(out);
        EXPECT_NEAR(formatDuration(info), 2.5, 0.005);
        const auto audio = streamsOfType(info, "audio"), video = streamsOfType(info, "video");
        ASSERT_EQ(audio.size(), 1u);
        ASSERT_EQ(video.size(), 1u);
        EXPECT_NEAR(std::stod(audio[0].value("start_time", "-1")), 0.0, 0.03);
        EXPECT_NEAR(std::stod(video[0].value("start_time", "-1")), 0.5, 0.001);
        const std::vector<double> onsets = soundOnsets(out);
        ASSERT_EQ(onsets.size(), 2u) << run.err;
        EXPECT_NEAR(onsets[0], 0.2, 0.01);
        EXPECT_NEAR(onsets[1], 1.5, 0.01);
        // Frame 30 shows at 1.5 s, with the second beep.
        const std::vector<int> frames = frameIndexes(out);
        const std::vector<double> times = videoFrameTimes(out);
        ASSERT_EQ(frames.size(), times.size());
        const auto at = std::find_if(times.begin(), times.end(), [](double t) { return std::fabs(t - 1.5) < 0.001; });
        ASSERT_NE(at, times.end());
        EXPECT_EQ(frames[size_t(at - times.begin())], 30);
    }
}

// ---- clips cut short ----

// A clip whose copy stopped at 40%, inside a frame's packet (its index at the front): a
// copy leaves the half packet out (its decoding says nothing is wrong), and compose lays
// the next clip out where the clip's picture stops, frame for frame, with its sound there
// too (a second clip's sound first rises where its picture starts).
TEST(MovieClips, AClipCutShortIsWhatItHolds) {
    TempDir dir;
    const std::string whole = dir.file("whole.mp4"), cut = dir.file("cut.mp4"), out = dir.file("out.mp4");
    ASSERT_TRUE(makeLevelsClip(whole, 90, 30, "N", "libx264 -preset veryfast -bf 3",
                               beepSource(2.5, 1.0 / 30, 3.0, 44100) + " -map 1:a -c:a aac -movflags +faststart"));
    const std::string second = dir.file("second.mp4");
    ASSERT_TRUE(makeLevelsClip(second, 30, 30, "N", "libx264 -preset veryfast -bf 3",
                               beepSource(0.0, 1.0 / 30, 1.0, 44100) + " -map 1:a -c:a aac"));
    // Cut in the middle of the first video packet past 40% of the media data (after the index).
    const std::string bytes = readAll(whole);
    std::istringstream packets(
        runCommand("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 " + quote(whole)));
    std::vector<std::pair<size_t, size_t>> stored;  // each packet's position and size
    for (std::string line; std::getline(packets, line);) {
        const size_t comma = line.find(',');  // ffprobe gives the size, then the position
        stored.emplace_back(std::stoul(line.substr(comma + 1)), std::stoul(line.substr(0, comma)));
    }
    ASSERT_FALSE(stored.empty());
    const size_t data = std::min_element(stored.begin(), stored.end())->first;
    size_t at = 0;
    for (const auto& [pos, size] : stored)
        if (at == 0 && pos > data + (bytes.size() - data) * 2 / 5) at = pos + size / 2;
    ASSERT_GT(at, 0u);
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(at));

    for (const std::vector<std::string>& copy :
         std::vector<std::vector<std::string>>{{"compress", cut, out}, {"compose", out, cut, whole}}) {
        SCOPED_TRACE(commandLine(copy));
        const ToolRun run = runMovieTool(copy, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(runCommand("ffmpeg -nostdin -v error -i " + quote(out) + " -f null - 2>&1"), "");
    }

    const ToolRun run = runMovieTool({"compose", "--keep-sound", out, cut, second}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<int> frames = frameIndexes(out);
    const std::vector<double> times = videoFrameTimes(out);
    ASSERT_EQ(frames.size(), times.size());
    // The cut clip's frames 0 to k - 1, then the second clip's 30 from k / 30 s on.
    const auto next = std::find(frames.begin() + 1, frames.end(), 0);
    const size_t held = size_t(next - frames.begin());
    ASSERT_GT(held, 20u);
    ASSERT_LT(held, 60u);
    std::vector<int> expected;
    for (size_t n = 0; n < held; ++n) expected.push_back(int(n));
    for (int n = 0; n < 30; ++n) expected.push_back(n);
    EXPECT_EQ(frames, expected);
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(times[k], double(k) / 30, 0.001) << k;
    EXPECT_NEAR(formatDuration(probe(out)), double(held) / 30 + 1.0, 0.005);
    const std::vector<double> onsets = soundOnsets(out);
    ASSERT_FALSE(onsets.empty());
    EXPECT_NEAR(onsets.front(), double(held) / 30, 0.01);
}

// ---- reversing a clip of changing frame rate ----

// A screen recording's frames last 1/30 s for 0.5 s, then 1/10 s for 1 s, then 1/30 s
// again; played backwards, each frame keeps its own length, so the flash (a frame of
// 0.1 s at 1 s) and the beep both come at 3 - 1.1 s.
TEST(MovieClips, ReverseOfAVariableRateClipStaysInStep) {
    TempDir dir;
    const std::string in = ClipFixtures::clip("vfr.mp4"), out = dir.file("vfr-reversed.mp4");
    ASSERT_FALSE(in.empty());
    const ToolRun run = runMovieTool({"reverse", in, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(inStep(measureFlashBeep(out), 1.9));
    // Frame k shows the source's frame n-1-k from where that one ends, counted from the
    // end: from 3 s less the start of the frame after it.
    const std::vector<double> forward = videoFrameTimes(in), backward = videoFrameTimes(out);
    const size_t n = forward.size();
    ASSERT_EQ(n, 70u);
    ASSERT_EQ(backward.size(), n);
    EXPECT_NEAR(backward[0], 0.0, 0.002);
    for (size_t k = 1; k < n; ++k) EXPECT_NEAR(backward[k], 3.0 - forward[n - k], 0.002) << k;
}

// ---- sound files of any kind ----

struct SoundCase {
    const char* file;
    const char* codec;
    const char* written;
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.file; }

class SoundFile : public ::testing::TestWithParam<SoundCase> {
protected:
    TempDir dir;
};

// Sound files FFmpeg reads are taken as --audio: those an MPEG-4 file cannot hold are
// encoded as AAC, ALAC is copied; the beep at 1 s comes with the silent clip's flash,
// and the sound ends with the 2 s movie.
TEST_P(SoundFile, IsTakenByCompose) {
    const SoundCase& c = GetParam();
    const std::string sound = dir.file(c.file), out = dir.file("out.mp4"), clip = ClipFixtures::clip("silent.mp4");
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(makeBeepFile(sound, 1.0, 3.0, c.codec));
    const ToolRun run = runMovieTool({"compose", "--audio", sound, out, clip}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(out);
    EXPECT_EQ(m.audioCodec, c.written);
    EXPECT_TRUE(inStep(m, 1.0));
    EXPECT_NEAR(m.audioEnd, 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(MovieClips, SoundFile,
                         ::testing::Values(SoundCase{"beep.wav", "pcm_s16le", "aac"},
                                           SoundCase{"beep.flac", "flac", "aac"},
                                           SoundCase{"beep.opus", "libopus", "aac"},
                                           SoundCase{"beep.ogg", "libvorbis", "aac"},
                                           SoundCase{"beep.m4a", "alac", "alac"}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                             std::string name = info.param.file;
                             return name.substr(name.find('.') + 1);
                         });

// Pictures for 2 s with a WAV's beep at 1 s: the sound is AAC, the beep where it was.
TEST(MovieClips, ImagesTakeAWavSound) {
    TempDir dir;
    platform::RGBAImage image;
    image.width = 16;
    image.height = 8;
    image.pixels = solidImage(16, 8, 255, 0, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(image, png, nullptr));
    const std::string picture = dir.file("pic.png"), sound = dir.file("beep.wav"), out = dir.file("pictures.mp4");
    ASSERT_TRUE(platform::writeFileAtomically(picture, png, nullptr));
    ASSERT_TRUE(makeBeepFile(sound, 1.0, 3.0, "pcm_s16le"));
    const ToolRun run = runMovieTool(
        {"images", "--size", "64x48", "--seconds-per-image", "0.5", "--audio", sound, out, picture, picture, picture,
         picture},
        dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(out);
    EXPECT_EQ(m.audioCodec, "aac");
    EXPECT_NEAR(m.beep, 1.0, 0.01);
}

// ---- copies from other containers ----

struct CopyCase {
    const char* name;
    const char* videoCodec;
    const char* audioCodec;  // "" for none
    const char* copied;      // the video codec in the copy
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class StreamCopy : public ::testing::TestWithParam<CopyCase> {
protected:
    TempDir dir;
};

// What an MPEG-4 file holds is copied from Matroska (whose first packets of reordered
// frames come without a decode time; with and without sound), WebM, QuickTime and a
// webcam's AVI (Motion JPEG and 16-bit PCM): every frame as it was, the sound as AAC
// where MP4 cannot hold it, in step.
TEST_P(StreamCopy, CopiesWhatMP4Holds) {
    const CopyCase& c = GetParam();
    FlashBeep f;
    f.seconds = 2.0;
    f.flashAt = 1.0;
    f.videoCodec = c.videoCodec;
    f.audioCodec = c.audioCodec;
    f.sound = *c.audioCodec != '\0';
    const std::string ext = std::string(c.name).substr(std::string(c.name).rfind('_') + 1);
    const std::string in = dir.file(std::string("clip.") + ext), out = dir.file("out.mp4");
    ASSERT_TRUE(makeFlashBeepClip(in, f));
    const ToolRun run = runMovieTool({"compress", in, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure source = measureFlashBeep(in), m = measureFlashBeep(out);
    EXPECT_EQ(m.videoCodec, c.copied);
    EXPECT_EQ(m.videoFrames, source.videoFrames);
    // Where the container put them (ffmpeg shifts a Matroska file's times by the sound's
    // priming).
    ASSERT_NEAR(source.flash, 1.0, 0.03);
    if (f.sound) {
        EXPECT_EQ(m.audioCodec, "aac");
        EXPECT_TRUE(inStep(m, source.flash));
        EXPECT_NEAR(m.audioEnd, source.audioEnd, 0.05);
    } else {
        EXPECT_EQ(m.audioCodec, "");
        EXPECT_NEAR(m.flash, source.flash, 0.002);
    }
}

INSTANTIATE_TEST_SUITE_P(
    MovieClips, StreamCopy,
    ::testing::Values(CopyCase{"h264_aac_mkv", "libx264", "aac", "h264"},
                      CopyCase{"h264_mkv", "libx264", "", "h264"},
                      CopyCase{"h264_aac_mov", "libx264", "aac", "h264"},
                      CopyCase{"vp9_opus_webm", "libvpx-vp9 -deadline realtime -cpu-used 8", "libopus", "vp9"},
                      CopyCase{"mjpeg_pcm_avi", "mjpeg", "pcm_s16le", "mjpeg"}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// A clean remux of an MPEG-4 movie into Matroska (whose sound starts late) copies back
// whole and in step; two Matroska clips join with their sound.
TEST(MovieClips, MatroskaRemuxCopiesBackAndJoins) {
    TempDir dir;
    const std::string late = ClipFixtures::clip("late.mp4"), remux = dir.file("late.mkv");
    ASSERT_FALSE(late.empty());
    ASSERT_TRUE(ffmpeg("-i " + quote(late) + " -c copy", remux));
    const std::string out = dir.file("late.mp4");
    ToolRun run = runMovieTool({"compress", remux, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    SyncMeasure m = measureFlashBeep(out);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_EQ(m.videoFrames, 90);
    EXPECT_TRUE(inStep(m, 1.5));
    EXPECT_NEAR(m.audioEnd, 3.0, 0.05);

    const std::string joined = dir.file("joined.mp4");
    run = runMovieTool({"compose", "--keep-sound", joined, remux, remux}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    m = measureFlashBeep(joined);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_EQ(m.videoFrames, 180);
    EXPECT_TRUE(inStep(m, 1.5));
}

// A stream that an MPEG-4 file cannot hold (VP8) is not copied: the refusal names the
// track, its file and its codec, and says that a preset re-encodes it; with one, it is.
TEST(MovieClips, AStreamMP4CannotHoldIsNamed) {
    TempDir dir;
    FlashBeep f;
    f.seconds = 1.0;
    f.flashAt = 0.5;
    f.videoCodec = "libvpx -deadline realtime -cpu-used 8";
    f.audioCodec = "libvorbis";
    const std::string in = dir.file("vp8.webm"), out = dir.file("vp8.mp4");
    ASSERT_TRUE(makeFlashBeepClip(in, f));
    ToolRun run = runMovieTool({"compress", in, out}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the video track 1 of " + in + " (vp8)"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--preset"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    run = runMovieTool({"compress", "--preset", "low", in, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(out);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_TRUE(inStep(m, measureFlashBeep(in).flash));
}

// ---- failures ----

// Every failure names the input and the cause: a file that is not a movie, a range
// beyond the movie's end. A size the encoder cannot take is rounded with a note.
TEST(MovieClips, FailuresNameTheInputAndTheCause) {
    TempDir dir;
    const std::string notes = dir.file("notes.mp4"), out = dir.file("out.mp4");
    std::ofstream(notes) << "not a movie at all\n";
    const std::string silent = ClipFixtures::clip("silent.mp4");
    ASSERT_FALSE(silent.empty());
    const std::string unreadable = "cannot open " + notes + ": Invalid data found";
    // A picture none of whose frames decodes (a damaged parameter set), and a clip whose
    // index is there but not its media data (the file stops at the data's header).
    const std::string damaged = dir.file("damaged.mp4"), front = dir.file("front.mp4"), empty = dir.file("empty.mp4");
    ASSERT_TRUE(writeWithDamagedSPS(silent, damaged));
    ASSERT_TRUE(ffmpeg("-i " + quote(silent) + " -c copy -movflags +faststart", front));
    {
        const std::string bytes = readAll(front);
        const size_t data = bytes.find("mdat");
        ASSERT_NE(data, std::string::npos);
        std::ofstream(empty, std::ios::binary).write(bytes.data(), std::streamsize(data + 4));
    }
    const std::string undecodable =
        "zav-movie: no frame of the video could be decoded (the video track 1 of " + damaged + ")\n";
    const std::string nothing = "zav-movie: " + empty + " holds no picture to play: its media data is missing";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"compress", damaged, out}, undecodable},
        {{"filter", "-r", "@adjust exposure 0", damaged, out}, undecodable},
        {{"reverse", damaged, out}, undecodable},
        {{"recompress", damaged, out}, undecodable},
        {{"compose", out, silent, damaged}, undecodable},
        {{"compose", out, silent, empty}, nothing},
        {{"reverse", notes, out}, unreadable},
        {{"recompress", notes, out}, unreadable},
        {{"speed", "--scale", "2", notes, out}, unreadable},
        {{"compose", out, silent, notes}, unreadable},
        {{"compose", "--audio", notes, out, silent}, unreadable},
        {{"compress", notes, out}, unreadable},
        {{"images", "--size", "64x48", "--seconds-per-image", "1", "--audio", notes, out, silent}, unreadable},
        {{"filter", "-r", "@adjust exposure 0", "--range", "10,2", silent, out},
         "--range 10,2 starts beyond the end of " + silent + ", which lasts 2.00 s"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(commandLine(args));
        const ToolRun run = runMovieTool(args, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
    const ToolRun run = runMovieTool(
        {"filter", "-r", "@adjust exposure 0", "--size", "240x135", "--blur-background", silent, out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("note: --size 240x135 is written as 240x134"), std::string::npos) << run.err;
    const auto video = streamsOfType(probe(out), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 240);
    EXPECT_EQ(video[0]["height"], 134);
}

}  // namespace
