// Tests of the movie writer: live and offline frames, sound, transforms, crop areas, sizes and endings.

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/files/zavFileOps.h"
#include "tests/support/zavMovieTestSupport.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "platform/media/zavSampleBuffer.h"
#include "tests/support/zavTestSupport.h"
#include "ios/interfaces/movie/zavVideoSettings.h"
#include "ios/interfaces/movie/zavVideoFramePlanes.h"
#include "ios/interfaces/movie/zavVideoWriter.h"

using namespace zavtest;
using platform::MediaTime;
using ZAV::ZAVSharedGLContext;
using ZAV::ZAVVideoWriter;
namespace fs = std::filesystem;

namespace {

// How long the slow first frame keeps the sound waiting: longer than a loaded machine's
// pause, and ten times as long as the writer's wait takes to look again.
constexpr std::chrono::milliseconds kSlowPart{2500};

std::array<int, 4> cellColour(int cx, int cy) { return {40 + cx * 60, 40 + cy * 60, 230 - (cx + cy) * 25, 255}; }

// A frame producer: a context of the global share group on its own queue, as the
// recorders have, with one texture to hand to the writer.
class Producer {
public:
    Producer() : m_context(ZAVSharedGLContext::createGlobalSharedContext()) {}
    ~Producer() {
        m_context->syncProcessingQueue([&] {
            m_context->makeCurrent();
            if (m_texture) glDeleteTextures(1, &m_texture);
        });
    }
    void setPixels(const Pixels& pixels, int w, int h) {
        m_context->syncProcessingQueue([&] {
            m_context->makeCurrent();
            if (m_texture) glDeleteTextures(1, &m_texture);
            m_texture = uploadRGBA(pixels, w, h);
            glFlush();
        });
    }
    // Quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
    void setQuadrants(int w, int h) {
        setPixels(makeImage(w, h,
                            [&](int x, int y) {
                                const bool r = x >= w / 2, b = y >= h / 2;
                                if (!r && !b) return std::array<int, 4>{255, 0, 0, 255};
                                if (r && !b) return std::array<int, 4>{0, 255, 0, 255};
                                if (!r && b) return std::array<int, 4>{0, 0, 255, 255};
                                return std::array<int, 4>{255, 255, 255, 255};
                            }),
                  w, h);
    }
    void setGrid(int w, int h) {
        setPixels(makeImage(w, h, [&](int x, int y) { return cellColour(x * 4 / w, y * 4 / h); }), w, h);
    }
    void feed(ZAVVideoWriter& writer, MediaTime time, MediaTime duration = MediaTime::invalid()) {
        m_context->syncProcessingQueue([&] {
            m_context->makeCurrent();
            writer.processFrameWithTexture(m_texture, time, false, duration);
        });
    }

private:
    std::shared_ptr<ZAVSharedGLContext> m_context;
    GLuint m_texture = 0;
};

std::shared_ptr<platform::SampleBuffer> tone(int64_t firstSample, int count, int rate = 44100) {
    std::vector<uint8_t> data(size_t(count) * 2);
    for (int i = 0; i < count; ++i) {
        const int16_t v = int16_t(8000 * std::sin(2 * M_PI * 440 * double(firstSample + i) / rate));
        data[size_t(i) * 2] = uint8_t(v & 0xff);
        data[size_t(i) * 2 + 1] = uint8_t((v >> 8) & 0xff);
    }
    return platform::SampleBuffer::createPCM(platform::AudioSampleFormat::S16, rate, 1, std::move(data),
                                             MediaTime::make(firstSample, rate));
}

// Paces a live producer as a camera would: the next frame comes when the input has room.
void waitUntilReady(ZAVVideoWriter& writer) {
    // The previous frame is appended from the writer's queue: let that happen first.
    if (auto context = writer.sharedContext()) context->syncProcessingQueue([] {});
    if (auto input = writer.assetVideoInput()) input->waitUntilReadyForMoreMediaData(zavtest::kEventWait);
    // Live sound held for the picture goes in with each frame, and a live input drops what
    // finds its queue full: on a busy processor the encoder must first catch up with it.
    if (auto input = writer.assetAudioInput()) input->waitUntilReadyForMoreMediaData(zavtest::kEventWait);
}

void finish(ZAVVideoWriter& writer) {
    CallWaiter done;
    writer.finishRecordingWithCompletionHandler([&] { done.call(); });
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(done.calls(), 1);
}

class VideoWriter : public ::testing::Test {
protected:
    TempDir dir;
    Producer producer;
};

// The timeline starts at the first frame: frames at 5 s + i/30 lie at i/30 in the file;
// the picture is upright; the index comes first; the size is the requested one.
TEST_F(VideoWriter, LiveFramesMakeAMovie) {
    const std::string out = dir.file("live.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
    EXPECT_TRUE(writer->encodingLiveVideo());
    writer->setHasAudioTrack(false);
    EXPECT_TRUE(writer->audioEncodingOver());
    producer.setQuadrants(64, 48);
    producer.feed(*writer, MediaTime::make(150, 30));  // before the start: ignored
    writer->startRecording();
    EXPECT_TRUE(writer->isRecording());
    for (int i = 0; i < 30; ++i) {
        waitUntilReady(*writer);
        producer.feed(*writer, MediaTime::make(150 + i, 30));
        producer.feed(*writer, MediaTime::make(150 + i, 30));  // the same time again: skipped
        if (i == 10) {
            producer.feed(*writer, MediaTime::make(150 + 3, 30));   // earlier: skipped
            producer.feed(*writer, MediaTime::invalid());           // invalid: ignored
        }
    }
    finish(*writer);
    EXPECT_FALSE(writer->isRecording());
    producer.feed(*writer, MediaTime::make(1000, 30));  // after the finish: ignored

    const auto info = probe(out);
    const auto video = streamsOfType(info, "video");
    ASSERT_EQ(video.size(), 1u) << info.dump();
    EXPECT_EQ(video[0]["width"], 64);
    EXPECT_EQ(video[0]["height"], 48);
    EXPECT_EQ(video[0]["codec_name"], "h264");
    EXPECT_TRUE(streamsOfType(info, "audio").empty());
    const auto times = videoFrameTimes(out);
    ASSERT_EQ(times.size(), 30u);
    for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], double(i) / 30, 0.002) << i;
    EXPECT_TRUE(moovBeforeMdat(out));
    const auto rgb = frameRGB(out, 0, 64, 48);
    ASSERT_FALSE(rgb.empty());
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 8, 8), {255, 0, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 56, 8), {0, 255, 0}, 16));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 8, 40), {0, 0, 255}, 16));
    EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 56, 40), {255, 255, 255}, 16));
}

// Where a stream of the movie ends, in seconds: its start time plus its duration.
double streamEnd(const nlohmann::json& stream) {
    return std::stod(stream.value("start_time", std::string("0"))) + std::stod(stream.value("duration", std::string("0")));
}

// A live recording as a camera makes it on a busy processor: ten frames a second, each a
// thirtieth of a second long, and sound that runs 0.4 s ahead of the frames (it does not
// wait for the processor) and began before the first frame was drawn. The sound comes in
// from the first frame's time and ends where the last frame does.
TEST_F(VideoWriter, LiveSoundEndsWithTheLastFrame) {
    const std::string out = dir.file("live-sound.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
    writer->setHasAudioTrack(true);
    producer.setQuadrants(64, 48);
    writer->startRecording();
    const int rate = 44100, chunk = rate / 30;
    int64_t nextSample = int64_t(4.9 * rate);  // 0.1 s before the first frame
    {
        // The sound that waits is the writer's copy: the caller's buffer is let go at once.
        auto first = tone(nextSample, chunk, rate);
        std::weak_ptr<platform::SampleBuffer> watched = first;
        writer->processAudioBuffer(first);
        first.reset();
        writer->sharedContext()->syncProcessingQueue([] {});
        EXPECT_TRUE(watched.expired());
        nextSample += chunk;
    }
    for (int i = 0; i < 10; ++i) {
        const MediaTime time = MediaTime::make(50 + i, 10);
        while (nextSample < (time + MediaTime::make(4, 10)).convertScale(rate).value) {
            writer->processAudioBuffer(tone(nextSample, chunk, rate));
            nextSample += chunk;
        }
        waitUntilReady(*writer);
        producer.feed(*writer, time, MediaTime::make(1, 30));
    }
    finish(*writer);
    const auto info = probe(out);
    const auto video = streamsOfType(info, "video"), audio = streamsOfType(info, "audio");
    ASSERT_EQ(video.size(), 1u) << info.dump();
    ASSERT_EQ(audio.size(), 1u) << info.dump();
    EXPECT_EQ(videoFrameTimes(out).size(), 10u);
    EXPECT_NEAR(streamEnd(video[0]), 0.9 + 1.0 / 30, 0.002);
    EXPECT_NEAR(streamEnd(audio[0]), 0.9 + 1.0 / 30, 0.005);
    EXPECT_NEAR(std::stod(audio[0].value("start_time", std::string("1"))), 0.0, 0.005);
}

// Offline mode with audio: the default track is mono AAC at the session's rate; the
// writer's own key never reaches the encoder; the transform becomes the display matrix.
TEST_F(VideoWriter, OfflineWithAudioAndTransform) {
    const std::string out = dir.file("offline.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48}, platform::kFileTypeMPEG4,
                                                   nlohmann::json{{"EncodingLiveVideo", false}});
    EXPECT_FALSE(writer->encodingLiveVideo());
    writer->setHasAudioTrack(true);
    ASSERT_TRUE(writer->assetAudioInput());
    producer.setQuadrants(64, 48);
    writer->startRecordingInOrientation(platform::AffineTransform::makeRotation(M_PI / 2));
    int64_t nextSample = 0;
    for (int i = 0; i < 30; ++i) {
        producer.feed(*writer, MediaTime::make(i, 30));
        while (nextSample < int64_t(i + 1) * 44100 / 30) {
            writer->processAudioBuffer(tone(nextSample, 1024));
            nextSample += 1024;
        }
    }
    finish(*writer);
    const auto info = probe(out);
    const auto audio = streamsOfType(info, "audio");
    ASSERT_EQ(audio.size(), 1u) << info.dump();
    EXPECT_EQ(audio[0]["codec_name"], "aac");
    EXPECT_EQ(audio[0]["channels"], 1);
    EXPECT_EQ(audio[0]["sample_rate"], "44100");
    EXPECT_EQ(videoFrameTimes(out).size(), 30u);
    EXPECT_NEAR(std::abs(displayRotation(info)), 90.0, 0.01);
    EXPECT_NEAR(dominantFrequency(audioMono(out)), 440.0, 5.0);
}

// Offline, sound read before the first frame waits for it however long it takes to come
// (a loaded machine, an HDR movie's first conversion): here the first frame comes once the
// sound has waited 2.5 s for it, and the movie's sound still starts with its first sample.
TEST_F(VideoWriter, OfflineSoundWaitsForASlowFirstFrame) {
    const std::string out = dir.file("slow-first-frame.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48}, platform::kFileTypeMPEG4,
                                                   nlohmann::json{{"EncodingLiveVideo", false}});
    writer->setHasAudioTrack(true, platform::AudioSettings{platform::kAudioFormatMPEG4AAC, 44100, 1, 0, {}});
    producer.setQuadrants(64, 48);
    writer->startRecording();
    std::thread sound([&] {
        for (int64_t first = 0; first < 44100; first += 1024) writer->processAudioBuffer(tone(first, 1024));
    });
    // The slow first frame: held back until the sound has waited for it 2.5 s (the frames come
    // all the same when it never does, so that the sound's thread ends).
    const bool soundWaited = zavtest::waitFor([&] { return writer->longestOfflineWait() >= kSlowPart; });
    for (int i = 0; i < 30; ++i) producer.feed(*writer, MediaTime::make(i, 30));
    sound.join();
    ASSERT_TRUE(soundWaited) << "the sound waited at most " << writer->longestOfflineWait().count() << " ms";
    finish(*writer);
    const auto audio = streamsOfType(probe(out), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(std::stod(audio[0].value("start_time", "-1")), 0.0, 0.001);
    const std::vector<int16_t> samples = audioMono(out);
    ASSERT_GT(samples.size(), 44100u * 9 / 10);
    // The tone from the first samples on (the first hundred, past the encoder's ramp).
    int loud = 0;
    for (size_t i = 100; i < 300; ++i) loud += std::abs(samples[i]) > 1000 ? 1 : 0;
    EXPECT_GT(loud, 100);
}

// A producer that makes its frames in two textures in turn and hands each over kept until
// its next frame: offline, the writer reads a frame back while the next one is drawn into
// the other texture, and every frame of the movie is the one drawn for it, whether the
// writer draws the frame's planes or, told the texture is at the movie's size, reads the
// texture back as it is.
TEST_F(VideoWriter, FramesMadeInTurnAreEachWrittenAsDrawn) {
    const int w = 64, h = 48, count = 24;
    for (const bool sized : {false, true}) {
        const std::string out = dir.file(sized ? "in-turn-sized.mp4" : "in-turn.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {double(w), double(h)}, platform::kFileTypeMPEG4,
                                                       nlohmann::json{{"EncodingLiveVideo", false}});
        writer->setHasAudioTrack(false);
        writer->startRecording();
        auto colour = [](int i) {
            return std::array<int, 4>{(i * 37) % 200 + 30, (i * 91) % 200 + 30, 230 - i * 8, 255};
        };
        auto context = ZAVSharedGLContext::createGlobalSharedContext();
        GLuint textures[2] = {0, 0};
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            for (GLuint& t : textures) t = uploadRGBA(solidImage(w, h, 0, 0, 0), w, h);
        });
        const platform::Size size = sized ? platform::Size{double(w), double(h)} : platform::Size();
        for (int i = 0; i < count; ++i) {
            context->syncProcessingQueue([&] {
                context->makeCurrent();
                const auto c = colour(i);
                const Pixels pixels = solidImage(w, h, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]));
                glBindTexture(GL_TEXTURE_2D, textures[i % 2]);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
                glFinish();
                writer->processFrameWithTexture(textures[i % 2], MediaTime::make(i, 30), true, MediaTime::invalid(), size);
            });
        }
        finish(*writer);
        context->syncProcessingQueue([&] {
            context->makeCurrent();
            glDeleteTextures(2, textures);
        });
        ASSERT_EQ(videoFrameTimes(out).size(), size_t(count)) << sized;
        const auto frames = framesRGB(out, w, h);
        ASSERT_EQ(frames.size(), size_t(count)) << sized;
        for (int i = 0; i < count; ++i) {
            const auto c = colour(i);
            EXPECT_TRUE(colourNear(pixelAt(frames[size_t(i)], w, w / 2, h / 2), {c[0], c[1], c[2]}, 6))
                << "frame " << i << (sized ? ", read back as it is" : ", planes drawn");
        }
    }
}

// Crop (0.25, 0.25, 0.5, 0.5): the centre of the frame fills the movie.
TEST_F(VideoWriter, CropAreaWritesThePart) {
    const std::string out = dir.file("crop.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 64});
    writer->setHasAudioTrack(false);
    producer.setGrid(64, 64);
    writer->startRecording();
    writer->setCropArea({0.25, 0.25, 0.5, 0.5});
    {
        LogCapture log;
        writer->setCropArea({0, 0, 0, 1});
        writer->setCropArea({0, 0, NAN, 1});
        writer->setCropArea({0, 0, 1, -2});
        EXPECT_EQ(log.count("refused"), 3);
    }
    const platform::Rect crop = writer->cropArea();
    EXPECT_DOUBLE_EQ(crop.x, -0.5);
    EXPECT_DOUBLE_EQ(crop.width, 2.0);
    for (int i = 0; i < 3; ++i) producer.feed(*writer, MediaTime::make(i, 30));
    finish(*writer);
    const auto rgb = frameRGB(out, 0, 64, 64);
    ASSERT_FALSE(rgb.empty());
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx) {
            const auto c = cellColour(1 + qx, 1 + qy);
            EXPECT_TRUE(colourNear(pixelAt(rgb, 64, 16 + qx * 32, 16 + qy * 32), {c[0], c[1], c[2]}, 12))
                << "quadrant " << qx << "," << qy;
        }
}

TEST_F(VideoWriter, OddSizeIsRoundedDownToEven) {
    const std::string out = dir.file("odd.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {65, 49});
    EXPECT_EQ(writer->videoSize().width, 64);
    EXPECT_EQ(writer->videoSize().height, 48);
    writer->setHasAudioTrack(false);
    producer.setQuadrants(65, 49);
    writer->startRecording();
    for (int i = 0; i < 3; ++i) producer.feed(*writer, MediaTime::make(i, 30));
    finish(*writer);
    const auto video = streamsOfType(probe(out), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0]["width"], 64);
    EXPECT_EQ(video[0]["height"], 48);
}

// Endings that produce no movie call the block once and leave no file.
TEST_F(VideoWriter, EndingsWithoutAMovie) {
    {  // no frame
        const std::string out = dir.file("empty.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
        writer->setHasAudioTrack(true);
        writer->startRecording();
        writer->processAudioBuffer(tone(0, 1024));  // live, before the first frame: dropped
        finish(*writer);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(fs::directory_iterator(dir.path()), fs::directory_iterator()) << "a temporary file was left";
    }
    {  // a writer that fails: a codec it cannot write
        const std::string out = dir.file("failed.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48}, platform::kFileTypeMPEG4,
                                                       nlohmann::json{{"AVVideoCodecKey", "jpeg"}});
        writer->setHasAudioTrack(false);
        writer->startRecording();
        producer.setQuadrants(64, 48);
        LogCapture log;
        producer.feed(*writer, MediaTime::make(0, 30));
        producer.feed(*writer, MediaTime::make(1, 30));
        EXPECT_EQ(log.count("Can't record frame!"), 2) << log.text();
        finish(*writer);
        EXPECT_FALSE(fs::exists(out));
    }
    {  // cancelled
        const std::string out = dir.file("cancelled.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
        writer->setHasAudioTrack(false);
        writer->startRecording();
        producer.setQuadrants(64, 48);
        producer.feed(*writer, MediaTime::make(0, 30));
        writer->cancelRecording();
        EXPECT_FALSE(writer->isRecording());
        finish(*writer);
        EXPECT_FALSE(fs::exists(out));
    }
    {  // finished after clear: the block at once
        const std::string out = dir.file("cleared.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
        writer->startRecording();
        writer->clear();
        int calls = 0;
        writer->finishRecordingWithCompletionHandler([&] { ++calls; });
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(fs::exists(out));
    }
    {  // finished twice: the second finds no writer and answers at once
        const std::string out = dir.file("twice.mp4");
        auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48});
        writer->setHasAudioTrack(false);
        writer->startRecording();
        producer.setQuadrants(64, 48);
        producer.feed(*writer, MediaTime::make(0, 30));
        finish(*writer);
        EXPECT_TRUE(fs::exists(out));
        LogCapture log;
        finish(*writer);
        EXPECT_TRUE(log.contains("finishRecording before startRecording"));
        writer->cancelRecording();  // after completion: nothing changes
        EXPECT_TRUE(fs::exists(out));
    }
}

// Settings completed with the size; compression properties kept.
TEST_F(VideoWriter, SettingsAreCompletedWithTheSize) {
    const std::string out = dir.file("rate.mp4");
    nlohmann::json settings = {{"EncodingLiveVideo", false},
                               {"AVVideoCodecKey", "avc1"},
                               {"AVVideoCompressionPropertiesKey", {{"AVVideoAverageBitRateKey", 200000}}}};
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {64, 48}, platform::kFileTypeMPEG4, settings);
    EXPECT_FALSE(writer->encodingLiveVideo());
    auto input = writer->assetVideoInput();
    ASSERT_TRUE(input && input->videoSettings());
    EXPECT_EQ(input->videoSettings()->width, 64);
    EXPECT_EQ(input->videoSettings()->height, 48);
    EXPECT_DOUBLE_EQ(input->videoSettings()->compression.averageBitRate, 200000);
}

// Greys from black to white come back as they went in: the frames are coded at limited
// range as the file says (a mismatch would crush or wash out the ends).
TEST_F(VideoWriter, GreysKeepTheirLevels) {
    const std::string out = dir.file("greys.mp4");
    auto writer = ZAVVideoWriter::initWithMovieURL(out, {160, 32});
    writer->setHasAudioTrack(false);
    const int levels[5] = {0, 64, 128, 190, 255};
    producer.setPixels(makeImage(160, 32, [&](int x, int) {
                           const int l = levels[x / 32];
                           return std::array<int, 4>{l, l, l, 255};
                       }),
                       160, 32);
    writer->startRecording();
    for (int i = 0; i < 3; ++i) {
        waitUntilReady(*writer);
        producer.feed(*writer, MediaTime::make(i, 30));
    }
    finish(*writer);
    const auto rgb = frameRGB(out, 0, 160, 32);
    ASSERT_FALSE(rgb.empty());
    for (int band = 0; band < 5; ++band) {
        const int l = levels[band];
        EXPECT_TRUE(colourNear(pixelAt(rgb, 160, band * 32 + 16, 16), {l, l, l}, 2)) << l;
    }
}

// The writer's planes pass: luma from each pixel, chroma from the mean of each 2x2
// block, BT.709 at limited range, computed here on the CPU; a width whose chroma rows
// end inside a texel (22: 11 chroma samples in 3 texels). A texture taken as it is, read
// back and coded on the CPU, gives the same planes.
class VideoFramePlanes : public GLTest {};

TEST_F(VideoFramePlanes, CodesBT709LimitedRangePlanes) {
    const int w = 22, h = 10;
    const Pixels rgba = makeImage(w, h, [](int x, int y) {
        return std::array<int, 4>{x * 11, y * 25, (x * y * 7) % 256, 255};
    });
    const GLuint texture = uploadRGBA(rgba, w, h, GL_LINEAR);
    auto planes = ZAV::ZAVVideoFramePlanes::create(w, h);
    ASSERT_TRUE(planes);
    auto channel = [&](int x, int y, int c) { return rgba[(size_t(y) * w + size_t(x)) * 4 + size_t(c)] / 255.0; };
    auto luma = [&](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    std::shared_ptr<platform::PixelBuffer> buffer;
    for (const bool taken : {true, false}) {
        buffer = planes->makeBuffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->pixelFormat(), platform::kPixelFormat420Planar);
        EXPECT_EQ(buffer->attachment(platform::kAttachmentYCbCrMatrix), platform::kColorMatrixBT709);
        if (taken)
            planes->take(texture);
        else
            planes->draw(texture);
        ASSERT_TRUE(planes->readInto(*buffer));
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double Y = 16 + 219 * luma(channel(x, y, 0), channel(x, y, 1), channel(x, y, 2));
                worst = std::max(worst, std::abs(buffer->baseAddress(0)[size_t(y) * buffer->bytesPerRow(0) + size_t(x)] -
                                                 int(std::lround(Y))));
            }
        for (int cy = 0; cy < h / 2; ++cy)
            for (int cx = 0; cx < w / 2; ++cx) {
                double mean[3] = {0, 0, 0};
                for (int c = 0; c < 3; ++c)
                    for (int k = 0; k < 4; ++k) mean[c] += channel(cx * 2 + k % 2, cy * 2 + k / 2, c) / 4;
                const double Yc = luma(mean[0], mean[1], mean[2]);
                const double cb = 128 + 224 * (mean[2] - Yc) / 1.8556, cr = 128 + 224 * (mean[0] - Yc) / 1.5748;
                const size_t at = size_t(cy) * buffer->bytesPerRow(1) + size_t(cx);
                worst = std::max(worst, std::abs(buffer->baseAddress(1)[at] - int(std::lround(cb))));
                worst = std::max(worst, std::abs(buffer->baseAddress(2)[at] - int(std::lround(cr))));
            }
        EXPECT_LE(worst, 1) << (taken ? "taken" : "drawn");
    }
    glDeleteTextures(1, &texture);

    // Only a planar buffer of the pass's size is filled.
    EXPECT_FALSE(planes->readInto(*platform::PixelBuffer::create(w, h, platform::kPixelFormat420f)));
    EXPECT_FALSE(planes->readInto(*platform::PixelBuffer::create(w + 2, h, platform::kPixelFormat420Planar)));
    // Rows padded beyond whole texels are filled through a row buffer.
    auto padded = platform::PixelBuffer::create(w, h, platform::kPixelFormat420Planar, 64);
    ASSERT_TRUE(planes->readInto(*padded));
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(padded->baseAddress(0) + size_t(y) * padded->bytesPerRow(0),
                                 buffer->baseAddress(0) + size_t(y) * buffer->bytesPerRow(0), size_t(w)));
    // Odd sizes have no planes pass.
    EXPECT_FALSE(ZAV::ZAVVideoFramePlanes::create(21, 10));
}

}  // namespace
