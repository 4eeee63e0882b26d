// Tests of assets and the asset reader: probing, display matrices, key loading, decoding and bad files.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "tests/platform/media/zavMediaFixtures.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// This is the shared bound for every wait on a future in these tests, so a broken loader fails the
// test instead of hanging it.
constexpr auto kWait = zavtest::kEventWait;

// times holds every sample's presentation time. samples is filled only when asked for. audioFrames
// adds up numSamples over PCM buffers alone, so packets and video frames add nothing to it.
struct ReadResult {
    std::vector<MediaTime> times;
    std::vector<std::shared_ptr<SampleBuffer>> samples;
    int64_t audioFrames = 0;
};

// Drains the output until copyNextSampleBuffer returns null, which is the end, a cancel or a
// failure. Samples are kept only when keep is set, so by default each buffer is let go as soon as
// it has been read.
ReadResult readAll(const std::shared_ptr<AssetReaderOutput>& output, bool keep = false) {
    ReadResult r;
    while (auto s = output->copyNextSampleBuffer()) {
        r.times.push_back(s->presentationTimeStamp());
        if (s->kind() == SampleBuffer::Kind::PCM) r.audioFrames += s->numSamples();
        if (keep) r.samples.push_back(s);
    }
    return r;
}

// Sign changes of the first channel of 16-bit interleaved PCM.
int zeroCrossings(const std::vector<std::shared_ptr<SampleBuffer>>& samples) {
    // previous starts at 0, so the first loud sample only sets a sign and counts no crossing. For
    // example, the values 500, 100, -400 give one crossing: 100 is skipped as quiet, and 500 then
    // -400 change sign.
    int crossings = 0;
    int previous = 0;
    for (const auto& s : samples) {
        const auto* pcm = reinterpret_cast<const int16_t*>(s->data().data());
        for (int64_t i = 0; i < s->numSamples(); ++i) {
            // This reads channel 0 of frame i at index i * channelCount. It assumes the data is
            // s16 interleaved, as the decoded outputs here give it.
            const int v = pcm[i * s->channelCount()];
            if (std::abs(v) < 200) continue;  // ignore the quiet edges
            const int sign = v > 0 ? 1 : -1;
            if (previous != 0 && sign != previous) ++crossings;
            previous = sign;
        }
    }
    return crossings;
}

class AssetReaderTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp skips the test body, so no test runs against fixtures that failed
    // to be made.
    void SetUp() override {
        ASSERT_FALSE(mediaFixtures().clip.empty()) << "could not make the media fixtures";
    }

    // An output of the asset's first track of that type, decoded with the default settings.
    static std::shared_ptr<AssetReaderTrackOutput> decodedOutput(const std::shared_ptr<Asset>& asset, MediaType type) {
        // This indexes the first track without a check, so the asset must have at least one track
        // of that type.
        return AssetReaderTrackOutput::create(asset->tracksWithMediaType(type)[0], AssetReaderOutputSettings{});
    }
};

}  // namespace

// The clip fixture is 320x240 video at 30 frames per second, lasting 2 s with a zero start, plus
// stereo 44100 Hz AAC audio.
TEST_F(AssetReaderTest, ProbesTracksSizesRatesAndDuration) {
    auto asset = Asset::create(mediaFixtures().clip);
    ASSERT_EQ(asset->tracks().size(), 2u);
    auto video = asset->tracksWithMediaType(MediaType::Video);
    auto audio = asset->tracksWithMediaType(MediaType::Audio);
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(video[0]->naturalSize().width, 320);
    EXPECT_EQ(video[0]->naturalSize().height, 240);
    EXPECT_NEAR(video[0]->nominalFrameRate(), 30.0, 0.01);
    EXPECT_GT(video[0]->estimatedDataRate(), 0);
    EXPECT_TRUE(video[0]->preferredTransform().isIdentity());
    EXPECT_NEAR(video[0]->timeRange().duration.seconds(), 2.0, 0.05);
    EXPECT_EQ(video[0]->timeRange().start, MediaTime::zero());
    EXPECT_NEAR(asset->duration().seconds(), 2.0, 0.1);
    ASSERT_EQ(audio[0]->formatDescriptions().size(), 1u);
    EXPECT_EQ(audio[0]->formatDescriptions()[0]->sampleRate(), 44100);
    EXPECT_EQ(audio[0]->formatDescriptions()[0]->channelCount(), 2);
    EXPECT_EQ(audio[0]->formatDescriptions()[0]->codecName(), "aac");
    EXPECT_TRUE(asset->isReadable());
}

// The rotated fixture carries a display matrix. It comes back as a 90-degree turn, a=0 b=1 c=-1
// d=0, with tx = 240 shifting the turned picture back into positive x.
TEST_F(AssetReaderTest, DisplayMatrixBecomesThePreferredTransform) {
    auto asset = Asset::create(mediaFixtures().rotated);
    auto video = asset->tracksWithMediaType(MediaType::Video);
    ASSERT_EQ(video.size(), 1u);
    const AffineTransform t = video[0]->preferredTransform();
    EXPECT_NEAR(t.a, 0, 1e-6);
    EXPECT_NEAR(t.b, 1, 1e-6);
    EXPECT_NEAR(t.c, -1, 1e-6);
    EXPECT_NEAR(t.d, 0, 1e-6);
    EXPECT_NEAR(t.tx, 240, 1e-6);
    EXPECT_NEAR(t.ty, 0, 1e-6);
    // atan2(1, 0) is pi / 2, so the angle read from the matrix is a quarter turn.
    EXPECT_NEAR(std::atan2(t.b, t.a), M_PI / 2, 1e-6);
    // The asset's natural size is the size after the transform, so the 320x240 picture reads as
    // 240x320.
    EXPECT_EQ(asset->naturalSize().width, 240);
    EXPECT_EQ(asset->naturalSize().height, 320);
}

TEST_F(AssetReaderTest, KeysLoadAsynchronouslyAndLoadsNest) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto other = Asset::create(mediaFixtures().silent);
    // No key is loaded until it is asked for, so its status starts as Unknown.
    EXPECT_EQ(asset->statusOfValue("tracks"), KeyValueStatus::Unknown);
    std::promise<std::pair<KeyValueStatus, size_t>> done;
    asset->loadValuesAsynchronously({"tracks", "duration"}, [&] {
        // A load inside a load's handler, waited for here: one loader thread would deadlock.
        auto track = asset->tracksWithMediaType(MediaType::Video).at(0);
        std::promise<void> inner;
        other->loadValuesAsynchronously({"tracks"}, [&] { inner.set_value(); });
        // On a timeout the handler returns without setting done, so the wait at the outer future
        // fails the test rather than hanging it.
        if (inner.get_future().wait_for(kWait) != std::future_status::ready) return;
        done.set_value({other->statusOfValue("tracks"), other->tracks().size()});
    });
    auto f = done.get_future();
    // This waits on the outer handler, which itself waits for the nested load of the silent
    // fixture.
    ASSERT_EQ(f.wait_for(kWait), std::future_status::ready);
    auto [status, count] = f.get();
    EXPECT_EQ(status, KeyValueStatus::Loaded);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(asset->statusOfValue("tracks"), KeyValueStatus::Loaded);
    EXPECT_EQ(asset->statusOfValue("duration"), KeyValueStatus::Loaded);
    ErrorPtr error;
    // "colour" is not a key the asset can load, so asking for it gives Failed and fills the error.
    EXPECT_EQ(asset->statusOfValue("colour", &error), KeyValueStatus::Failed);
    EXPECT_TRUE(error);
}

TEST_F(AssetReaderTest, MissingAndCorruptFilesFailTheirKeys) {
    struct Case {
        std::string path;
        int code;
    };
    // A missing path must fail with the file-not-found code, while an existing file of garbage
    // bytes must fail as an unrecognized format.
    const Case cases[] = {{mediaFixtures().dir + "/missing.mp4", kMediaErrorFileNotFound},
                          {mediaFixtures().garbage, kMediaErrorFileFormatNotRecognized}};
    for (const auto& c : cases) {
        auto asset = Asset::create(c.path);
        std::promise<void> loaded;
        // The handler runs even when the load fails, so this wait also ends for bad files.
        asset->loadValuesAsynchronously({"tracks"}, [&] { loaded.set_value(); });
        ASSERT_EQ(loaded.get_future().wait_for(kWait), std::future_status::ready);
        ErrorPtr error;
        EXPECT_EQ(asset->statusOfValue("tracks", &error), KeyValueStatus::Failed) << c.path;
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->code, c.code) << c.path;
        EXPECT_TRUE(asset->tracks().empty());
        EXPECT_FALSE(asset->duration().isValid());
        ErrorPtr readerError;
        // A reader cannot be made over an asset whose tracks failed to load, and the reason comes
        // back through the error out-parameter.
        EXPECT_FALSE(AssetReader::create(asset, &readerError));
        EXPECT_TRUE(readerError);
    }
}

TEST_F(AssetReaderTest, VideoBecomesFullRange709PixelBuffersFromTimeZero) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    ASSERT_TRUE(reader);
    auto output = decodedOutput(asset, MediaType::Video);
    ASSERT_TRUE(reader->canAddOutput(output));
    reader->addOutput(output);
    // startReading moves the reader to Reading before any sample is asked for.
    ASSERT_TRUE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReaderStatus::Reading);
    auto first = output->copyNextSampleBuffer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->presentationTimeStamp(), MediaTime::zero());
    EXPECT_NEAR(first->duration().seconds(), 1.0 / 30, 1e-6);
    auto& pb = *first->imageBuffer();
    // The default settings decode to '420f', which is full-range biplanar 4:2:0, tagged with the
    // BT.709 matrix.
    EXPECT_EQ(pb.pixelFormat(), kPixelFormat420f);
    EXPECT_EQ(pb.width(), 320);
    EXPECT_EQ(pb.height(), 240);
    EXPECT_EQ(pb.attachment(kAttachmentYCbCrMatrix), kColorMatrixBT709);
    // Red quadrant top left, blue elsewhere (through BT.709 full range).
    const auto red = nv12PixelRGB(pb, 40, 30);
    // A tolerance of 16 per channel allows for chroma subsampling and compression loss near the
    // sampled points, which lie well inside their quadrants.
    const auto blue = nv12PixelRGB(pb, 280, 200);
    EXPECT_NEAR(red[0], 255, 16);
    EXPECT_NEAR(red[1], 0, 16);
    EXPECT_NEAR(red[2], 0, 16);
    EXPECT_NEAR(blue[0], 0, 16);
    EXPECT_NEAR(blue[1], 0, 16);
    EXPECT_NEAR(blue[2], 255, 16);
    auto rest = readAll(output);
    // The clip has 60 frames and one is already taken, so 59 remain. They must rise strictly, with
    // the last at 59/30 s.
    EXPECT_EQ(rest.times.size(), 59u);
    MediaTime previous = first->presentationTimeStamp();
    for (const auto& t : rest.times) {
        EXPECT_GT(t, previous);
        previous = t;
    }
    EXPECT_NEAR(previous.seconds(), 59.0 / 30, 1e-6);
    // Reading to the end of every output turns the status to Completed.
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
}

TEST_F(AssetReaderTest, AudioBecomesInterleavedS16AtTheAskedRateAndChannels) {
    struct Case {
        int rate, channels;
        int wantRate, wantChannels;
    };
    // A rate and channel count of 0 keep the source's 44100 Hz stereo. The second case resamples
    // and downmixes to 22050 Hz mono.
    for (const Case c : {Case{0, 0, 44100, 2}, Case{22050, 1, 22050, 1}}) {
        auto asset = Asset::create(mediaFixtures().clip);
        auto reader = AssetReader::create(asset);
        AssetReaderOutputSettings settings;
        settings.sampleRate = c.rate;
        settings.channelCount = c.channels;
        auto output = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Audio)[0], settings);
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        auto r = readAll(output, true);
        ASSERT_FALSE(r.samples.empty());
        EXPECT_EQ(r.samples[0]->sampleRate(), c.wantRate);
        EXPECT_EQ(r.samples[0]->channelCount(), c.wantChannels);
        EXPECT_EQ(r.samples[0]->audioFormat(), AudioSampleFormat::S16);
        EXPECT_NEAR(r.times[0].seconds(), 0.0, 0.001);
        // 2 s of sound (the encoder's priming is cut by the file's edit list).
        EXPECT_NEAR(double(r.audioFrames) / c.wantRate, 2.0, 0.05);
        // Samples follow each other without gaps.
        for (size_t i = 1; i < r.samples.size(); ++i)
            EXPECT_EQ(r.times[i], r.times[i - 1] + r.samples[i - 1]->duration());
        // 440 Hz: two sign changes per period.
        const double seconds = double(r.audioFrames) / c.wantRate;
        // A 440 Hz tone crosses zero 880 times a second. With the quiet samples skipped, the count
        // per second must land within 20 of that.
        EXPECT_NEAR(zeroCrossings(r.samples) / seconds, 880, 20);
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    }
}

TEST_F(AssetReaderTest, TimeRangeKeepsAssetTime) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    // The range starts at 1/2 s and lasts 1 s.
    reader->setTimeRange(MediaTimeRange::make(MediaTime::make(1, 2), MediaTime::make(1, 1)));
    auto video = decodedOutput(asset, MediaType::Video);
    auto audio = decodedOutput(asset, MediaType::Audio);
    reader->addOutput(video);
    reader->addOutput(audio);
    ASSERT_TRUE(reader->startReading());
    auto v = readAll(video);
    auto a = readAll(audio);
    // Thirty frames fall in that second. Their times stay in asset time, 0.5 s to 0.5 + 29/30 s,
    // and are not moved to zero.
    ASSERT_EQ(v.times.size(), 30u);
    EXPECT_NEAR(v.times.front().seconds(), 0.5, 1e-6);
    EXPECT_NEAR(v.times.back().seconds(), 0.5 + 29.0 / 30, 1e-6);
    ASSERT_FALSE(a.times.empty());
    EXPECT_NEAR(a.times.front().seconds(), 0.5, 1e-4);
    // The audio is cut to 1 s, which is 44100 frames, to within 0.1%.
    EXPECT_NEAR(double(a.audioFrames) / 44100, 1.0, 1e-3);
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
}

TEST_F(AssetReaderTest, TwoOutputsReadOnTwoThreads) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    auto video = decodedOutput(asset, MediaType::Video);
    auto audio = decodedOutput(asset, MediaType::Audio);
    reader->addOutput(video);
    reader->addOutput(audio);
    ASSERT_TRUE(reader->startReading());
    ReadResult v, a;
    // Each output is drained on its own thread at the same time. Both must still reach their full
    // length without one blocking the other for good.
    std::thread tv([&] { v = readAll(video); });
    std::thread ta([&] { a = readAll(audio); });
    tv.join();
    ta.join();
    EXPECT_EQ(v.times.size(), 60u);
    EXPECT_NEAR(double(a.audioFrames) / 44100, 2.0, 0.05);
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
}

TEST_F(AssetReaderTest, CancelStopsEveryOutput) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    auto video = decodedOutput(asset, MediaType::Video);
    reader->addOutput(video);
    ASSERT_TRUE(reader->startReading());
    // Two reads ensure that decoding is under way before the cancel.
    ASSERT_TRUE(video->copyNextSampleBuffer());
    ASSERT_TRUE(video->copyNextSampleBuffer());
    reader->cancelReading();
    EXPECT_EQ(reader->status(), AssetReaderStatus::Cancelled);
    EXPECT_FALSE(video->copyNextSampleBuffer());
    // A cancelled reader cannot be started again.
    EXPECT_FALSE(reader->startReading());
}

TEST_F(AssetReaderTest, PassThroughGivesThePacketsWithTheirDescription) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    // std::nullopt settings mean pass-through: the track's compressed packets come out undecoded,
    // with their format description attached.
    auto video = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0], std::nullopt);
    reader->addOutput(video);
    ASSERT_TRUE(reader->startReading());
    auto r = readAll(video, true);
    ASSERT_EQ(r.samples.size(), 60u);
    EXPECT_EQ(r.samples[0]->kind(), SampleBuffer::Kind::Packet);
    // The first packet of the H.264 track must be a key frame, so the stream can be decoded from
    // it.
    EXPECT_TRUE(r.samples[0]->isKeyFrame());
    ASSERT_TRUE(r.samples[0]->formatDescription());
    EXPECT_EQ(r.samples[0]->formatDescription()->codecName(), "h264");
    EXPECT_GT(r.samples[0]->dataLength(), 0u);
}

TEST_F(AssetReaderTest, OutputsOfAnotherAssetOrUnsupportedSettingsAreRefused) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto other = Asset::create(mediaFixtures().silent);
    auto reader = AssetReader::create(asset);
    auto foreign = decodedOutput(other, MediaType::Video);
    // An output built on another asset's track is refused by this reader.
    EXPECT_FALSE(reader->canAddOutput(foreign));
    AssetReaderOutputSettings odd;
    odd.pixelFormat = fourCC('y', 'u', 'v', 's');
    // The 'yuvs' pixel format is not offered for decoding, so create returns null instead of an
    // output. A null track does the same.
    EXPECT_FALSE(AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0], odd));
    EXPECT_FALSE(AssetReaderTrackOutput::create(nullptr, std::nullopt));
}

// A movie cut short (its index first, its media data truncated) gives the frames
// that are there and then ends or fails with an error: never a crash or a hang.
TEST_F(AssetReaderTest, TruncatedMovieEndsCleanly) {
    // Remuxing with -c copy and +faststart puts the movie index before the media data. This needs
    // ffmpeg on the PATH.
    const std::string whole = scratchPath("faststart.mp4");
    const std::string cut = scratchPath("truncated.mp4");
    ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + mediaFixtures().clip +
                           "' -c copy -movflags +faststart '" + whole + "'")
                              .c_str()),
              0);
    {
        std::ifstream in(whole, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Only the first 60% of the bytes are kept, for example 60000 of 100000. The index at the
        // front stays whole, and the media data is cut.
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 6 / 10);
    }
    auto asset = Asset::create(cut);
    // The index is intact, so probing succeeds even though the media data ends early.
    ASSERT_TRUE(asset->isReadable());
    auto reader = AssetReader::create(asset);
    ASSERT_TRUE(reader);
    auto video = decodedOutput(asset, MediaType::Video);
    auto audio = decodedOutput(asset, MediaType::Audio);
    reader->addOutput(video);
    reader->addOutput(audio);
    ASSERT_TRUE(reader->startReading());
    const auto v = readAll(video);
    const auto a = readAll(audio);
    EXPECT_GT(v.times.size(), 0u);
    // At least one frame but fewer than all 60 must come out before the output ends.
    EXPECT_LT(v.times.size(), 60u);
    const AssetReaderStatus status = reader->status();
    // Either outcome is accepted, but a Failed reader must carry an error.
    EXPECT_TRUE(status == AssetReaderStatus::Completed || status == AssetReaderStatus::Failed);
    if (status == AssetReaderStatus::Failed) {
        EXPECT_TRUE(reader->error());
    }
}

// A decoded video output decodes on a thread of its own, ahead of its caller up to its bound
// (frames of 320x240 in '420f' are 115200 bytes), and still gives every frame once, in order.
TEST_F(AssetReaderTest, VideoIsDecodedAheadOfTheCallerWithinItsBound) {
    // With the default bound the decoder runs 6 frames ahead. At 300000 bytes it runs 2 ahead,
    // because 2 * 115200 = 230400 fits and 3 * 115200 = 345600 does not. At 1 byte it still keeps
    // 1 frame ahead, even though a single frame exceeds the bound.
    struct Case {
        size_t limitBytes;
        size_t ahead;
    };
    for (const Case c : {Case{AssetReaderOutputSettings{}.decodeAheadBytes, 6}, Case{300000, 2}, Case{1, 1}}) {
        SCOPED_TRACE(c.limitBytes);
        auto asset = Asset::create(mediaFixtures().clip);
        auto reader = AssetReader::create(asset);
        AssetReaderOutputSettings settings;
        settings.decodeAheadBytes = c.limitBytes;
        auto video = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0], settings);
        reader->addOutput(video);
        ASSERT_TRUE(reader->startReading());
        // The decoding thread starts only with the first copy, so nothing is buffered straight
        // after startReading.
        EXPECT_EQ(video->framesDecodedAhead(), 0u);  // nothing is decoded before the first copy
        auto first = video->copyNextSampleBuffer();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->presentationTimeStamp().seconds(), 0.0);
        // With no further copy the decoding goes on, and stops at the bound.
        ASSERT_TRUE(zavtest::waitFor([&] { return video->framesDecodedAhead() >= c.ahead; }));
        // The count is first waited up to the bound, then required to be exactly the bound, which
        // shows the thread stopped there instead of running on.
        EXPECT_EQ(video->framesDecodedAhead(), c.ahead);
        const ReadResult rest = readAll(video);
        ASSERT_EQ(rest.times.size(), 59u);
        // Frames held ahead still come out once each and in order, at i/30 s.
        for (size_t i = 0; i < rest.times.size(); ++i) EXPECT_NEAR(rest.times[i].seconds(), double(i + 1) / 30, 1e-6);
        // Once the output is drained, nothing is left buffered ahead.
        EXPECT_EQ(video->framesDecodedAhead(), 0u);
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
    }
}

// A cancel stops the decoding thread, also while it waits for room, and wakes no frame
// after it; the reader and its output then go without waiting for anything.
TEST_F(AssetReaderTest, CancelEndsDecodingAheadAndTheReaderGoes) {
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    auto video = decodedOutput(asset, MediaType::Video);
    auto audio = decodedOutput(asset, MediaType::Audio);
    reader->addOutput(video);
    reader->addOutput(audio);
    ASSERT_TRUE(reader->startReading());
    ASSERT_TRUE(video->copyNextSampleBuffer());
    // With the default bound reached, the decoding thread is waiting for room when the cancel
    // comes.
    ASSERT_TRUE(zavtest::waitFor([&] { return video->framesDecodedAhead() == 6; }));
    reader->cancelReading();
    EXPECT_FALSE(video->copyNextSampleBuffer());
    // The cancel reaches every output, including the audio one that was never read.
    EXPECT_FALSE(audio->copyNextSampleBuffer());
    EXPECT_EQ(reader->status(), AssetReaderStatus::Cancelled);
    // Gone with its thread: the output's last holder joins it.
    std::weak_ptr<AssetReaderOutput> weak = video;
    // The weak pointer expires only when no owner of the output is left, neither the reader nor
    // its decoding thread.
    reader.reset();
    video.reset();
    EXPECT_TRUE(weak.expired());
}
