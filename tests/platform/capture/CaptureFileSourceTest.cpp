// Camera pictures and microphone sound taken from files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

#include "tests/support/zavMovieTestSupport.h"
#include "platform/capture/zavCaptureFileSource.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "platform/image/zavPlatformImage.h"
#include "platform/dispatch/zavSerialQueue.h"

using namespace platform;
using zavtest::SampleCollector;

namespace {

// Clips made once per process.
struct Clips {
    // Members are initialised in declaration order, so dir must come before the paths built from
    // dir.file.
    zavtest::TempDir dir;
    std::string colours = dir.file("colours.mp4");  // red, lime, blue, white; one frame each
    std::string quadrant = dir.file("quadrant.mp4");  // 320x240, red top-left quadrant on blue
    std::string sound = dir.file("sound.wav");        // 1000 Hz, 0.5 s, 44.1 kHz stereo
    // False if any of the three ffmpeg steps failed; every test asserts it before using a clip.
    bool made = false;
    Clips() {
        // Frame n is red, lime, blue, white for n = 0..3.
        made = zavtest::ffmpeg("-f lavfi -i \"color=c=black:s=64x48:r=30:d=1\" -vf \"geq=r='255*(eq(N\\,0)+eq(N\\,3))'"
                               ":g='255*(eq(N\\,1)+eq(N\\,3))':b='255*(eq(N\\,2)+eq(N\\,3))'\" -frames:v 4 "
                               "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 1",
                               colours) &&
               zavtest::makeQuadrantClip(quadrant, 0.2, false) &&
               zavtest::ffmpeg("-f lavfi -i \"sine=frequency=1000:sample_rate=44100:duration=0.5\" -ac 2 -c:a pcm_s16le",
                               sound);
    }
};

// A function-local static: the clips are made on the first call only, with initialisation that is
// thread-safe under C++11, and they last until the process exits.
const Clips& clips() {
    static Clips c;
    return c;
}

std::shared_ptr<CaptureRegistry> registryWith(const std::string& json) {
    std::string error;
    // A parse or validation failure is recorded as a non-fatal failure and returns null, so a test
    // given a bad registry fails at its first use of it.
    auto r = CaptureRegistry::fromJson(nlohmann::json::parse(json), &error);
    EXPECT_TRUE(r) << error;
    return r;
}

// A stepped session of the back camera with the registry's files.
struct FileRig : zavtest::RegistryScope, zavtest::SessionRig {
    // Base classes are constructed in declaration order, so RegistryScope is fully set up before
    // SessionRig's constructor runs, and it is destroyed after SessionRig.
    explicit FileRig(std::shared_ptr<CaptureRegistry> registry) : zavtest::RegistryScope(CaptureMode::Stepped, registry) {}
};

// The name of a clear primary colour (or "?").
std::string colourName(const uint8_t* p) {
    // Above 200 counts as on and below 55 as off. Values in between give "?", so a colour that
    // drifted badly is never given a name.
    auto on = [](uint8_t v) { return v > 200; };
    auto off = [](uint8_t v) { return v < 55; };
    if (on(p[0]) && off(p[1]) && off(p[2])) return "red";
    if (off(p[0]) && on(p[1]) && off(p[2])) return "lime";
    if (off(p[0]) && off(p[1]) && on(p[2])) return "blue";
    if (on(p[0]) && on(p[1]) && on(p[2])) return "white";
    return "?";
}

// A still of the rig's camera as upright, straight RGBA (480 x 640); empty, with a
// failure added, when none comes.
std::vector<uint8_t> takeStill(FileRig& rig) {
    // The still arrives through a callback. The promise hands it to this thread, and the wait is
    // bounded by kEventWait so a still that never comes fails the test instead of hanging it.
    std::promise<std::shared_ptr<CapturePhoto>> done;
    rig.still->captureStillImageAsynchronously(rig.still->connection(CaptureMediaType::Video),
                                               [&](auto photo, const std::string&) { done.set_value(photo); });
    auto future = done.get_future();
    if (future.wait_for(zavtest::kEventWait) != std::future_status::ready) {
        ADD_FAILURE() << "no still came";
        return {};
    }
    auto photo = future.get();
    std::string error;
    // A null photo means the capture failed. Then no decode is tried and the error stays as it
    // was.
    auto image = photo ? PlatformImage::fromData(photo->jpeg.data(), photo->jpeg.size(), &error) : nullptr;
    if (!image) {
        ADD_FAILURE() << "no picture in the still: " << error;
        return {};
    }
    // uprightRaster applies the JPEG's orientation and unpremultiplied gives straight RGBA, so
    // callers index the result as a 480 x 640 portrait.
    return image->uprightRaster()->unpremultiplied();
}

TEST(CaptureFileSource, SteppedFramesAreTheMoviesFramesInOrderLooped) {
    ASSERT_TRUE(clips().made);
    // Raw string pieces splice the clip's path into the JSON.
    FileRig rig(registryWith(R"({"video": {"file": ")" + clips().colours + R"("}})"));
    std::vector<std::string> seen;  // read while the buffer is held
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
        // The collector also gets audio samples; only video frames are checked here.
        if (out.kind() != CaptureOutput::Kind::VideoData) return;
        ASSERT_TRUE(s->imageBuffer());
        // The 64x48 movie arrives at the camera format's 640x480 size, so the colour is read from
        // the centre.
        EXPECT_EQ(s->imageBuffer()->width(), 640);
        EXPECT_EQ(s->imageBuffer()->height(), 480);
        auto rgba = zavtest::nv12ToRGBA(*s->imageBuffer());
        seen.push_back(colourName(zavtest::pixelAt(rgba, 640, 480, 0.5, 0.5)));
    };
    rig.session->startRunning();
    // Frames 4 and 5 wrap around to movie frames 0 and 1, which gives red, lime, blue, white, red,
    // lime.
    ASSERT_TRUE(rig.session->deliverFrames(6));
    EXPECT_EQ(seen, (std::vector<std::string>{"red", "lime", "blue", "white", "red", "lime"}));
    // A still shows the frame last delivered.
    const auto px = takeStill(rig);
    // 480 x 640 pixels at 4 bytes each is 1228800 bytes; an empty result from a failed takeStill
    // stops the test here.
    ASSERT_EQ(px.size(), 480u * 640 * 4);
    EXPECT_EQ(colourName(zavtest::pixelAt(px, 480, 640, 0.5, 0.5)), "lime");
    rig.session->stopRunning();
}

// Frames 0-3 black, grey, white and orange, coded by ffmpeg in the matrix and range and tagged so.
bool makeLevelSequence(const std::string& path, const std::string& matrix, const std::string& range) {
    // In each channel's template, %1$s is frame 0's value and %2$s is frame 3's, while frames 1
    // and 2 are 128 and 255. The filled-in values give 0,0,0 and 192,64,32. The escaped commas
    // keep ffmpeg's filter parser from splitting the expression.
    const std::string level = "if(eq(N\\,0)\\,%1$s\\,if(eq(N\\,1)\\,128\\,if(eq(N\\,2)\\,255\\,%2$s)))";
    char r[160], g[160], b[160];
    std::snprintf(r, sizeof r, level.c_str(), "0", "192");
    std::snprintf(g, sizeof g, level.c_str(), "0", "64");
    std::snprintf(b, sizeof b, level.c_str(), "0", "32");
    // For the -colorspace tag, bt601 is written as smpte170m; bt709 keeps its own name.
    const std::string tag = matrix == "bt601" ? "smpte170m" : matrix;
    return zavtest::ffmpeg("-f lavfi -i \"color=c=black:s=64x48:r=30:d=1,format=gbrp,geq=r='" + std::string(r) +
                               "':g='" + g + "':b='" + b + "',scale=out_color_matrix=" + matrix + ":out_range=" +
                               range + ":flags=accurate_rnd+full_chroma_int,format=yuv420p\" -frames:v 4 -c:v libx264 "
                               "-preset veryfast -crf 10 -g 1 -color_primaries bt709 -color_trc bt709 -colorspace " +
                               tag + " -color_range " + range,
                           path);
}

// The centre colour of each frame as ffmpeg decodes the movie (rounding accurately).
std::vector<std::array<int, 3>> ffmpegCentres(const std::string& path, int w, int h) {
    // ffmpeg writes every frame as raw rgb24 to standard output, which runCommand returns as a
    // string; error output is discarded.
    const std::string rgb = zavtest::runCommand("ffmpeg -nostdin -v error -i " + zavtest::quote(path) +
                                                " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo "
                                                "-pix_fmt rgb24 - 2>/dev/null");
    std::vector<std::array<int, 3>> centres;
    const size_t frame = size_t(w) * h * 3;
    // Only whole frames are taken, so truncated output gives fewer centres, and the size assert in
    // the test catches that.
    for (size_t at = 0; at + frame <= rgb.size(); at += frame) {
        // For 64x48 the centre is row 24, column 32: (24 * 64 + 32) * 3 = byte 4704 of each frame.
        const auto* p = reinterpret_cast<const uint8_t*>(rgb.data() + at + (size_t(h / 2) * w + w / 2) * 3);
        centres.push_back({p[0], p[1], p[2]});
    }
    return centres;
}

TEST(CaptureFileSource, MovieFramesAndStillsKeepTheLevelsFfmpegDecodes) {
    ASSERT_TRUE(clips().made);
    // One limited-range BT.709 movie and one full-range BT.601 movie, so both matrices and both
    // ranges are decoded.
    for (const auto& [matrix, range] : {std::pair{"bt709", "tv"}, std::pair{"bt601", "pc"}}) {
        SCOPED_TRACE(std::string(matrix) + " " + range);
        const std::string movie = clips().dir.file(std::string("levels-") + matrix + "-" + range + ".mp4");
        ASSERT_TRUE(makeLevelSequence(movie, matrix, range));
        const auto reference = ffmpegCentres(movie, 64, 48);
        ASSERT_EQ(reference.size(), 4u);
        FileRig rig(registryWith(R"({"video": {"file": ")" + movie + R"("}})"));
        std::vector<std::array<int, 3>> seen;
        rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
            if (out.kind() != CaptureOutput::Kind::VideoData) return;
            const auto rgba = zavtest::nv12ToRGBA(*s->imageBuffer());
            const uint8_t* p = zavtest::pixelAt(rgba, 640, 480, 0.5, 0.5);
            seen.push_back({p[0], p[1], p[2]});
        };
        rig.session->startRunning();
        ASSERT_TRUE(rig.session->deliverFrames(4));
        ASSERT_EQ(seen.size(), 4u);
        // Each frame may differ from ffmpeg's decode by up to 3 per channel; the still goes
        // through JPEG as well and is allowed 4.
        for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(zavtest::colourNear(seen[i], reference[i], 3)) << "frame " << i;
        // The still of the last frame (orange), through JPEG.
        const auto px = takeStill(rig);
        ASSERT_EQ(px.size(), 480u * 640 * 4);
        const uint8_t* p = zavtest::pixelAt(px, 480, 640, 0.5, 0.5);
        EXPECT_TRUE(zavtest::colourNear({p[0], p[1], p[2]}, reference[3], 4));
        rig.session->stopRunning();
    }
}

// sensorToPortrait turns the 640x480 sensor-layout frame into a 480x640 upright picture.
TEST(CaptureFileSource, MovieFramesComeInTheSensorLayoutFillingThePortraitScene) {
    ASSERT_TRUE(clips().made);
    FileRig rig(registryWith(R"({"video": {"file": ")" + clips().quadrant + R"("}})"));
    std::vector<uint8_t> upright;
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
        if (out.kind() == CaptureOutput::Kind::VideoData)
            upright = zavtest::sensorToPortrait(zavtest::nv12ToRGBA(*s->imageBuffer()), 640, 480);
    };
    rig.session->startRunning();
    ASSERT_TRUE(rig.session->deliverFrames(1));
    ASSERT_EQ(upright.size(), 480u * 640 * 4);
    // The 4:3 landscape movie fills the 3:4 portrait scene in height, centred:
    // its red quadrant lies left of the centre line and above the middle.
    EXPECT_EQ(colourName(zavtest::pixelAt(upright, 480, 640, 0.4, 0.3)), "red");
    EXPECT_EQ(colourName(zavtest::pixelAt(upright, 480, 640, 0.6, 0.3)), "blue");
    EXPECT_EQ(colourName(zavtest::pixelAt(upright, 480, 640, 0.4, 0.7)), "blue");
    EXPECT_EQ(colourName(zavtest::pixelAt(upright, 480, 640, 0.02, 0.02)), "red");
    rig.session->stopRunning();
}

TEST(CaptureFileSource, SoundIsTheFileResampledToTheSessionFormatAndLooped) {
    ASSERT_TRUE(clips().made);
    std::string error;
    // The 44.1 kHz stereo WAV is opened resampled to 48000 Hz mono, so 0.5 s gives about 24000
    // frames. The margin of 64 allows for the resampler's ends.
    auto source = AudioFileSource::open(clips().sound, 48000, 1, &error);
    ASSERT_TRUE(source) << error;
    EXPECT_NEAR(double(source->frameCount()), 24000.0, 64.0);
    // Looped without a gap.
    const int64_t n = source->frameCount();
    // samples(start, count) wraps past the end, so six frames from n - 3 must equal the last three
    // followed by the first three.
    std::vector<int16_t> joined = source->samples(n - 3, 3);
    const auto start = source->samples(0, 3);
    joined.insert(joined.end(), start.begin(), start.end());
    EXPECT_EQ(source->samples(n - 3, 6), joined);
    // Positions wrap modulo the frame count: 2n + 5 reads the same as 5.
    EXPECT_EQ(source->samples(2 * n + 5, 4), source->samples(5, 4));

    FileRig rig(registryWith(R"({"audio": {"file": ")" + clips().sound + R"(", "sampleRate": 48000, "channels": 1}})"));
    std::vector<int16_t> heard;
    rig.collector->onSample = [&](CaptureOutput& out, const std::shared_ptr<SampleBuffer>& s) {
        if (out.kind() != CaptureOutput::Kind::AudioData) return;
        EXPECT_EQ(s->sampleRate(), 48000);
        EXPECT_EQ(s->channelCount(), 1);
        const auto* p = reinterpret_cast<const int16_t*>(s->data().data());
        // The audio is mono, so each sample is one int16.
        heard.insert(heard.end(), p, p + s->numSamples());
    };
    rig.session->startRunning();
    ASSERT_TRUE(rig.session->deliverFrames(6));
    rig.session->stopRunning();
    // Six frames at 30 fps: 0.2 s of the file from its start, a 1000 Hz tone.
    ASSERT_EQ(heard.size(), 9600u);
    EXPECT_EQ(heard, source->samples(0, 9600));
    int crossings = 0;
    // A change of sign counts as one crossing. A 1000 Hz tone over 0.2 s has 200 cycles, which
    // gives two crossings each, 400 in all.
    for (size_t k = 1; k < heard.size(); ++k) crossings += (heard[k - 1] < 0) != (heard[k] < 0);
    EXPECT_NEAR(crossings, 400, 4);
}

TEST(CaptureFileSource, FilesAreCheckedWhenTheConfigurationIsReadAndPathsAreRelativeToIt) {
    ASSERT_TRUE(clips().made);
    std::string error;
    EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json::parse(R"({"video": {"file": "/nonexistent/a.mp4"}})"),
                                           &error));
    // The missing path appears in the reason.
    EXPECT_NE(error.find("/nonexistent/a.mp4"), std::string::npos) << error;
    error.clear();
    // A sound file has no picture, a movie without sound no sound.
    EXPECT_FALSE(CaptureRegistry::fromJson(
        nlohmann::json::parse(R"({"devices": [{"id": "c", "videoFile": ")" + clips().sound + R"("}]})"), &error));
    EXPECT_NE(error.find("no video"), std::string::npos) << error;
    EXPECT_FALSE(CaptureRegistry::fromJson(
        nlohmann::json::parse(R"({"audio": {"file": ")" + clips().colours + R"("}})"), &error));
    EXPECT_NE(error.find("no sound"), std::string::npos) << error;
    // A number where a path belongs is refused as well.
    EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json::parse(R"({"video": {"file": 3}})"), &error));

    const std::string config = clips().dir.file("capture.json");
    std::ofstream(config) << R"({"devices": [{"id": "movie", "videoFile": "colours.mp4"}, {"id": "plain"}],
                                 "audio": {"file": "sound.wav"}})";
    // The relative names in the file resolve against the configuration file's directory, so
    // "colours.mp4" becomes the clip's full path.
    auto r = CaptureRegistry::fromFile(config, &error);
    ASSERT_TRUE(r) << error;
    EXPECT_EQ(r->device("movie")->info().videoFile, clips().colours);
    EXPECT_TRUE(r->device("plain")->info().videoFile.empty());
    ASSERT_TRUE(r->audio().file);
    // The config gives no sampleRate, and the file's 44.1 kHz sound is taken at 48000 Hz.
    EXPECT_EQ(r->audio().file->sampleRate(), 48000);
}

// A display matrix that scales the movie far up is refused with the reason when the
// configuration is read (it used to run out of memory making the upright picture); a
// modest one is taken.
TEST(CaptureFileSource, AMatrixThatMakesThePictureTooLargeIsRefused) {
    ASSERT_TRUE(clips().made);
    const std::string scaled = clips().dir.file("scaled.mp4");
    // Scaling 320x240 by 32767 gives a picture that opening refuses, and the reason gives the
    // source size exactly.
    ASSERT_TRUE(zavtest::writeScaledDisplayMatrix(clips().quadrant, scaled, 32767));
    std::string error;
    EXPECT_FALSE(VideoFileSource::open(scaled, &error));
    EXPECT_EQ(error, scaled + ": the display matrix makes its 320x240 picture larger than a picture may be");
    EXPECT_FALSE(CaptureRegistry::fromJson(nlohmann::json{{"video", {{"file", scaled}}}}, &error));
    EXPECT_NE(error.find("larger than a picture may be"), std::string::npos) << error;

    const std::string doubled = clips().dir.file("doubled.mp4");
    ASSERT_TRUE(zavtest::writeScaledDisplayMatrix(clips().quadrant, doubled, 2));
    auto source = VideoFileSource::open(doubled, &error);
    ASSERT_TRUE(source) << error;
    // A factor of 2 is accepted, and a 64x48 picture of it is 64 * 48 * 4 = 12288 bytes.
    EXPECT_EQ(source->currentPictureRGBA(64, 48, PatternSettings{}).size(), size_t(64 * 48 * 4));
}

}  // namespace
