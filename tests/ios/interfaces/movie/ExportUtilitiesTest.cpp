// Tests of the movie writer's export utilities: compression, composition and speed changes.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/media/zavExportSession.h"
#include "tests/support/zavMovieTestSupport.h"
#include "tests/support/zavTestSupport.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

using namespace zavtest;
using ZAV::ZAVVideoWriter;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as bytes. If the file cannot be opened, the stream is in a failed state and
// the result is an empty string, so a missing file compares unequal to any saved content.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a composition and blocks until its completion reports. It expects exactly one call, then
// returns the flag the completion passed. EXPECT rather than ASSERT is used so a bad wait is
// recorded while the caller still receives a result. An empty quality is the copying form used
// below.
bool composeAndWait(const std::string& out, const std::vector<std::string>& clips,
                    const std::vector<std::string>* audio, bool keepSound, const std::string& quality = "") {
    CallWaiter done;
    // The completion captures `done` by reference. This holds only because `wait` runs before this
    // frame returns.
    ZAVVideoWriter::videoComposition(out, clips, audio, keepSound, quality, [&](bool ok) { done.call(ok); });
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
    return done.ok();
}

// The same wait-once wrapper as `composeAndWait`, for a time-scale remux of one input.
bool remuxAndWait(const std::string& out, const std::string& in, double scale, const std::string& quality) {
    CallWaiter done;
    ZAVVideoWriter::remuxingVideoWithTimescale(out, in, scale, quality, [&](bool ok) { done.call(ok); });
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
    return done.ok();
}

// Each test gets its own temporary directory and a freshly made three-second clip. An ASSERT
// failure in `SetUp` skips the test body.
class ExportUtilities : public ::testing::Test {
protected:
    void SetUp() override {
        clip3 = dir.file("clip3.mp4");
        // Later checks rely on this clip being 320 pixels wide, carrying one audio stream whose
        // tone measures 440 Hz, and lasting 3 s.
        ASSERT_TRUE(makeQuadrantClip(clip3, 3.0));
    }
    TempDir dir;
    std::string clip3;
};

// No preset: the streams are copied as they are, with the given metadata.
TEST_F(ExportUtilities, CompressPassthroughWithMetadata) {
    const std::string out = dir.file("copy.mp4");
    const std::vector<platform::MetadataItem> tags = {{"title", "夏天"}, {"comment", "zav"}};
    CallWaiter done;
    // Starts non-null so that a completion which never assigns `error` still fails the
    // `EXPECT_FALSE` below.
    platform::ErrorPtr error = platform::makeError("unset", 1, "unset");
    ZAVVideoWriter::compressVideo(out, clip3, "", true, &tags, [&](const platform::ErrorPtr& e) {
        error = e;
        done.call();
    });
    ASSERT_TRUE(done.wait());
    // gtest streams the message only on failure, so `description()` is reached only when `error`
    // is non-null.
    EXPECT_FALSE(error) << error->description();
    const auto info = probe(out);
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 320);
    EXPECT_EQ(streamsOfType(info, "audio").size(), 1u);
    EXPECT_EQ(info["format"]["tags"].value("title", ""), "夏天");
    EXPECT_EQ(info["format"]["tags"].value("comment", ""), "zav");
    EXPECT_NEAR(formatDuration(info), 3.0, 0.1);
    // Also checks the index atom is written ahead of the media data. The next line checks the
    // input file is not consumed.
    EXPECT_TRUE(moovBeforeMdat(out));
    EXPECT_TRUE(fs::exists(clip3));
}

// Presets by size; a missing input or an unknown preset is the export's error.
TEST_F(ExportUtilities, CompressPresetsAndErrors) {
    // Pairs each preset function with the width its output must have. Low scales the 320-wide clip
    // down to 192; medium and high keep 320.
    struct Case {
        void (*fn)(const std::string&, const std::string&, ZAVVideoWriter::ErrorCompletion);
        int width;
    } cases[] = {{ZAVVideoWriter::compressVideoWithLowQuality, 192},
                 {ZAVVideoWriter::compressVideoWithMediumQuality, 320},
                 {ZAVVideoWriter::compressVideoWithHighQuality, 320}};
    // Numbers the outputs so that each preset writes its own file.
    int k = 0;
    for (const Case& c : cases) {
        const std::string out = dir.file("preset" + std::to_string(k++) + ".mp4");
        CallWaiter done;
        // Starts true, so a completion that never runs cannot pass as success.
        bool failed = true;
        c.fn(out, clip3, [&](const platform::ErrorPtr& e) {
            failed = e != nullptr;
            done.call();
        });
        ASSERT_TRUE(done.wait());
        EXPECT_FALSE(failed);
        const auto video = streamsOfType(probe(out), "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0]["width"], c.width);
    }
    // One missing input and one unknown preset. Both share the output path `bad.mp4`, so the check
    // after each run also proves a failed export leaves no file behind.
    for (const auto& [input, preset] : std::vector<std::pair<std::string, std::string>>{
             {dir.file("missing.mp4"), "low"}, {clip3, "no such preset"}}) {
        CallWaiter done;
        platform::ErrorPtr error;
        ZAVVideoWriter::compressVideo(dir.file("bad.mp4"), input, preset, [&](const platform::ErrorPtr& e) {
            error = e;
            done.call();
        });
        ASSERT_TRUE(done.wait());
        EXPECT_TRUE(error) << preset;
        EXPECT_FALSE(fs::exists(dir.file("bad.mp4")));
    }
}

// A variable frame-rate clip (30 then 60 frames a second, its last frame stated
// without a duration) keeps every frame, the last one included, through the
// highest-quality export, a speed change and a composition.
TEST_F(ExportUtilities, VariableFrameRateKeepsItsLastFrame) {
    const std::string in = dir.file("vfr.mp4");
    // 2 s at 30 fps plus 1 s at 60 fps gives 60 + 60 = 120 frames. The assert on that count guards
    // the premise before any export runs.
    ASSERT_TRUE(ffmpeg("-filter_complex 'testsrc2=s=160x120:r=30:d=2[a];testsrc2=s=160x120:r=60:d=1[b];"
                       "[a][b]concat=n=2:v=1:a=0[v]' -map '[v]' -vsync vfr -c:v libx264 -preset veryfast "
                       "-pix_fmt yuv420p",
                       in));
    const size_t frames = videoFrameTimes(in).size();
    ASSERT_EQ(frames, 120u);
    const std::string highest = dir.file("vfr-highest.mp4");
    CallWaiter done;
    ZAVVideoWriter::compressVideoWithHighQuality(highest, in, [&](const platform::ErrorPtr& e) { done.call(!e); });
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(videoFrameTimes(highest).size(), frames);
    const std::string slow = dir.file("vfr-slow.mp4");
    // A time scale of 2 stretches timing but must keep all 120 frames.
    ASSERT_TRUE(remuxAndWait(slow, in, 2.0, platform::kExportPresetMediumQuality));
    EXPECT_EQ(videoFrameTimes(slow).size(), frames);
    // Joined by re-encoding, and by copying (the second clip's first frames decode
    // ahead of their time, before the first clip's last ones).
    for (const std::string quality : {platform::kExportPresetMediumQuality, ""}) {
        const std::string twice = dir.file("vfr-twice" + quality + ".mp4");
        ASSERT_TRUE(composeAndWait(twice, {in, in}, nullptr, false, quality)) << quality;
        const auto times = videoFrameTimes(twice);
        // Joining the clip to itself must yield 2 × 120 = 240 frames. Sorted times show the copied
        // second clip's early-decoding frames are not placed before the first clip's end.
        ASSERT_EQ(times.size(), 2 * frames) << quality;
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << quality;
    }
}

// An output that is the input (also through another path) is refused and nothing is removed.
TEST_F(ExportUtilities, OutputThatIsTheInputIsRefused) {
    const std::string before = readAll(clip3);
    // Names the same file through an extra `.` segment, so a plain string comparison with the
    // input would not catch the clash.
    const std::string other = dir.path() + "/./" + "clip3.mp4";
    CallWaiter done;
    platform::ErrorPtr error;
    ZAVVideoWriter::compressVideo(other, clip3, "low", [&](const platform::ErrorPtr& e) {
        error = e;
        done.call();
    });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(error);
    EXPECT_FALSE(composeAndWait(other, {clip3}, nullptr, false));
    const std::string tone = dir.file("tone.m4a");
    ASSERT_TRUE(makeTone(tone, 2));
    const std::string toneBefore = readAll(tone);
    const std::vector<std::string> audio{tone};
    // Here the output collides with an extra audio input rather than with a video clip.
    EXPECT_FALSE(composeAndWait(tone, {clip3}, &audio, false));
    EXPECT_FALSE(remuxAndWait(other, clip3, 2.0, "low"));
    // Byte-for-byte equality shows none of the four refused calls removed or overwrote an input.
    EXPECT_EQ(readAll(clip3), before);
    EXPECT_EQ(readAll(tone), toneBefore);
}

// Two 3-second clips give 6 seconds; the clips' sound follows them; an extra audio
// file of 10 s is cut to 6 s, one of 2 s covers the first 2 s.
TEST_F(ExportUtilities, CompositionLengthsAndSound) {
    const std::string second = dir.file("second.mp4");
    // A second 3-second clip with an 880 Hz tone, so each half of the joined sound can be told
    // apart by pitch.
    ASSERT_TRUE(makeQuadrantClip(second, 3.0, true, 320, 240, 30, 880));
    const std::string out = dir.file("composed.mp4");
    ASSERT_TRUE(composeAndWait(out, {clip3, second}, nullptr, true));
    auto info = probe(out);
    EXPECT_NEAR(formatDuration(info), 6.0, 0.15);
    // 6 s at 30 fps is 180 frames.
    EXPECT_EQ(videoFrameTimes(out).size(), 180u);
    ASSERT_EQ(streamsOfType(info, "audio").size(), 1u);
    const auto sound = audioMono(out);
    // Requires more than 5 s of samples at 44100 per second, so the 3 s split below has sound on
    // both sides.
    ASSERT_GT(sound.size(), size_t(44100 * 5));
    // The first 132300 samples come from `clip3`; the rest come from `second`.
    EXPECT_NEAR(dominantFrequency(std::vector<int16_t>(sound.begin(), sound.begin() + 44100 * 3)), 440, 10);
    EXPECT_NEAR(dominantFrequency(std::vector<int16_t>(sound.begin() + 44100 * 3, sound.end())), 880, 15);

    const std::string tone10 = dir.file("tone10.m4a"), tone2 = dir.file("tone2.m4a");
    ASSERT_TRUE(makeTone(tone10, 10, 660));
    ASSERT_TRUE(makeTone(tone2, 2, 660));
    const std::vector<std::string> long_{tone10}, short_{tone2};
    const std::string withLong = dir.file("long.mp4"), withShort = dir.file("short.mp4");
    ASSERT_TRUE(composeAndWait(withLong, {clip3, second}, &long_, false));
    info = probe(withLong);
    auto audio = streamsOfType(info, "audio");
    ASSERT_EQ(audio.size(), 1u);
    // The audio stream's own duration is used, because the container's duration would follow the 6
    // s of video. A missing value reads as "0" and fails.
    EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), 6.0, 0.1);
    EXPECT_NEAR(dominantFrequency(audioMono(withLong)), 660, 10);
    ASSERT_TRUE(composeAndWait(withShort, {clip3, second}, &short_, false));
    audio = streamsOfType(probe(withShort), "audio");
    ASSERT_EQ(audio.size(), 1u);
    // The 2 s tone is neither looped nor padded up to the video's 6 s.
    EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), 2.0, 0.1);
}

// A clip's sound is cut at its picture's length, so the next clip's sound starts with it.
TEST_F(ExportUtilities, ClipSoundIsCutAtItsVideo) {
    const std::string longSound = dir.file("longsound.mp4");
    // A 1-second picture paired with 3 s of sound. Joined with the 3 s clip, a total of 4 s for
    // both picture and sound shows the first clip's extra 2 s of sound were dropped.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"color=c=red:s=64x48:r=10:d=1\" -f lavfi -i "
                       "\"sine=frequency=440:sample_rate=44100:duration=3\" -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac",
                       longSound));
    const std::string out = dir.file("cut.mp4");
    ASSERT_TRUE(composeAndWait(out, {longSound, clip3}, nullptr, true));
    const auto info = probe(out);
    EXPECT_NEAR(formatDuration(info), 4.0, 0.15);
    const auto audio = streamsOfType(info, "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(std::stod(audio[0].value("duration", "0")), 4.0, 0.15);
}

// Refusals: no clips; a missing file (an existing output is left in place); a clip
// without video.
TEST_F(ExportUtilities, CompositionRefusals) {
    // Seeds the output with known text. After the three failing calls below, `readAll` proves it
    // is still intact.
    const std::string out = dir.file("existing.mp4");
    { std::ofstream(out) << "previous"; }
    {
        LogCapture log;
        EXPECT_FALSE(composeAndWait(out, {}, nullptr, false));
        // The empty clip list is refused with this logged message.
        EXPECT_TRUE(log.contains("Invalid Input!"));
    }
    EXPECT_FALSE(composeAndWait(out, {clip3, dir.file("missing.mp4")}, nullptr, false));
    const std::vector<std::string> missingAudio{dir.file("missing.m4a")};
    EXPECT_FALSE(composeAndWait(out, {clip3}, &missingAudio, false));
    EXPECT_EQ(readAll(out), "previous");
    const std::string soundOnly = dir.file("sound.m4a");
    ASSERT_TRUE(makeTone(soundOnly, 1));
    // A clip that has sound but no video stream is refused.
    EXPECT_FALSE(composeAndWait(dir.file("x.mp4"), {soundOnly}, nullptr, false));
}

// Time scale 2 doubles the duration and halves the pitch.
TEST_F(ExportUtilities, RemuxDoublesTheDuration) {
    const std::string out = dir.file("slow.mp4");
    ASSERT_TRUE(remuxAndWait(out, clip3, 2.0, "low"));
    const auto info = probe(out);
    EXPECT_NEAR(formatDuration(info), 6.0, 0.15);
    ASSERT_EQ(streamsOfType(info, "audio").size(), 1u);
    // Twice as slow halves the clip's 440 Hz tone to about 220 Hz.
    EXPECT_NEAR(dominantFrequency(audioMono(out)), 220, 8);
}

TEST_F(ExportUtilities, RemuxRefusals) {
    struct Case {
        double scale;
        std::string preset;
    } cases[] = {{1.0, "low"},  {0.0, "low"},         {-2.0, "low"}, {NAN, "low"},
                 {INFINITY, "low"}, {2.0, "passthrough"}, {2.0, ""},     {1e300, "low"}};
    for (const Case& c : cases) {
        const std::string out = dir.file("refused.mp4");
        LogCapture log;
        EXPECT_FALSE(remuxAndWait(out, clip3, c.scale, c.preset)) << c.scale << " " << c.preset;
        // Every refusal logs the same message and creates no output file.
        EXPECT_TRUE(log.contains("❌Invalid Argument Value!")) << c.scale << " " << c.preset;
        EXPECT_FALSE(fs::exists(out));
    }
    // A valid scale and preset with a missing input still fails.
    EXPECT_FALSE(remuxAndWait(dir.file("x.mp4"), dir.file("missing.mp4"), 2.0, "low"));
}

}  // namespace
