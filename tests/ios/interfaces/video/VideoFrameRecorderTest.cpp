// The offline re-encoder: frames, sound, metadata and progress of a save, the
// frame-rate limit, turned sources, failures that are reported, cancelling.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/zavMovieTestSupport.h"
#include "platform/media/zavAsset.h"
#include "ios/interfaces/core/zavProcessingContext.h"
#include "tests/support/zavTestSupport.h"
#include "tests/support/zavVideoFixtures.h"
#include "ios/interfaces/movie/zavVideoWriter.h"
#include "ios/interfaces/video/zavVideoFrameRecorder.h"

using namespace platform;
using namespace ZAV;

namespace {

// Reports whether stat succeeds on the path; the cancelling and failure tests use it to check that
// no output file is left behind.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Ends the recording when reading completes, as the video view does.
class Saver : public ZAVVideoFrameRecorderDelegate, public ZAVFrameUpdateDelegate {
public:
    // Counts every end of reading. A null recorder marks the run as failed and nothing is ended,
    // which is how the start-without-set-up, end() and writer-failure cases are detected.
    // Otherwise the recording is ended with this saver's quality and metadata, and finished flips
    // only in endRecording's completion.
    void videoReadingComplete(const std::shared_ptr<ZAVVideoFrameRecorder>& recorder) override {
        ++readingEnds;
        if (!recorder) {
            failed = true;
            return;
        }
        // The completion captures this, so the Saver must outlive the recording; each test holds
        // it in a shared_ptr until after clear().
        recorder->endRecording([this] { finished = true; }, quality, true, &metadata);
    }
    // Called from the recorder's side for each frame. The progress sample is taken only while the
    // weak recorder is still alive, and it is guarded by m because the test thread reads the
    // vector after the save.
    void frameUpdated() override {
        if (auto r = recorder.lock()) {
            std::lock_guard<std::mutex> lock(m);
            progress.push_back(r->progress());
        }
        ++frames;
    }
    // Weak so that the Saver does not keep the recorder alive. It is set in make(), or after the
    // fact for generateVideoWithFilter, whose frames before that point are counted but give no
    // progress sample.
    std::weak_ptr<ZAVVideoFrameRecorder> recorder;
    std::vector<MetadataItem> metadata;
    // Level 0 by default; tests that imitate the video view's save raise it to 1.
    std::string quality = ZAVFrameRecorder::qualityForCompressionLevel(0);
    // Atomic because the recorder's threads write them while the test thread polls them in
    // waitFor.
    std::atomic<int> readingEnds{0}, frames{0};
    std::atomic<bool> finished{false}, failed{false};
    std::mutex m;
    std::vector<float> progress;
};

class VideoFrameRecorderTest : public ::testing::Test {
protected:
    // The frame-rate limit is set on the class, not on a recorder, so it is put back to 0 after
    // each test. Otherwise the 30 fps limit from the 60 fps test would carry into later tests.
    void TearDown() override { ZAVVideoFrameRecorder::setFPSLimit(0); }
    // Both delegates are wired before set-up, so even a failure reported during start() reaches
    // this saver.
    std::shared_ptr<ZAVVideoFrameRecorder> make(const std::shared_ptr<Saver>& saver) {
        auto r = ZAVVideoFrameRecorder::initWithContext(ZAVSharedGLContext::globalGLContext());
        r->setVideoFrameRecorderDelegate(saver);
        r->setUpdateDelegate(saver);
        saver->recorder = r;
        return r;
    }
    // Turns the asynchronous set-up into a bool: -1 means no answer yet, 1 means accepted and 0
    // means refused. A wait that times out fails the expectation and also returns false.
    bool setup(const std::shared_ptr<ZAVVideoFrameRecorder>& r, std::shared_ptr<Asset> asset) {
        std::atomic<int> result{-1};
        r->setupWithAsset(std::move(asset), [&](bool ok) { result = ok ? 1 : 0; });
        EXPECT_TRUE(zavtest::waitFor([&] { return result.load() >= 0; }));
        return result.load() == 1;
    }
    std::string out(const std::string& name) { return zavtest::videoTempDir() + "/" + name; }
};

TEST_F(VideoFrameRecorderTest, ASaveKeepsEveryFrameTheSoundAndTheMetadataThroughTheLook) {
    // The default clip, as the checks below show, is 30 frames over one second, 64 pixels wide,
    // with sound and a title tag of zavclip.
    const std::string clip = zavtest::makeClip({});
    auto asset = Asset::create(clip);
    auto saver = std::make_shared<Saver>();
    saver->metadata = asset->metadata();
    saver->quality = ZAVFrameRecorder::qualityForCompressionLevel(1);  // as the video view saves
    auto r = make(saver);
    r->setPlayAtActualSpeed(true);
    r->setFilterWithConfig("@adjust brightness 0.3");
    ASSERT_TRUE(setup(r, asset));
    // Before start the progress is exactly 0, and it must reach exactly 1 once the save finishes.
    EXPECT_EQ(r->progress(), 0.0f);
    const std::string target = out("save.mp4");
    r->startRecording(target, r->videoResolution());
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_EQ(saver->readingEnds.load(), 1);
    EXPECT_EQ(r->progress(), 1.0f);
    // One frameUpdated per source frame: 30 in, 30 reported.
    EXPECT_EQ(saver->frames.load(), 30);
    {
        std::lock_guard<std::mutex> lock(saver->m);
        // Progress samples must never go backwards; the last one sampled during the run must be
        // past 0.9 even though the final 1.0 is read separately.
        for (size_t i = 1; i < saver->progress.size(); ++i) EXPECT_GE(saver->progress[i], saver->progress[i - 1]);
        ASSERT_FALSE(saver->progress.empty());
        EXPECT_GT(saver->progress.back(), 0.9f);
    }
    ASSERT_TRUE(exists(target));
    // count_frames makes ffprobe decode the stream, so this counts frames actually written rather
    // than trusting the header.
    EXPECT_EQ(zavtest::ffprobe(target, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    EXPECT_NEAR(std::stod(zavtest::ffprobe(target, "stream=duration", "v:0")), 1.0, 0.05);
    // The sound gets a wider tolerance than the video because its encoded length can differ by
    // encoder padding.
    EXPECT_NEAR(std::stod(zavtest::ffprobe(target, "stream=duration", "a:0")), 1.0, 0.1);
    EXPECT_EQ(zavtest::ffprobe(target, "format_tags=title", "v:0"), "zavclip");
    EXPECT_EQ(zavtest::ffprobe(target, "stream=width", "v:0"), "64");
    r->clear();
}

// The video view's save keeps the source's sound as it is laid out: stereo at
// 48 kHz stays stereo at 48 kHz, each tone on its side.
TEST_F(VideoFrameRecorderTest, ASaveKeepsTheSourcesChannelsAndRate) {
    zavtest::ClipOptions o;
    o.stereo48k = true;
    const std::string clip = zavtest::makeClip(o);
    auto saver = std::make_shared<Saver>();
    saver->quality = ZAVFrameRecorder::qualityForCompressionLevel(1);
    auto r = make(saver);
    ASSERT_TRUE(setup(r, Asset::create(clip)));
    const std::string target = out("stereo.mp4");
    r->startRecording(target, r->videoResolution());
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_EQ(zavtest::ffprobe(target, "stream=channels", "a:0"), "2");
    EXPECT_EQ(zavtest::ffprobe(target, "stream=sample_rate", "a:0"), "48000");
    // Channel 0 must carry the 440 Hz tone and channel 1 the 1000 Hz tone, so the channels were
    // neither swapped nor mixed down.
    EXPECT_NEAR(zavtest::dominantFrequency(zavtest::audioChannel(target, 0)), 440, 10);
    EXPECT_NEAR(zavtest::dominantFrequency(zavtest::audioChannel(target, 1)), 1000, 10);
    r->clear();
}

// A save keeps every sound track, the main (default) one first whatever its place in the
// file, each at its own channels and rate, and copies the subtitles: read together on the
// sound's thread, each into its own track.
TEST_F(VideoFrameRecorderTest, ASaveKeepsEverySoundTrackAndTheSubtitles) {
    const std::string dir = zavtest::videoTempDir(), clip = dir + "/tracks.mp4", srt = dir + "/tracks.srt";
    std::ofstream(srt) << "1\n00:00:00,100 --> 00:00:00,300\nHello\n";
    // Builds a clip whose second sound stream (1000 Hz, 48 kHz, made stereo) is marked default
    // while the first (440 Hz mono at 44.1 kHz) is not, plus an SRT subtitle stored as mov_text.
    // The save must therefore reorder the sound tracks.
    ASSERT_TRUE(zavtest::ffmpeg(
        "-f lavfi -i \"color=c=gray:s=64x48:r=30:d=0.5\" -f lavfi -i \"sine=frequency=440:sample_rate=44100:d=0.5\" "
        "-f lavfi -i \"sine=frequency=1000:sample_rate=48000:d=0.5\" -i " + zavtest::quote(srt) +
            " -map 0 -map 1 -map 2 -map 3 -ac:a:1 2 -disposition:a:0 0 -disposition:a:1 default -c:v libx264 "
            "-pix_fmt yuv420p -c:a aac -c:s mov_text",
        clip));
    auto saver = std::make_shared<Saver>();
    saver->quality = ZAVFrameRecorder::qualityForCompressionLevel(1);
    auto r = make(saver);
    ASSERT_TRUE(setup(r, Asset::create(clip)));
    const std::string target = out("tracks-out.mp4");
    r->startRecording(target, r->videoResolution());
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    // ffprobe prints sample_rate before channels, so "48000\n2" means the default 1000 Hz track
    // came out first, still stereo at 48 kHz.
    EXPECT_EQ(zavtest::ffprobe(target, "stream=channels,sample_rate", "a:0"), "48000\n2");
    EXPECT_EQ(zavtest::ffprobe(target, "stream=channels,sample_rate", "a:1"), "44100\n1");
    // The tones confirm the order: track 0 is the 1000 Hz source, track 1 the 440 Hz one.
    EXPECT_NEAR(zavtest::dominantFrequency(zavtest::audioMono(target, 0), 44100), 1000, 10);
    EXPECT_NEAR(zavtest::dominantFrequency(zavtest::audioMono(target, 1), 44100), 440, 10);
    // The subtitle stream must survive in its source codec.
    EXPECT_EQ(zavtest::ffprobe(target, "stream=codec_name", "s"), "mov_text");
    r->clear();
}

TEST_F(VideoFrameRecorderTest, TheFrameRateLimitKeepsEverySecondFrameOfA60FpsClip) {
    zavtest::ClipOptions o;
    o.fps = 60;
    o.frames = 60;
    o.audio = false;
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    // Set after make() but before set-up. With a 60-frame, 60 fps clip (one second), a 30 fps
    // limit must give 30 frames, every second one.
    ZAVVideoFrameRecorder::setFPSLimit(30);
    ASSERT_TRUE(setup(r, Asset::create(zavtest::makeClip(o))));
    const std::string target = out("limit.mp4");
    r->startRecording(target);
    r->start();
    // The clip has no sound, so no sound loop runs even right after start.
    EXPECT_FALSE(r->audioLoopRunning());
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_EQ(saver->frames.load(), 30);
    EXPECT_EQ(zavtest::ffprobe(target, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    r->clear();
}

TEST_F(VideoFrameRecorderTest, AQuarterTurnedSourceIsSavedUpright) {
    zavtest::ClipOptions o;
    o.rotate = 90;
    o.audio = false;
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    ASSERT_TRUE(setup(r, Asset::create(zavtest::makeClip(o))));
    // A 64x48 source turned 90 degrees reports its resolution as 48x64 at once after set-up.
    EXPECT_DOUBLE_EQ(r->videoResolution().width, 48);
    EXPECT_DOUBLE_EQ(r->videoResolution().height, 64);
    const std::string target = out("upright.mp4");
    r->startRecording(target);
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_EQ(zavtest::ffprobe(target, "stream=width", "v:0"), "48");
    EXPECT_EQ(zavtest::ffprobe(target, "stream=height", "v:0"), "64");
    // The file itself is upright, so it carries no rotation side data and ffprobe prints nothing.
    EXPECT_EQ(zavtest::ffprobe(target, "stream_side_data=rotation", "v:0"), "");
    r->clear();
}

TEST_F(VideoFrameRecorderTest, SourcesWithoutVideoAreRefusedAndNeverHang) {
    // An audio-only file, random bytes and a path that does not exist must each be refused through
    // the set-up callback rather than left unanswered, which setup() would turn into a timeout.
    for (const std::string& s : {zavtest::makeAudioOnly(), zavtest::makeRandomBytes(),
                                 zavtest::videoTempDir() + "/missing.mp4"}) {
        SCOPED_TRACE(s);
        auto saver = std::make_shared<Saver>();
        auto r = make(saver);
        EXPECT_FALSE(setup(r, Asset::create(s)));
        r->clear();
    }
    // start before a set-up: reported, nothing runs.
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    zavtest::LogCapture log;
    // No set-up: start() logs the error and reports the end of reading once, with a null recorder.
    r->start();
    EXPECT_TRUE(log.contains("Error: The player should be setup before start!!!"));
    EXPECT_EQ(saver->readingEnds.load(), 1);
    EXPECT_TRUE(saver->failed.load());
    r->clear();
}

TEST_F(VideoFrameRecorderTest, EndDuringReadingReportsNoneOnceAndLeavesNoFile) {
    zavtest::ClipOptions o;
    // 90 frames (three seconds) played at actual speed leave time to end the run after only three
    // frames.
    o.frames = 90;
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    r->setPlayAtActualSpeed(true);
    ASSERT_TRUE(setup(r, Asset::create(zavtest::makeClip(o))));
    const std::string target = out("cancelled.mp4");
    r->startRecording(target);
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->frames.load() >= 3; }));
    // end() must stop the video loop before it returns, since the check follows at once without
    // waiting.
    r->end();
    EXPECT_FALSE(r->videoLoopRunning());
    EXPECT_EQ(saver->readingEnds.load(), 1);
    EXPECT_TRUE(saver->failed.load());
    // A cancelled run resets progress to 0 instead of leaving the partial value.
    EXPECT_EQ(r->progress(), 0.0f);
    r->clear();
    // The partial output is gone by the time clear() returns.
    EXPECT_FALSE(exists(target));
}

// A video that gives no frame: the reading ends as soon as the video side does, with
// the reason; the sound never waits out its polls for a first frame that cannot come.
TEST_F(VideoFrameRecorderTest, AVideoThatCannotBeDecodedStopsTheSoundAtOnce) {
    zavtest::ClipOptions o;
    o.frames = 120;  // four seconds of sound: about 170 buffers
    const std::string damaged = zavtest::makeUndecodableVideo(o);
    ASSERT_FALSE(damaged.empty());
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    // Set-up still accepts the damaged file; the failure only shows once reading starts.
    ASSERT_TRUE(setup(r, Asset::create(damaged)));
    const std::string target = out("undecodable.mp4");
    zavtest::LogCapture log;
    r->startRecording(target);
    r->start();
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->readingEnds.load() == 1; }));
    EXPECT_TRUE(saver->failed.load());
    ASSERT_TRUE(r->readingError());
    EXPECT_NE(r->readingError()->message.find("no frame of the video could be decoded"), std::string::npos)
        << r->readingError()->message;
    // Neither of the sound side's polling timeouts may be logged, which shows the sound stopped
    // with the video instead of waiting out its polls.
    EXPECT_FALSE(log.contains("Problem waiting for validate status!")) << log.text();
    EXPECT_FALSE(log.contains("Problem waiting for media data!")) << log.text();
    r->clear();
    EXPECT_FALSE(exists(target));
}

// A save of the clip into target whose file writer takes nothing (holdWorker) until let go:
// once this returns, the reading waits for room in the writer's queues (the sound's too,
// when soundToo). Null when the save could not start.
std::shared_ptr<ZAVVideoWriter> startWithTheWriterHeld(const std::shared_ptr<ZAVVideoFrameRecorder>& r,
                                                      const std::string& clip, const std::string& target,
                                                      bool soundToo) {
    // Same set-up handshake as setup(), but a refusal or a timeout here yields null instead of a
    // failed expectation.
    std::atomic<int> result{-1};
    r->setupWithAsset(Asset::create(clip), [&](bool ok) { result = ok ? 1 : 0; });
    if (!zavtest::waitFor([&] { return result.load() >= 0; }) || result.load() != 1) return nullptr;
    r->startRecording(target, r->videoResolution());
    auto writer = r->videoWriter();
    if (!writer || !writer->assetWriter()) return nullptr;
    // Held before start(), so the writer takes nothing from the very first frame and its input
    // queues can fill.
    writer->assetWriter()->holdWorker(true);
    r->start();
    // Ready as soon as the video input (and the sound input, when soundToo) reports no room; waits
    // is false if the queues never fill within the poll time.
    const bool waits = zavtest::waitFor([&] {
        return !writer->assetVideoInput()->isReadyForMoreMediaData() &&
               !(soundToo && writer->assetAudioInput()->isReadyForMoreMediaData());
    });
    return waits ? writer : nullptr;
}

// Offline nothing is dropped however slowly the writer takes frames: here the file writer
// takes nothing, once its queues are full, until the reading has waited 2.5 s for room (as
// x264 on a loaded machine may, for several frames' time), and the save still has every
// frame and every sample of sound.
TEST_F(VideoFrameRecorderTest, ASaveKeepsEveryFrameAndSampleWhileTheWriterIsSlow) {
    const std::string clip = zavtest::makeClip({}), target = out("slow-writer.mp4");
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    r->setFilterWithConfig("@adjust brightness 0.3");
    auto writer = startWithTheWriterHeld(r, clip, target, true);
    ASSERT_TRUE(writer);
    const bool readingWaited =
        zavtest::waitFor([&] { return writer->longestOfflineWait() >= std::chrono::milliseconds(2500); });
    // The worker is let go before the assertion, so a failed assertion does not leave the writer
    // held.
    writer->assetWriter()->holdWorker(false);
    ASSERT_TRUE(readingWaited) << "the reading waited at most " << writer->longestOfflineWait().count() << " ms";
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_FALSE(saver->failed.load());
    EXPECT_EQ(saver->frames.load(), 30);
    EXPECT_EQ(zavtest::ffprobe(target, "stream=nb_read_frames", "v:0 -count_frames"), "30");
    // Every sample (the source's AAC and ours may differ by their padding, not by a buffer).
    const size_t sourceSamples = zavtest::audioMono(clip).size(), samples = zavtest::audioMono(target).size();
    EXPECT_GE(samples + 256, sourceSamples);
    EXPECT_LE(samples, sourceSamples + 2048);
    r->clear();
}

// A writer that fails while the reading waits for room ends the run at once with its
// reason: the save reports its failure, leaves no file and never hangs.
TEST_F(VideoFrameRecorderTest, AWriterThatFailsWhileTheReadingWaitsEndsTheSaveWithItsReason) {
    const std::string target = out("failed-writer.mp4");
    auto saver = std::make_shared<Saver>();
    auto r = make(saver);
    // The sound is not required to be blocked here; only the video input needs to be full before
    // the writer fails.
    auto writer = startWithTheWriterHeld(r, zavtest::makeClip({}), target, false);
    ASSERT_TRUE(writer);
    // The failure is injected while the reading is blocked waiting for room, so the run must
    // notice it without any more room appearing.
    writer->assetWriter()->failWriting("the encoder gave up");
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->readingEnds.load() == 1; }));
    EXPECT_TRUE(saver->failed.load());
    EXPECT_NE(r->stopReason().find("the encoder gave up"), std::string::npos) << r->stopReason();
    // Fewer than all 30 frames, as the run stopped part-way.
    EXPECT_LT(saver->frames.load(), 30);
    r->clear();
    EXPECT_FALSE(exists(target));
}

TEST(VideoFrameRecorderPlacement, PlacesATurnedFrameByAspect) {
    // A frame of aspect 0.5625 (width over height) placed in 480x270 without fitting fills the
    // width: its height is 480 / 0.5625 = 853.3, reported as 853, and y is (270 - 853) / 2, about
    // -291, so it overflows above and below.
    const ZAVViewport clip = ZAVVideoFrameRecorder::calcViewport(480, 270, 0.5625f, false);
    EXPECT_EQ(clip.x, 0);
    EXPECT_EQ(clip.y, -291);
    EXPECT_EQ(clip.width, 480);
    EXPECT_EQ(clip.height, 853);
    // With fitting, the height fills instead: 1080 x 0.5625 = 607.5, reported as 608, centred at x
    // = (1920 - 608) / 2 = 656.
    const ZAVViewport fit = ZAVVideoFrameRecorder::calcViewport(1920, 1080, 0.5625f, true);
    EXPECT_EQ(fit.x, 656);
    EXPECT_EQ(fit.y, 0);
    EXPECT_EQ(fit.width, 608);
    EXPECT_EQ(fit.height, 1080);
}

TEST_F(VideoFrameRecorderTest, TheConfiguredReEncodeTurnsAndBlursIntoTheGivenSize) {
    auto saver = std::make_shared<Saver>();
    const std::string target = out("configured.mp4");
    // timeRange holds a start and a length: 0.5 s from 0.2 s at 30 fps gives the 15 frames checked
    // below, where 0.2 to 0.5 s would give only 9.
    nlohmann::json config = {{"sourceURL", "file://" + zavtest::makeClip({})},
                             {"filterConfig", "@adjust brightness 0.1"},
                             {"blurBackground", true},
                             {"videoOrientation", 1},
                             {"mute", true},
                             {"timeRange", {0.2, 0.5}}};
    // The recorder returned here runs on its own, since the test never calls start(); the saver is
    // attached as the delegate by the call itself.
    auto r = ZAVVideoFrameRecorder::generateVideoWithFilter(target, Size{64, 48}, saver, config);
    ASSERT_TRUE(r);
    saver->recorder = r;
    ASSERT_TRUE(zavtest::waitFor([&] { return saver->finished.load(); }));
    EXPECT_EQ(zavtest::ffprobe(target, "stream=width", "v:0"), "64");
    // Muted, so the save has no sound stream and ffprobe prints nothing for it.
    EXPECT_EQ(zavtest::ffprobe(target, "stream=codec_type", "a"), "");  // muted
    const int frames = std::stoi(zavtest::ffprobe(target, "stream=nb_read_frames", "v:0 -count_frames"));
    EXPECT_NEAR(frames, 15, 1);
    r->clear();
    // An empty size with an empty configuration gives no recorder at all.
    EXPECT_EQ(ZAVVideoFrameRecorder::generateVideoWithFilter(target, Size{}, saver, nlohmann::json::object()), nullptr);
}

}  // namespace
