// Tests of the frame recorder: cache names, endings, mute and orientation settings, compression levels.

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/files/zavFileOps.h"
#include "platform/media/zavMetadataItem.h"
#include "ios/interfaces/movie/zavFrameRecorder.h"
#include "tests/support/zavMovieTestSupport.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavSampleBuffer.h"
#include "tests/support/zavTestSupport.h"

using namespace zavtest;
using platform::MediaTime;
using ZAV::ZAVFrameRecorder;
using ZAV::ZAVSharedGLContext;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<platform::PixelBuffer> quadrantFrame(int w, int h) {
    const Pixels rgba = makeImage(w, h, [&](int x, int y) {
        return (x < w / 2 && y < h / 2) ? std::array<int, 4>{255, 0, 0, 255} : std::array<int, 4>{0, 0, 255, 255};
    });
    auto buffer = platform::PixelBuffer::create(w, h, platform::kPixelFormat420f);
    EXPECT_TRUE(platform::encodeRGBAToNV12FullRange709(rgba.data(), w, h, *buffer));
    return buffer;
}

// What the recorders do per frame: convert, then filter and hand over under the render lock.
void recordFrame(ZAVFrameRecorder& recorder, const std::shared_ptr<platform::PixelBuffer>& frame, MediaTime time) {
    auto context = recorder.sharedContext();
    context->syncProcessingQueue([&] {
        context->makeCurrent();
        auto* handler = recorder.getVideoHandler();
        ASSERT_TRUE(handler && handler->updateFrameWithPixelBuffer(frame));
        std::lock_guard<std::mutex> lock(recorder.renderLock());
        handler->runFilters();
        if (recorder.isRecording()) {
            if (auto writer = recorder.videoWriter()) writer->processFrameWithTexture(handler->targetTexture(), time);
        }
    });
}

// Paced as a camera is: the next frame comes when the live input has room (no drops).
void recordFrames(ZAVFrameRecorder& recorder, int count, int w = 64, int h = 48) {
    auto frame = quadrantFrame(w, h);
    for (int i = 0; i < count; ++i) {
        auto writer = recorder.videoWriter();
        auto input = writer ? writer->assetVideoInput() : nullptr;
        // The previous frame is appended from the writer's queue: let it go first, so that
        // the input's readiness below speaks for this frame (live writers drop busy frames).
        if (auto context = writer ? writer->sharedContext() : nullptr) context->syncProcessingQueue([] {});
        // A frame that still finds no room goes all the same (and the counts tell of it).
        if (input) waitFor([&] { return input->isReadyForMoreMediaData(); });
        recordFrame(recorder, frame, MediaTime::make(i, 30));
    }
}

class FrameRecorder : public ::testing::Test {
protected:
    std::shared_ptr<ZAVFrameRecorder> makeRecorder() {
        return ZAVFrameRecorder::initWithContext(ZAVSharedGLContext::globalGLContext());
    }
    void end(ZAVFrameRecorder& recorder, const std::string& quality = "", int level = -100) {
        CallWaiter done;
        if (level != -100)
            recorder.endRecording([&] { done.call(); }, level);
        else
            recorder.endRecording([&] { done.call(); }, quality, true);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(done.calls(), 1);
    }
    TempDir dir;
};

// Two recordings in a row: one cache name, kept in the private temporary directory;
// the movie is moved to the output and the cache is gone.
TEST_F(FrameRecorder, TwoRecordingsShareTheCacheName) {
    auto recorder = makeRecorder();
    const std::string first = dir.file("first.mp4"), second = dir.file("second.mp4");
    recorder->startRecording(first, {64, 48});
    EXPECT_TRUE(recorder->isRecording());
    const std::string cache = recorder->cacheVideoURL();
    EXPECT_EQ(fs::path(cache).parent_path().string(), platform::privateTemporaryDirectory());
    EXPECT_EQ(fs::path(cache).filename().string().rfind("zezEdozuDodiv_", 0), 0u);
    recordFrames(*recorder, 10);
    end(*recorder);
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->videoWriter());
    EXPECT_TRUE(fs::exists(first));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_EQ(videoFrameTimes(first).size(), 10u);
    EXPECT_EQ(recorder->recordingError(), nullptr);

    // A leftover at the cache path is removed by the next start.
    { std::ofstream(cache) << "leftover"; }
    recorder->startRecording(second, {64, 48});
    EXPECT_EQ(recorder->cacheVideoURL(), cache);
    recordFrames(*recorder, 5);
    end(*recorder);
    EXPECT_EQ(videoFrameTimes(second).size(), 5u);
    // The sound track is there (the writer adds one unless muted); no audio came, so it may be empty.
    recorder.reset();
}

TEST_F(FrameRecorder, EndWithoutStartCallsTheCompletionOnce) {
    auto recorder = makeRecorder();
    LogCapture log;
    int calls = 0;
    recorder->endRecording([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("endRecording without starting!"));
}

// "mute" and "orientation" are read and removed; the writer gets the rest.
TEST_F(FrameRecorder, MuteAndOrientationSettings) {
    struct Case {
        nlohmann::json orientation;
        double rotation;
    } cases[] = {{"left", 90}, {"right", -90}, {"down", 180}, {1, 0}};  // counter-clockwise, as ffprobe says
    for (const Case& c : cases) {
        auto recorder = makeRecorder();
        const std::string out = dir.file("muted.mp4");
        fs::remove(out);
        recorder->startRecording(out, {64, 48}, nlohmann::json{{"mute", true}, {"orientation", c.orientation}});
        ASSERT_TRUE(recorder->videoWriter());
        EXPECT_FALSE(recorder->videoWriter()->hasAudioTrack());
        recordFrames(*recorder, 3);
        end(*recorder);
        const auto info = probe(out);
        EXPECT_TRUE(streamsOfType(info, "audio").empty()) << c.orientation.dump();
        EXPECT_EQ(streamsOfType(info, "video").size(), 1u);
        EXPECT_TRUE(rotationIs(info, c.rotation)) << c.orientation.dump();
    }
}

// Compression levels: 0 moves the file as it is; 2 medium (fits 480x360); 7 low (fits 192x144).
TEST_F(FrameRecorder, CompressionLevels) {
    struct Case {
        int level;
        int width, height;
    } cases[] = {{0, 640, 480}, {2, 480, 360}, {7, 192, 144}};
    EXPECT_EQ(ZAVFrameRecorder::qualityForCompressionLevel(1), "highest");
    for (const Case& c : cases) {
        auto recorder = makeRecorder();
        const std::string out = dir.file("level" + std::to_string(c.level) + ".mp4");
        recorder->startRecording(out, {640, 480}, nlohmann::json{{"mute", true}});
        const std::string cache = recorder->cacheVideoURL();
        recordFrames(*recorder, 3, 640, 480);
        end(*recorder, "", c.level);
        const auto video = streamsOfType(probe(out), "video");
        ASSERT_EQ(video.size(), 1u) << "level " << c.level;
        EXPECT_EQ(video[0]["width"], c.width) << "level " << c.level;
        EXPECT_EQ(video[0]["height"], c.height) << "level " << c.level;
        EXPECT_FALSE(fs::exists(cache)) << "level " << c.level;
    }
}

// The encoder's settings as x264 writes them into the stream ("... crf=18.0 ...").
std::string encoderOptions(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bytes.find("options: ");
    return at == std::string::npos ? std::string() : bytes.substr(at, bytes.find('\0', at) - at);
}

// A recording whose end quality is known from the start is encoded once, at that
// quality's settings (x264 "medium", CRF 18 for the highest), and the end puts it in
// place with the metadata given to the end; another quality at the end still exports.
TEST_F(FrameRecorder, AFinalQualityKnownAtTheStartIsEncodedOnce) {
    struct Case {
        const char* ending;
        bool exported;
        int width;
        const char* crf;
        const char* subme;  // medium analyses at 7, veryfast at 2
    } cases[] = {{"highest", false, 640, "crf=18.0", "subme=7"}, {"medium", true, 480, "crf=23.0", "subme=2"}};
    for (const Case& c : cases) {
        auto recorder = makeRecorder();
        recorder->setFinalQuality("highest");
        const std::string out = dir.file(std::string("final-") + c.ending + ".mp4");
        recorder->startRecording(out, {640, 480}, nlohmann::json{{"mute", true}});
        ASSERT_TRUE(recorder->videoWriter());
        EXPECT_EQ(recorder->videoWriter()->exportPreset(), "highest");
        recordFrames(*recorder, 8, 640, 480);
        LogCapture log;
        CallWaiter done;
        const std::vector<platform::MetadataItem> tags = {{platform::kMetadataKeyTitle, "once"}};
        recorder->endRecording([&] { done.call(); }, c.ending, true, &tags);
        ASSERT_TRUE(done.wait());
        EXPECT_EQ(log.contains("Video compressed!"), c.exported) << c.ending;
        const auto info = probe(out);
        const auto video = streamsOfType(info, "video");
        ASSERT_EQ(video.size(), 1u) << c.ending;
        EXPECT_EQ(video[0]["width"], c.width) << c.ending;
        EXPECT_EQ(info["format"]["tags"]["title"], "once") << c.ending;
        const std::string options = encoderOptions(out);
        EXPECT_NE(options.find(c.crf), std::string::npos) << c.ending << ": " << options;
        EXPECT_NE(options.find(c.subme), std::string::npos) << c.ending << ": " << options;
        EXPECT_EQ(videoFrameTimes(out).size(), 8u) << c.ending;
    }
    // Settings that name their own compression keep it: the recording is exported.
    auto recorder = makeRecorder();
    recorder->setFinalQuality("highest");
    recorder->startRecording(dir.file("own.mp4"), {640, 480},
                             nlohmann::json{{"mute", true}, {"AVVideoCompressionPropertiesKey",
                                                             {{"AVVideoAverageBitRateKey", 400000}}}});
    ASSERT_TRUE(recorder->videoWriter());
    EXPECT_EQ(recorder->videoWriter()->exportPreset(), "");
    recorder->cancelRecording();
}

// A compression that fails still delivers the movie as recorded.
TEST_F(FrameRecorder, FailedCompressionFallsBackToTheRecording) {
    auto recorder = makeRecorder();
    const std::string out = dir.file("fallback.mp4");
    recorder->startRecording(out, {64, 48}, nlohmann::json{{"mute", true}});
    recordFrames(*recorder, 4);
    LogCapture log;
    end(*recorder, "no such preset");
    EXPECT_TRUE(log.contains("Video compress failed! Saving the origin file!"));
    EXPECT_EQ(videoFrameTimes(out).size(), 4u);
    EXPECT_FALSE(fs::exists(recorder->cacheVideoURL()));
}

// The synchronous form (no completion) returns when the movie is in place.
TEST_F(FrameRecorder, EndWithoutCompletionWaits) {
    auto recorder = makeRecorder();
    const std::string out = dir.file("sync.mp4");
    recorder->startRecording(out, {64, 48}, nlohmann::json{{"mute", true}});
    recordFrames(*recorder, 3);
    recorder->endRecording(nullptr, "low", true);
    const auto video = streamsOfType(probe(out), "video");
    ASSERT_EQ(video.size(), 1u);
}

// No frame recorded: no movie, an error frame, the completion once; a file at the
// output is left alone. The cache equal to the output is never moved onto itself.
TEST_F(FrameRecorder, EndingsWithoutAMovie) {
    {
        auto recorder = makeRecorder();
        const std::string out = dir.file("none.mp4");
        { std::ofstream(out) << "keep me"; }
        recorder->startRecording(out, {64, 48});
        LogCapture log;
        end(*recorder, "highest");
        EXPECT_TRUE(log.contains("no movie was produced")) << log.text();
        ASSERT_TRUE(recorder->recordingError());
        EXPECT_EQ(recorder->recordingError()->message, "no frame was recorded")
            << recorder->recordingError()->message;
        std::ifstream in(out);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "keep me");
    }
    {
        auto recorder = makeRecorder();
        const std::string out = dir.file("none2.mp4");
        recorder->startRecording(out, {64, 48});
        LogCapture log;
        end(*recorder);
        EXPECT_TRUE(log.contains("no movie was produced"));
        EXPECT_TRUE(recorder->recordingError());
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(FrameRecorder, CancelAndClear) {
    auto recorder = makeRecorder();
    const std::string out = dir.file("cancelled.mp4");
    recorder->startRecording(out, {64, 48});
    recordFrames(*recorder, 2);
    auto writer = recorder->videoWriter();  // a shared copy outlives the cancel
    recorder->cancelRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->videoWriter());
    EXPECT_FALSE(writer->isRecording());
    writer.reset();
    recordFrames(*recorder, 2);  // frames after the cancel reach no writer
    EXPECT_FALSE(fs::exists(out));

    recorder->startRecording(out, {64, 48});
    recordFrames(*recorder, 2);
    recorder->clear();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(recorder->isSpent());
    int calls = 0;
    recorder->endRecording([&] { ++calls; });
    EXPECT_EQ(calls, 1);
}

}  // namespace
