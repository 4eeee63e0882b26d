// zav-movie on clips made like real ones (a one-frame flash and a beep at the same
// instant): sound that starts late stays whole, a reversed movie of changing frame
// rate stays in step, sound files of any kind are taken, packets are copied from
// other containers, and every failure says what and why.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "zavFlashBeep.h"
#include "zavImageIO.h"
#include "zavTestSupport.h"

using namespace zavtest;
namespace fs = std::filesystem;

namespace {

class MovieClips : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        shared = new TempDir();
        FlashBeep late;
        late.soundDelay = 0.5;
        ASSERT_TRUE(makeFlashBeepClip(shared->file("late.mp4"), late));
        FlashBeep vfr;
        vfr.variableRate = true;
        vfr.flashAt = 1.0;
        ASSERT_TRUE(makeFlashBeepClip(shared->file("vfr.mp4"), vfr));
        FlashBeep silent;
        silent.seconds = 2.0;
        silent.flashAt = 1.0;
        silent.sound = false;
        ASSERT_TRUE(makeFlashBeepClip(shared->file("silent.mp4"), silent));
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(shared); }
    static std::string clip(const std::string& name) { return shared->file(name); }
    static TempDir* shared;
    TempDir dir;
};
TempDir* MovieClips::shared = nullptr;

// Sound that starts 0.5 s after the picture (3 s; flash and beep at 1.5 s) keeps every
// sample and its start through every command: it ends where it ended (times the
// scale), and the flash and the beep stay together.
TEST_F(MovieClips, LateSoundIsWholeInEveryCommand) {
    const SyncMeasure source = measureFlashBeep(clip("late.mp4"));
    ASSERT_TRUE(inStep(source, 1.5));
    ASSERT_NEAR(source.audioStart, 0.5, 0.05);
    ASSERT_NEAR(source.audioEnd, 3.0, 0.05);
    struct Case {
        std::vector<std::string> args;
        double flash, soundStart, soundEnd;
        bool copy;  // the packets as they are: every one of them
    } cases[] = {
        {{"compress"}, 1.5, 0.5, 3.0, true},
        {{"compress", "--preset", "medium"}, 1.5, 0.5, 3.0, false},
        {{"speed", "--scale", "2"}, 3.0, 1.0, 6.0, false},
        {{"filter", "-r", "@adjust exposure 0"}, 1.5, 0.5, 3.0, false},
        {{"recompress"}, 1.5, 0.5, 3.0, false},
        // Turned about the end: the flash frame [1.5, 1.533) shows at 3 - 1.533, the
        // sound [0.5, 3) sounds over [0, 2.5).
        {{"reverse"}, 3.0 - 1.5 - 1.0 / 30, 0.0, 2.5, false},
        {{"compose", "--keep-sound"}, 1.5, 0.5, 3.0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        const std::string out = dir.file("late-" + c.args[0] + std::to_string(c.args.size()) + ".mp4");
        if (c.args[0] == "compose")
            args.insert(args.end(), {out, clip("late.mp4")});
        else
            args.insert(args.end(), {clip("late.mp4"), out});
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        SCOPED_TRACE(joined);
        const ToolRun run = runMovieTool(args, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_TRUE(inStep(m, c.flash));
        // The start as stated, an AAC encoder's priming (a frame or two) before it.
        EXPECT_NEAR(m.audioStart, c.soundStart, 0.08);
        EXPECT_NEAR(m.audioEnd, c.soundEnd, 0.05);
        if (c.copy) {
            EXPECT_EQ(m.audioPackets, source.audioPackets);
        }
    }
}

// A screen recording's frames last 1/30 s for 0.5 s, then 1/10 s for 1 s, then 1/30 s
// again; played backwards, each frame keeps its own length, so the flash (a frame of
// 0.1 s at 1 s) and the beep both come at 3 - 1.1 s.
TEST_F(MovieClips, ReverseOfAVariableRateClipStaysInStep) {
    ASSERT_TRUE(inStep(measureFlashBeep(clip("vfr.mp4")), 1.0));
    const std::string out = dir.file("vfr-reversed.mp4");
    const ToolRun run = runMovieTool({"reverse", clip("vfr.mp4"), out}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(inStep(measureFlashBeep(out), 1.9));
    // Frame k shows the source's frame n-1-k from where that one ends, counted from the
    // end: from 3 s less the start of the frame after it.
    const std::vector<double> forward = videoFrameTimes(clip("vfr.mp4")), backward = videoFrameTimes(out);
    const size_t n = forward.size();
    ASSERT_EQ(n, 70u);
    ASSERT_EQ(backward.size(), n);
    EXPECT_NEAR(backward[0], 0.0, 0.002);
    for (size_t k = 1; k < n; ++k) EXPECT_NEAR(backward[k], 3.0 - forward[n - k], 0.002) << k;
}

// Sound files FFmpeg reads are taken as --audio: those an MPEG-4 file cannot hold are
// encoded as AAC, ALAC is copied; the beep at 1.0 s comes with the silent clip's
// flash, and the sound ends with the 2 s movie.
TEST_F(MovieClips, AnySoundFileIsTaken) {
    struct Case {
        const char* file;
        const char* codec;
        const char* written;
    } cases[] = {{"beep.wav", "pcm_s16le", "aac"},
                 {"beep.flac", "flac", "aac"},
                 {"beep.opus", "libopus", "aac"},
                 {"beep.ogg", "libvorbis", "aac"},
                 {"beep.m4a", "alac", "alac"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string sound = dir.file(c.file), out = dir.file(std::string(c.file) + ".mp4");
        ASSERT_TRUE(makeBeepFile(sound, 1.0, 3.0, c.codec));
        const ToolRun run = runMovieTool({"compose", "--audio", sound, out, clip("silent.mp4")}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_EQ(m.audioCodec, c.written);
        EXPECT_TRUE(inStep(m, 1.0));
        EXPECT_NEAR(m.audioEnd, 2.0, 0.05);
    }
    // Pictures for 2 s with the WAV's beep.
    platform::RGBAImage image;
    image.width = 16;
    image.height = 8;
    image.pixels = solidImage(16, 8, 255, 0, 0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(platform::encodePNG(image, png, nullptr));
    const std::string picture = dir.file("pic.png");
    ASSERT_TRUE(platform::writeFileAtomically(picture, png, nullptr));
    const std::string out = dir.file("pictures.mp4");
    const ToolRun run = runMovieTool({"images", "--size", "64x48", "--seconds-per-image", "0.5", "--audio",
                                      dir.file("beep.wav"), out, picture, picture, picture, picture},
                                     dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(out);
    EXPECT_EQ(m.audioCodec, "aac");
    EXPECT_NEAR(m.beep, 1.0, 0.01);
}

// What an MPEG-4 file holds is copied from Matroska (with reordered frames, whose first
// packets come without a decode time; with and without sound; a clean remux of an
// MPEG-4 movie), WebM, QuickTime and a webcam's AVI (Motion JPEG and 16-bit PCM): every
// frame as it was, the sound as AAC where MP4 cannot hold it, in step. Clips from
// Matroska are joined too.
TEST_F(MovieClips, StreamCopyFromOtherContainers) {
    struct Case {
        const char* name;
        const char* videoCodec;
        const char* audioCodec;
        bool sound;
        const char* copied;  // the video codec in the copy
        const char* soundCopied;
    } cases[] = {{"clip.mkv", "libx264", "aac", true, "h264", "aac"},
                 {"silent.mkv", "libx264", "aac", false, "h264", ""},
                 {"clip.mov", "libx264", "aac", true, "h264", "aac"},
                 {"clip.webm", "libvpx-vp9 -deadline realtime -cpu-used 8", "libopus", true, "vp9", "aac"},
                 {"webcam.avi", "mjpeg", "pcm_s16le", true, "mjpeg", "aac"}};
    std::vector<std::pair<std::string, std::string>> sources;
    for (const Case& c : cases) {
        FlashBeep f;
        f.seconds = 2.0;
        f.flashAt = 1.0;
        f.videoCodec = c.videoCodec;
        f.audioCodec = c.audioCodec;
        f.sound = c.sound;
        ASSERT_TRUE(makeFlashBeepClip(dir.file(c.name), f)) << c.name;
        sources.emplace_back(dir.file(c.name), c.copied);
    }
    const std::string remux = dir.file("late-remux.mkv");
    ASSERT_TRUE(ffmpeg("-i " + quote(clip("late.mp4")) + " -c copy", remux));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file(c.name), out = dir.file(std::string(c.name) + ".mp4");
        const ToolRun run = runMovieTool({"compress", in, out}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const SyncMeasure source = measureFlashBeep(in), m = measureFlashBeep(out);
        EXPECT_EQ(m.videoCodec, c.copied);
        EXPECT_EQ(m.videoFrames, source.videoFrames);
        EXPECT_EQ(m.audioCodec, c.soundCopied);
        // Where the container put them (ffmpeg shifts a Matroska file's times by the
        // sound's priming).
        ASSERT_NEAR(source.flash, 1.0, 0.03);
        if (c.sound) {
            EXPECT_TRUE(inStep(m, source.flash));
            EXPECT_NEAR(m.audioEnd, source.audioEnd, 0.05);
        } else {
            EXPECT_NEAR(m.flash, source.flash, 0.002);
        }
    }
    {
        SCOPED_TRACE("remux");
        const std::string out = dir.file("late-remux.mp4");
        const ToolRun run = runMovieTool({"compress", remux, out}, dir.path());
        ASSERT_EQ(run.status, 0) << run.err;
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_EQ(m.videoCodec, "h264");
        EXPECT_EQ(m.videoFrames, 90);
        EXPECT_TRUE(inStep(m, 1.5));
        EXPECT_NEAR(m.audioEnd, 3.0, 0.05);
    }
    const std::string joined = dir.file("joined.mp4");
    const ToolRun run =
        runMovieTool({"compose", "--keep-sound", joined, dir.file("clip.mkv"), dir.file("clip.mkv")}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const SyncMeasure m = measureFlashBeep(joined);
    EXPECT_EQ(m.videoCodec, "h264");
    EXPECT_EQ(m.videoFrames, 120);
    EXPECT_TRUE(inStep(m, measureFlashBeep(dir.file("clip.mkv")).flash));
}

// A stream that an MPEG-4 file cannot hold (VP8) is not copied: the refusal names the
// track, its file and its codec, and says that a preset re-encodes it; with one, it is.
TEST_F(MovieClips, AStreamMP4CannotHoldIsNamed) {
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

// Every failure names the input and the cause: a file that is not a movie, a range
// beyond the movie's end. A size the encoder cannot take is rounded with a note.
TEST_F(MovieClips, FailuresNameTheInputAndTheCause) {
    const std::string notes = dir.file("notes.mp4"), out = dir.file("out.mp4");
    std::ofstream(notes) << "not a movie at all\n";
    const std::string silent = clip("silent.mp4");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"reverse", notes, out}, "cannot open " + notes + ": Invalid data found"},
        {{"recompress", notes, out}, "cannot open " + notes + ": Invalid data found"},
        {{"speed", "--scale", "2", notes, out}, "cannot open " + notes + ": Invalid data found"},
        {{"compose", out, silent, notes}, "cannot open " + notes + ": Invalid data found"},
        {{"compose", "--audio", notes, out, silent}, "cannot open " + notes + ": Invalid data found"},
        {{"compress", notes, out}, "cannot open " + notes + ": Invalid data found"},
        {{"images", "--size", "64x48", "--seconds-per-image", "1", "--audio", notes, out, silent},
         "cannot open " + notes + ": Invalid data found"},
        {{"filter", "-r", "@adjust exposure 0", "--range", "10,2", silent, out},
         "--range 10,2 starts beyond the end of " + silent + ", which lasts 2.00 s"},
    };
    for (const auto& [args, reason] : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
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
