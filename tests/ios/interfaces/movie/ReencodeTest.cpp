// Tests of the re-encoding utilities: movies from images, reversed movies and re-compression.

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/image/zavBitmapContext.h"
#include "tests/support/zavMovieTestSupport.h"
#include "platform/image/zavPlatformImage.h"
#include "tests/support/zavTestSupport.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

using namespace zavtest;
using ZAV::ZAVPlatformImageRef;
using ZAV::ZAVVideoWriter;
namespace fs = std::filesystem;

namespace {

// Builds a one-colour image from premultiplied pixels: each colour channel is scaled by a / 255
// with integer division. For example, r = 255 with a = 128 stores 128, and a = 0 stores all zeros.
ZAVPlatformImageRef solid(int w, int h, int r, int g, int b, int a = 255) {
    // Premultiplied pixels.
    const Pixels p = makeImage(w, h, [&](int, int) {
        return std::array<int, 4>{r * a / 255, g * a / 255, b * a / 255, a};
    });
    return platform::PlatformImage::create(platform::Raster::create(w, h, p));
}

// Runs generateVideoWithImages with a getter that indexes the vector, then blocks until the
// completion block has run. It expects exactly one call and returns the block's flag. A null audio
// pointer means no sound track. The lambdas capture by reference, so the wait is what keeps images
// and the waiter alive while the writer calls them.
bool imagesAndWait(const std::string& out, platform::Size size, const std::vector<ZAVPlatformImageRef>& images,
                   double seconds, const std::string* audio = nullptr, const std::string& quality = "") {
    CallWaiter done;
    ZAVVideoWriter::generateVideoWithImages(
        out, size, images.size(), [&](size_t i) { return images[i]; }, audio, quality, seconds,
        [&](bool ok) { done.call(ok); });
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
    return done.ok();
}

// Every test gets its own temporary directory. Output names from dir.file only need to be unique
// within one test.
class Reencode : public ::testing::Test {
protected:
    TempDir dir;
};

// Image k starts at exactly k x S and the movie lasts n x S, whether the
// temporary movie is copied or re-encoded: 0.4 s keeps its own spacing, 1.5 s
// is not rounded to whole seconds.
TEST_F(Reencode, ImageTimes) {
    // Three 8 x 8 images (red, green, blue), each smaller than the 64 x 48 movie they are written
    // into.
    const std::vector<ZAVPlatformImageRef> images = {solid(8, 8, 255, 0, 0), solid(8, 8, 0, 255, 0),
                                                     solid(8, 8, 0, 0, 255)};
    struct Case {
        double seconds;
        std::string quality;
    } cases[] = {{0.5, "highest"}, {0.4, "highest"}, {2.0, "highest"}, {0.7, "highest"}, {1.5, ""}, {0.4, ""}};
    // Numbers the output files so each case writes its own movie and no case reads an earlier one.
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, quality \"" << c.quality << "\"");
        const std::string out = dir.file("times" + std::to_string(k++) + ".mp4");
        ASSERT_TRUE(imagesAndWait(out, {64, 48}, images, c.seconds, nullptr, c.quality));
        const auto times = videoFrameTimes(out);
        ASSERT_EQ(times.size(), images.size());
        // Image i must start at i times the spacing within 1 ms. With 0.7 s the starts are 0, 0.7
        // and 1.4.
        for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], double(i) * c.seconds, 0.001) << i;
        const auto info = probe(out);
        // The container duration and the video stream's own duration must both be three spacings:
        // 1.5 s gives 4.5 s. A stream without a duration reads as 0 and fails.
        EXPECT_NEAR(formatDuration(info), 3 * c.seconds, 0.001);
        EXPECT_NEAR(std::stod(streamsOfType(info, "video")[0].value("duration", "0")), 3 * c.seconds, 0.001);
    }
}

// Images are stretched over the whole size; a transparent image never shows the one before.
TEST_F(Reencode, ImagesStretchedAndCleared) {
    // 4 x 2, left half red, right half green: stretched to 64 x 48.
    const Pixels halves = makeImage(4, 2, [](int x, int) {
        // Columns 0 and 1 are red and columns 2 and 3 are green, so in the 64-wide movie the
        // boundary falls at column 32.
        return x < 2 ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 255, 0, 255};
    });
    const std::vector<ZAVPlatformImageRef> images = {
        platform::PlatformImage::create(platform::Raster::create(4, 2, halves)), solid(8, 8, 0, 0, 0, 0)};
    const std::string out = dir.file("stretched.mp4");
    ASSERT_TRUE(imagesAndWait(out, {64, 48}, images, 1.0));
    const auto first = frameRGB(out, 0, 64, 48), second = frameRGB(out, 1, 64, 48);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // Red near the top (y 4) and bottom (y 44) of the left half shows the two-row image was
    // stretched over the full height. The second frame must be black on both sides, so neither
    // colour of the first image survives under the transparent one.
    EXPECT_TRUE(colourNear(pixelAt(first, 64, 8, 4), {255, 0, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(first, 64, 8, 44), {255, 0, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(first, 64, 56, 24), {0, 255, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(second, 64, 8, 24), {0, 0, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(second, 64, 56, 24), {0, 0, 0}, 16));
}

TEST_F(Reencode, ImagesWithSound) {
    const std::string tone = dir.file("tone.m4a");
    // The test only checks that the given sound file adds exactly one audio stream next to the
    // single video stream.
    ASSERT_TRUE(makeTone(tone, 5));
    const std::string out = dir.file("sound.mp4");
    ASSERT_TRUE(imagesAndWait(out, {64, 48}, {solid(8, 8, 255, 0, 0), solid(8, 8, 0, 0, 255)}, 1.0, &tone));
    const auto info = probe(out);
    ASSERT_EQ(streamsOfType(info, "audio").size(), 1u);
    EXPECT_EQ(streamsOfType(info, "video").size(), 1u);
}

TEST_F(Reencode, ImageFailures) {
    const std::string out = dir.file("failed.mp4");
    {
        LogCapture log;
        // The getter returns null for the second image, which must fail the whole movie and log
        // the generation error.
        EXPECT_FALSE(imagesAndWait(out, {64, 48}, {solid(8, 8, 255, 0, 0), nullptr}, 1.0));
        EXPECT_TRUE(log.contains("❌Error when generating video...")) << log.text();
    }
    // Zero, negative, NaN, infinite and huge spacings. Each must call the block exactly once
    // before generateVideoWithImages returns; a plain counter is read right after the call with no
    // waiter, so this is checked directly.
    for (double seconds : {0.0, -1.0, double(NAN), double(INFINITY), 1e12}) {
        int calls = 0;
        bool ok = true;
        ZAVVideoWriter::generateVideoWithImages(
            out, {64, 48}, 1, [](size_t) { return solid(8, 8, 1, 2, 3); }, nullptr, "", seconds, [&](bool r) {
                ok = r;
                ++calls;
            });
        EXPECT_EQ(calls, 1) << seconds;  // at once
        EXPECT_FALSE(ok) << seconds;
    }
    // None of the refused or failed attempts may leave an output file behind.
    EXPECT_FALSE(fs::exists(out));
}

// Frames A, B, C at 0, 1, 2 come out as C, B, A at 0, 1, 2, and the sound is
// reversed in each channel: a left tone that rises from 440 to 880 Hz falls
// from 880 to 440, a right one that falls from 1320 to 660 rises, each on its own side.
TEST_F(Reencode, ReverseOrder) {
    const std::string in = dir.file("abc.mp4"), out = dir.file("cba.mp4");
    // Source movie: a 3 s, 48 kHz stereo tone that switches frequency at 1.5 s in each channel,
    // plus three one-second colour segments at 1 fps. -g 1 makes every frame a key frame.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"aevalsrc=if(lt(t\\,1.5)\\,sin(2*PI*440*t)\\,sin(2*PI*880*t))/2|"
                       "if(lt(t\\,1.5)\\,sin(2*PI*1320*t)\\,sin(2*PI*660*t))/2:s=48000:d=3:c=stereo\" "
                       "-filter_complex 'color=c=red:s=64x48:r=1:d=1[a];color=c=lime:s=64x48:r=1:d=1[b];"
                       "color=c=blue:s=64x48:r=1:d=1[c];[a][b][c]concat=n=3:v=1:a=0[v]' -map '[v]' -map 0:a "
                       "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 1 -c:a aac",
                       in));
    CallWaiter done;
    ZAVVideoWriter::reverseVideo(out, in, [&](bool ok) { done.call(ok); });
    ASSERT_TRUE(done.wait());
    ASSERT_TRUE(done.ok());
    const auto times = videoFrameTimes(out);
    ASSERT_EQ(times.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(times[i], double(i), 0.01);
    // The reversed order is blue, then lime (pure green), then red.
    const std::array<int, 3> expected[3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        const auto rgb = frameRGB(out, i, 64, 48);
        ASSERT_FALSE(rgb.empty());
        EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 32, 24), expected[i], 16)) << "frame " << i;
    }
    const auto audio = streamsOfType(probe(out), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["channels"], 2);
    EXPECT_EQ(audio[0]["sample_rate"], "48000");
    const auto left = audioChannel(out, 0), right = audioChannel(out, 1);
    // The windows 0.2–1.3 s and 1.7–2.8 s stay 0.2 s clear of the 1.5 s switch, so each window
    // holds a single tone.
    EXPECT_NEAR(dominantFrequency(samplesBetween(left, 0.2, 1.3)), 880, 10);
    EXPECT_NEAR(dominantFrequency(samplesBetween(left, 1.7, 2.8)), 440, 10);
    EXPECT_NEAR(dominantFrequency(samplesBetween(right, 0.2, 1.3)), 660, 10);
    EXPECT_NEAR(dominantFrequency(samplesBetween(right, 1.7, 2.8)), 1320, 10);
}

// Whether two movies show the same picture at the frames: the same shown size
// (orientation included) and the same colour at the middle of each quadrant.
::testing::AssertionResult sameShownPicture(const std::string& a, int frameA, const std::string& b, int frameB) {
    // Displayed sizes are compared first, so a lost or wrong rotation fails here before any pixel
    // is examined.
    const auto sizeA = shownSize(probe(a)), sizeB = shownSize(probe(b));
    if (sizeA != sizeB)
        return ::testing::AssertionFailure() << "shown as " << sizeA[0] << "x" << sizeA[1] << " and " << sizeB[0]
                                             << "x" << sizeB[1];
    // Both frames are decoded as shown at 32 x 32, and the centre of each 16 x 16 quadrant is
    // sampled. The tolerance of 40 allows for re-encoding loss.
    const auto rgbA = shownFrameRGB(a, frameA, 32, 32), rgbB = shownFrameRGB(b, frameB, 32, 32);
    if (rgbA.empty() || rgbB.empty()) return ::testing::AssertionFailure() << "a frame did not decode";
    for (const auto& [x, y] : {std::pair{8, 8}, std::pair{24, 8}, std::pair{8, 24}, std::pair{24, 24}}) {
        auto near = colourNear(pixelAt(rgbB, 32, x, y), pixelAt(rgbA, 32, x, y), 40);
        // The failing result gets the sampled coordinates appended before it is returned.
        if (!near) return near << " at (" << x << ", " << y << ")";
    }
    return ::testing::AssertionSuccess();
}

// Reversing and re-encoding keep what the source had: its display matrix (so a
// portrait clip stays upright), its channel layout (mono stays mono, stereo keeps
// each tone on its side, 5.1 comes down to stereo) and its sample rate.
TEST_F(Reencode, ReverseAndRecompressKeepOrientationChannelsAndRate) {
    // Each source gives the display rotation in degrees, the sample rate, the channel count made,
    // and the channel count expected out: six channels must come out as two.
    struct Source {
        int rotation, rate, channels;
        int outChannels;
    } sources[] = {{90, 48000, 2, 2}, {-90, 22050, 1, 1}, {180, 48000, 6, 2}};
    int k = 0;
    for (const Source& c : sources) {
        const std::string in = dir.file("phone" + std::to_string(k++) + ".mp4");
        ASSERT_TRUE(makePhoneClip(in, 160, 120, 1.0, c.rotation, c.rate, c.channels));
        // Each source is both reversed and recompressed. k has already been advanced, so the two
        // outputs of one source share a number and differ only by prefix.
        for (const bool reverse : {true, false}) {
            SCOPED_TRACE(testing::Message() << (reverse ? "reverse" : "recompress") << " of rotation " << c.rotation
                                            << ", " << c.channels << " channels at " << c.rate);
            const std::string out = dir.file(std::string(reverse ? "reversed" : "recompressed") +
                                             std::to_string(k) + ".mp4");
            CallWaiter done;
            if (reverse)
                ZAVVideoWriter::reverseVideo(out, in, [&](bool ok) { done.call(ok); });
            else
                ZAVVideoWriter::recompressVideo(out, in, nlohmann::json(), [&](bool ok) { done.call(ok); });
            ASSERT_TRUE(done.wait());
            ASSERT_TRUE(done.ok());
            const auto info = probe(out);
            EXPECT_TRUE(rotationIs(info, c.rotation));
            EXPECT_TRUE(sameShownPicture(in, 0, out, 0));
            const auto audio = streamsOfType(info, "audio");
            ASSERT_EQ(audio.size(), 1u);
            EXPECT_EQ(audio[0]["channels"], c.outChannels);
            EXPECT_EQ(audio[0]["sample_rate"], std::to_string(c.rate));
            // The clips are expected to carry 440 Hz in the first channel and 1000 Hz in the
            // second; the second is checked only for stereo outputs.
            EXPECT_NEAR(dominantFrequency(audioChannel(out, 0)), 440, 10);
            if (c.outChannels == 2) {
                EXPECT_NEAR(dominantFrequency(audioChannel(out, 1)), 1000, 10);
            }
        }
    }
}

TEST_F(Reencode, ReverseSilentAndFailures) {
    const std::string in = dir.file("silent.mp4"), out = dir.file("out.mp4");
    // A two-frame clip with no audio. Reversing it must succeed, add no audio stream and keep both
    // frames.
    ASSERT_TRUE(makeColourSequence(in, {"red", "blue"}));
    CallWaiter done;
    ZAVVideoWriter::reverseVideo(out, in, [&](bool ok) { done.call(ok); });
    ASSERT_TRUE(done.wait());
    EXPECT_TRUE(done.ok());
    const auto info = probe(out);
    EXPECT_TRUE(streamsOfType(info, "audio").empty());
    EXPECT_EQ(videoFrameTimes(out).size(), 2u);

    const std::string junk = dir.file("junk.mp4");
    // The junk file holds 4096 random bytes; the echoed "ok" confirms the shell command ran to its
    // end.
    ASSERT_EQ(runCommand("head -c 4096 /dev/urandom > " + quote(junk) + "; echo ok"), "ok\n");
    for (const std::string& input : {dir.file("missing.mp4"), junk, in}) {
        int calls = 0;
        bool ok = true;
        // Three refused cases: a missing file, random bytes, and a valid clip whose target is the
        // clip itself.
        const std::string target = input == in ? in : dir.file("never.mp4");  // the input itself: refused
        ZAVVideoWriter::reverseVideo(target, input, [&](bool r) {
            ok = r;
            ++calls;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(ok) << input;
    }
    // After the failures no output exists and the source still decodes to its two frames.
    EXPECT_FALSE(fs::exists(dir.file("never.mp4")));
    EXPECT_EQ(videoFrameTimes(in).size(), 2u);
}

// Same waiting pattern as imagesAndWait, for recompressVideo with a settings object.
bool recompressAndWait(const std::string& out, const std::string& in, const nlohmann::json& settings) {
    CallWaiter done;
    ZAVVideoWriter::recompressVideo(out, in, settings, [&](bool ok) { done.call(ok); });
    EXPECT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
    return done.ok();
}

TEST_F(Reencode, RecompressKeepsSizeOrTakesSettings) {
    const std::string in = dir.file("in.mp4");
    // The expectations below take the quadrant clip to be 320 x 240 with 30 frames and stereo
    // sound. Empty settings must keep all three, and must place the index before the media data.
    ASSERT_TRUE(makeQuadrantClip(in, 1.0));
    const std::string plain = dir.file("plain.mp4");
    ASSERT_TRUE(recompressAndWait(plain, in, nlohmann::json()));
    auto info = probe(plain);
    auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 320);
    EXPECT_EQ(video[0]["height"], 240);
    EXPECT_EQ(videoFrameTimes(plain).size(), 30u);
    ASSERT_EQ(streamsOfType(info, "audio").size(), 1u);
    EXPECT_EQ(streamsOfType(info, "audio")[0]["channels"], 2);
    EXPECT_TRUE(moovBeforeMdat(plain));

    const std::string sized = dir.file("sized.mp4");
    // Explicit codec and size keys override the source size.
    ASSERT_TRUE(recompressAndWait(sized, in,
                                  nlohmann::json{{"AVVideoCodecKey", "avc1"},
                                                 {"AVVideoWidthKey", 160},
                                                 {"AVVideoHeightKey", 120}}));
    video = streamsOfType(probe(sized), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 160);
    EXPECT_EQ(video[0]["height"], 120);
}

// A still picture whose data rate is tiny (one key frame, then frames that repeat
// it) keeps its picture when it is re-encoded at its own rate: the first frame too.
TEST_F(Reencode, RecompressKeepsAStarvedPicture) {
    const std::string picture = dir.file("still.png"), in = dir.file("still.mp4");
    // One PNG frame is looped for 20 s at 10 fps into 200 frames. Frames 0, 30 and 199 cover the
    // first, a middle and the last.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"testsrc2=s=320x240:r=1:d=1\" -frames:v 1", picture));
    ASSERT_TRUE(ffmpeg("-loop 1 -framerate 10 -t 20 -i " + quote(picture) + " -c:v libx264 -crf 20 -pix_fmt yuv420p",
                       in));
    const auto video = streamsOfType(probe(in), "video");
    ASSERT_EQ(video.size(), 1u);
    // A missing bit_rate reads as 0 and so passes this precondition.
    ASSERT_LT(std::stod(video[0].value("bit_rate", "0")), 8000);  // a starved source
    const std::string out = dir.file("still-out.mp4");
    ASSERT_TRUE(recompressAndWait(out, in, nlohmann::json()));
    for (const int n : {0, 30, 199}) {
        const auto source = frameRGB(in, n, 320, 240), result = frameRGB(out, n, 320, 240);
        ASSERT_FALSE(source.empty());
        ASSERT_FALSE(result.empty());
        double difference = 0;
        // The mean absolute difference per RGB byte must stay under 5 for each sampled frame.
        for (size_t i = 0; i < source.size(); ++i) difference += std::abs(int(source[i]) - int(result[i]));
        EXPECT_LT(difference / double(source.size()), 5.0) << "frame " << n;
    }
}

TEST_F(Reencode, RecompressTwoAudioTracks) {
    const std::string in = dir.file("two.mp4");
    // Two audio tracks at different rates, 440 Hz at 44100 and 880 Hz at 48000, each made mono by
    // -ac 1.
    ASSERT_TRUE(ffmpeg("-f lavfi -i \"color=c=red:s=64x48:r=10:d=1\" -f lavfi -i "
                       "\"sine=frequency=440:sample_rate=44100:duration=1\" -f lavfi -i "
                       "\"sine=frequency=880:sample_rate=48000:duration=1\" -map 0:v -map 1:a -map 2:a -ac 1 "
                       "-c:v libx264 -pix_fmt yuv420p -c:a aac",
                       in));
    const std::string out = dir.file("two-out.mp4");
    ASSERT_TRUE(recompressAndWait(out, in, nlohmann::json()));
    const auto audio = streamsOfType(probe(out), "audio");
    ASSERT_EQ(audio.size(), 2u);
    // Each keeps its own rate (the other's would resample it), in the file's order.
    EXPECT_EQ(audio[0]["sample_rate"], "44100");
    EXPECT_EQ(audio[1]["sample_rate"], "48000");
    // audioMono with an index decodes one track, so each track's tone is checked on its own.
    EXPECT_NEAR(dominantFrequency(audioMono(out, 0)), 440, 10);
    EXPECT_NEAR(dominantFrequency(audioMono(out, 1)), 880, 10);
}

TEST_F(Reencode, RecompressFailures) {
    const std::string in = dir.file("in.mp4");
    ASSERT_TRUE(makeColourSequence(in, {"red"}));
    // Refused cases: a missing input, an output equal to the input, a non-numeric width and an
    // unsupported codec.
    EXPECT_FALSE(recompressAndWait(dir.file("o.mp4"), dir.file("missing.mp4"), nlohmann::json()));
    EXPECT_FALSE(recompressAndWait(in, in, nlohmann::json()));
    EXPECT_FALSE(recompressAndWait(dir.file("o.mp4"), in, nlohmann::json{{"AVVideoWidthKey", "wide"}}));
    EXPECT_FALSE(recompressAndWait(dir.file("o.mp4"), in, nlohmann::json{{"AVVideoCodecKey", "jpeg"}}));
    // No output may exist, and the input must still hold its single frame.
    EXPECT_FALSE(fs::exists(dir.file("o.mp4")));
    EXPECT_EQ(videoFrameTimes(in).size(), 1u);
}

}  // namespace
