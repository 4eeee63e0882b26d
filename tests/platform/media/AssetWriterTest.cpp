// Tests of the asset writer: H.264/AAC files, time order, compression settings, live inputs and endings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <dirent.h>
#include <sys/stat.h>
#include <fstream>
#include <future>
#include <set>
#include <thread>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAudioSession.h"
#include "platform/files/zavFileOps.h"
#include "platform/files/zavTemporaryFiles.h"
#include "platform/media/zavVideoColour.h"
#include "tests/platform/media/zavMediaFixtures.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

constexpr auto kWriterWait = zavtest::kEventWait;
// The writer's frame size. All frames and pools in these tests use it.
constexpr int kW = 320, kH = 240;

// Blue with a red top-left quadrant, BGRA premultiplied (opaque).
std::shared_ptr<PixelBuffer> quadrantFrame(const std::shared_ptr<PixelBufferPool>& pool) {
    // Fills a buffer from the adaptor's pool. The writes sit between a lock and an unlock of plane
    // 0, and the 4-byte pixels are laid out blue, green, red, alpha.
    auto pb = pool->createPixelBuffer();
    pb->lockBaseAddress(0);
    for (int y = 0; y < pb->height(); ++y) {
        // Rows are stepped by bytesPerRow, not width * 4, because a row may be padded.
        uint8_t* row = pb->baseAddress(0) + size_t(y) * pb->bytesPerRow(0);
        for (int x = 0; x < pb->width(); ++x) {
            // Red covers x < 160 and y < 120. Everything else is blue.
            const bool red = x < pb->width() / 2 && y < pb->height() / 2;
            row[x * 4 + 0] = red ? 0 : 255;
            row[x * 4 + 1] = 0;
            row[x * 4 + 2] = red ? 255 : 0;
            row[x * 4 + 3] = 255;
        }
    }
    pb->unlockBaseAddress(0);
    return pb;
}

// A 440 Hz stereo tone of n frames starting at sample `first` (44100 Hz, s16).
std::shared_ptr<SampleBuffer> tone(int64_t first, int n, MediaTime pts) {
    // n stereo s16 frames take n * 2 channels * 2 bytes = 4n bytes.
    std::vector<uint8_t> bytes(size_t(n) * 4);
    auto* s = reinterpret_cast<int16_t*>(bytes.data());
    for (int i = 0; i < n; ++i) {
        // The phase is taken from the absolute sample index first + i, so consecutive chunks join
        // without a jump. The amplitude of 12000 stays inside int16.
        const int16_t v = int16_t(std::lround(12000 * std::sin(2 * M_PI * 440 * double(first + i) / 44100)));
        s[2 * i] = s[2 * i + 1] = v;
    }
    return SampleBuffer::createPCM(AudioSampleFormat::S16, 44100, 2, std::move(bytes), pts);
}

// This is a bounded wait, so a completion handler that never runs fails the test instead of
// hanging it.
bool waitFor(std::future<void>& f) { return f.wait_for(kWriterWait) == std::future_status::ready; }

// Files in the directory whose names start with ".<name>." (temporaries beside the target).
// Temporaries of the target in its directory: "<name>.zavtmp-XXXXXX" (and the
// ".<name>.XXXXXX" kind, which nothing should make any more).
int temporariesBeside(const std::string& target) {
    // The target must contain a '/'. The directory and the bare name are split at the last one.
    const size_t slash = target.find_last_of('/');
    const std::string dir = target.substr(0, slash), name = target.substr(slash + 1);
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string entry = e->d_name;
            // rfind(prefix, 0) == 0 is a starts-with test.
            if (entry.rfind("." + name + ".", 0) == 0 || (entry.rfind(name, 0) == 0 && isTemporaryName(entry))) ++n;
        }
        closedir(d);
    }
    return n;
}

// Unnamed files (O_TMPFILE) in the target's directory that this process holds open
// (each counted once, however many descriptors reach it): where the file system offers
// them, an output in the making is one of these.
int unnamedBeside(const std::string& target) {
    // Each descriptor in /proc/self/fd is a link. An O_TMPFILE file in dir shows there as dir +
    // "#..." ending in " (deleted)".
    const std::string dir = target.substr(0, target.find_last_of('/')) + "/";
    std::set<std::pair<dev_t, ino_t>> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code readError;
        const std::string link = std::filesystem::read_symlink(it->path(), readError).string();
        struct stat st;
        // The size check keeps the suffix compare in bounds. stat follows the descriptor's link to
        // the file itself, so its device and inode give the same key for each descriptor that
        // reaches it.
        if (!readError && link.rfind(dir + "#", 0) == 0 && link.size() > 10 &&
            link.compare(link.size() - 10, 10, " (deleted)") == 0 && ::stat(it->path().c_str(), &st) == 0)
            files.insert({st.st_dev, st.st_ino});
    }
    return int(files.size());
}

// Holds the writer together with its inputs and the adaptor, so they stay alive for the whole test
// and are dropped together when it is reset.
struct Writer {
    std::shared_ptr<AssetWriter> writer;
    std::shared_ptr<AssetWriterInput> video;
    std::shared_ptr<AssetWriterInput> audio;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor;
};

// If create fails, the writer comes back null and the inputs stay empty. Otherwise the writer has
// a 320x240 video input with the given compression behind a BGRA adaptor, and optionally an audio
// input with default settings. Every input is added before startWriting.
Writer makeWriter(const std::string& path, bool withAudio, bool realTime = false,
                  VideoCompressionProperties compression = {}) {
    Writer w;
    w.writer = AssetWriter::create(path, kFileTypeMPEG4);
    if (!w.writer) return w;
    VideoSettings vs;
    vs.width = kW;
    vs.height = kH;
    vs.compression = compression;
    w.video = AssetWriterInput::createVideo(vs);
    w.video->setExpectsMediaDataInRealTime(realTime);
    w.adaptor = AssetWriterInputPixelBufferAdaptor::create(w.video, PixelBufferAttributes{kPixelFormatBGRA, kW, kH});
    w.writer->addInput(w.video);
    if (withAudio) {
        w.audio = AssetWriterInput::createAudio(AudioSettings{});
        w.audio->setExpectsMediaDataInRealTime(realTime);
        w.writer->addInput(w.audio);
    }
    return w;
}

bool finish(const std::shared_ptr<AssetWriter>& writer, std::atomic<int>* calls = nullptr) {
    // The promise sits in a shared_ptr captured by the handler, so it outlives this function even
    // if the handler runs after the wait has timed out.
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    // calls counts how often the handler runs, which lets tests check that it runs exactly once.
    writer->finishWritingWithCompletionHandler([done, calls] {
        if (calls) ++*calls;
        done->set_value();
    });
    return waitFor(f);
}

class AssetWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(mediaFixtures().clip.empty()); }
};

}  // namespace

TEST_F(AssetWriterTest, WritesH264AndAACWithTheDefaultsRebasedToTheSessionStart) {
    const std::string path = scratchPath("movie.mp4");
    Writer w = makeWriter(path, true);
    ASSERT_TRUE(w.writer);
    w.writer->setShouldOptimizeForNetworkUse(true);
    w.writer->setMetadata({{kMetadataKeyTitle, "Quadrant"},
                           {kMetadataKeyArtist, "Zav"},
                           {kMetadataKeyComment, "four colours"},
                           {kMetadataKeyDate, "2026"},
                           {kMetadataKeyCreationDate, "2026-12-14T11:00:00.000000Z"},
                           {kMetadataKeyLocation, "+48.8577+002.2950/"},
                           {kMetadataKeySoftware, "zav test"},
                           {"rating", "5"}});
    // The video input gets a 90-degree turn with tx = kH (240), which the reader later reports
    // back.
    w.video->setTransform(AffineTransform{0, 1, -1, 0, kH, 0});
    // The pool exists only from startWriting on.
    EXPECT_FALSE(w.adaptor->pixelBufferPool());  // not before writing starts
    ASSERT_TRUE(w.writer->startWriting());
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Writing);
    // The session starts at 10 s. Output times are rebased so that this becomes 0 in the file.
    const MediaTime start = MediaTime::make(10, 1);
    w.writer->startSessionAtSourceTime(start);
    auto pool = w.adaptor->pixelBufferPool();
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->pixelFormat(), kPixelFormatBGRA);
    // Audio from 0.5 s before the session start: that half second is trimmed.
    const int64_t before = 22050;
    int64_t sampleIndex = 0;
    // Frame 0's buffer is replaced by a fresh pool buffer right after its append, so the writer
    // must hold on to what it was given.
    auto buffer = quadrantFrame(pool);
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, start + MediaTime::make(i, 30))) << i;
        // The caller may change its buffer as soon as append returns.
        if (i == 0) buffer = quadrantFrame(pool);
        // Audio is kept 1470 samples ahead of each video frame (44100 / 30), fed in chunks of 735.
        // After frame 0 it has reached 22050 + 1470 = 23520 samples, which is 32 chunks. Each
        // chunk is stamped start - 0.5 s + sampleIndex / 44100.
        while (sampleIndex < before + (i + 1) * 1470) {
            const MediaTime t = start - MediaTime::make(before, 44100) + MediaTime::make(sampleIndex, 44100);
            ASSERT_TRUE(w.audio->appendSampleBuffer(tone(sampleIndex, 735, t)));
            sampleIndex += 735;
        }
    }
    std::atomic<int> calls{0};
    ASSERT_TRUE(finish(w.writer, &calls));
    // On failure, the writer's error description is printed with the status.
    EXPECT_EQ(w.writer->status(), AssetWriterStatus::Completed) << (w.writer->error() ? w.writer->error()->description() : "");
    // A completed writer leaves no temporary file beside its target.
    EXPECT_EQ(temporariesBeside(path), 0);

    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok) << info.error;
    // Optimizing for network use puts the index (moov) before the media data (mdat).
    EXPECT_TRUE(info.moovBeforeMdat);
    const StreamInfo* v = info.stream("video");
    const StreamInfo* a = info.stream("audio");
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->codec, "h264");
    // With no profile level given, the encoder uses High.
    EXPECT_EQ(v->profile, "High");
    EXPECT_EQ(v->width, kW);
    EXPECT_EQ(v->height, kH);
    EXPECT_EQ(v->packets, 60);
    EXPECT_NEAR(v->firstPts, 0.0, 1e-6);
    EXPECT_NEAR(v->duration, 2.0, 0.01);
    EXPECT_EQ(v->colorPrimaries, 1);  // BT.709
    EXPECT_EQ(v->colorTransfer, 1);
    EXPECT_EQ(v->colorSpace, 1);
    ASSERT_TRUE(v->hasDisplayMatrix);
    EXPECT_NEAR(v->matrix[0], 0, 1e-4);
    EXPECT_NEAR(v->matrix[1], 1, 1e-4);
    EXPECT_NEAR(v->matrix[2], -1, 1e-4);
    EXPECT_NEAR(v->matrix[3], 0, 1e-4);
    EXPECT_EQ(a->codec, "aac");
    // The default audio settings give a mono AAC track at the audio session's rate, although the
    // tone was appended as 44100 Hz stereo.
    EXPECT_EQ(a->channels, 1);
    EXPECT_EQ(a->sampleRate, int(AudioSession::sharedInstance().sampleRate()));
    // The trimmed half second is gone, so the audio starts at 0, like the video.
    EXPECT_NEAR(a->firstPts, 0.0, 1e-3);
    EXPECT_NEAR(a->duration, 2.0, 0.05);
    EXPECT_EQ(info.tag("title"), "Quadrant");
    EXPECT_FALSE(info.tag("location").empty());
    // "rating" is not one of the known keys, so it is not written.
    EXPECT_EQ(info.tag("rating"), "");


    // The pixels come back: red top left, blue bottom right.
    auto asset = Asset::create(path);
    // Container tags come back as metadata items.
    const auto items = asset->metadata();
    // Each known key written at the start must be read back with its value through the asset's
    // metadata items.
    const std::pair<const char*, const char*> expected[] = {
        {kMetadataKeyTitle, "Quadrant"}, {kMetadataKeyArtist, "Zav"}, {kMetadataKeyComment, "four colours"},
        {kMetadataKeyDate, "2026"},      {kMetadataKeySoftware, "zav test"}};
    for (const auto& [key, value] : expected) {
        const MetadataItem* item = findMetadataItem(items, key);
        ASSERT_TRUE(item) << key;
        EXPECT_EQ(item->value, value) << key;
    }
    ASSERT_TRUE(findMetadataItem(items, kMetadataKeyCreationDate));
    // Only the first 19 characters, up to the seconds, are compared.
    EXPECT_EQ(findMetadataItem(items, kMetadataKeyCreationDate)->value.substr(0, 19), "2026-12-14T11:00:00");
    ASSERT_TRUE(findMetadataItem(items, kMetadataKeyLocation));
    EXPECT_NE(findMetadataItem(items, kMetadataKeyLocation)->value.find("+48.8577"), std::string::npos);
    EXPECT_NEAR(asset->tracksWithMediaType(MediaType::Video)[0]->preferredTransform().tx, kH, 1e-6);
    auto reader = AssetReader::create(asset);
    auto out = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0],
                                              AssetReaderOutputSettings{});
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    auto first = out->copyNextSampleBuffer();
    ASSERT_TRUE(first);
    // The session start at 10 s comes back as time zero.
    EXPECT_EQ(first->presentationTimeStamp(), MediaTime::zero());
    const auto red = nv12PixelRGB(*first->imageBuffer(), 40, 30);
    const auto blue = nv12PixelRGB(*first->imageBuffer(), 280, 200);
    EXPECT_NEAR(red[0], 255, 20);
    EXPECT_NEAR(red[2], 0, 20);
    EXPECT_NEAR(blue[0], 0, 20);
    EXPECT_NEAR(blue[2], 255, 20);
    // The completion handler ran once, and only once.
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(AssetWriterTest, VideoTimesMustIncrease) {
    const std::string path = scratchPath("times.mp4");
    Writer w = makeWriter(path, false);
    ASSERT_TRUE(w.writer->startWriting());
    // Before the session starts nothing is taken.
    auto pool = w.adaptor->pixelBufferPool();
    auto buffer = quadrantFrame(pool);
    // No append is taken before startSessionAtSourceTime.
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::zero()));
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    EXPECT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(1, 30)));
    // A time equal to the last one, an earlier time and an invalid time are all refused. Only the
    // frames at 1/30 s and 2/30 s get into the file.
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(1, 30)));
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::zero()));
    EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::invalid()));
    EXPECT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(2, 30)));
    ASSERT_TRUE(finish(w.writer));
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok);
    EXPECT_EQ(info.stream("video")->packets, 2);
}

// The picture track ends where its last frame ends (the interval before it), whatever
// order the encoder puts the frames in (uneven intervals with B-frames), or later, at
// the session's end when one is given.
TEST_F(AssetWriterTest, ThePictureEndsWithItsLastFrameOrALaterSessionEnd) {
    // Worked ends. For {0, 1, 2}, the last frame at 2/30 s plus the interval before it (1/30 s)
    // ends at 0.1 s. A session end of 1.0 gives 1.0, while one of 0.05 is earlier than 0.1, so 0.1
    // is kept. For {0, 1, 5, 6, 9}, 9 + 3 gives 12/30. For {0, 2, 3, 7, 8, 12}, 12 + 4 gives
    // 16/30.
    struct Case {
        std::vector<int> frames;  // in 1/30 s
        double sessionEnd;        // seconds, 0 for none
        double end;
    };
    const Case cases[] = {{{0, 1, 2}, 0, 0.1},         {{0, 1, 2}, 1.0, 1.0},
                          {{0, 1, 2}, 0.05, 0.1},      {{0, 1, 5, 6, 9}, 0, 12.0 / 30},
                          {{0, 2, 3, 7, 8, 12}, 0, 16.0 / 30}, {{0, 1, 5, 6, 9}, 2.0, 2.0}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = scratchPath("end-" + std::to_string(n++) + ".mp4");
        Writer w = makeWriter(path, false);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
        for (int f : c.frames) ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(f, 30)));
        // The session end is given in a timescale of 600.
        if (c.sessionEnd > 0) w.writer->endSessionAtSourceTime(MediaTime::makeWithSeconds(c.sessionEnd, 600));
        ASSERT_TRUE(finish(w.writer));
        const FileInfo info = probeFile(path);
        ASSERT_TRUE(info.ok) << info.error;
        const StreamInfo* video = info.stream("video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->packets, int64_t(c.frames.size()));
        EXPECT_NEAR(video->firstPts, 0.0, 1e-3) << path;
        // Allows 2 ms for the rounding of times into the file's timescale.
        EXPECT_NEAR(video->firstPts + video->duration, c.end, 2e-3) << path;
    }
}

TEST_F(AssetWriterTest, CompressionPropertiesAreHonoured) {
    const std::string path = scratchPath("baseline.mp4");
    VideoCompressionProperties p;
    p.averageBitRate = 300000;
    p.maxKeyFrameInterval = 10;
    p.profileLevel = kVideoProfileLevelH264BaselineAutoLevel;
    // The compression asks for 300 kbit/s, at most 10 frames between key frames, and the Baseline
    // profile.
    Writer w = makeWriter(path, false, false, p);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)));
    ASSERT_TRUE(finish(w.writer));
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok);
    EXPECT_NE(info.stream("video")->profile.find("Baseline"), std::string::npos) << info.stream("video")->profile;
    // Key frames: count them with the reader's pass-through packets.
    auto asset = Asset::create(path);
    auto reader = AssetReader::create(asset);
    auto out = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0], std::nullopt);
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    int keys = 0, packets = 0;
    while (auto s = out->copyNextSampleBuffer()) {
        ++packets;
        keys += s->isKeyFrame() ? 1 : 0;
    }
    EXPECT_EQ(packets, 30);
    // Thirty frames with at most 10 between key frames need key frames at no later than 0, 10 and
    // 20, so there are at least 3.
    EXPECT_GE(keys, 3);
}

// Tags set while writing replace those given at the start in the finished file.
TEST_F(AssetWriterTest, MetadataSetWhileWritingGoesIntoTheFile) {
    const std::string path = scratchPath("late-tags.mp4");
    Writer w = makeWriter(path, false);
    w.writer->setMetadata({{kMetadataKeyTitle, "Early"}, {kMetadataKeyComment, "from the start"}});
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)));
        // setMetadata replaces the whole set. The comment given at the start is therefore gone
        // from the file, while the new title and artist are in it.
        if (i == 5) w.writer->setMetadata({{kMetadataKeyTitle, "Late"}, {kMetadataKeyArtist, "Zav"}});
    }
    ASSERT_TRUE(finish(w.writer));
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.tag("title"), "Late");
    EXPECT_EQ(info.tag("artist"), "Zav");
    EXPECT_EQ(info.tag("comment"), "");
}

TEST_F(AssetWriterTest, LiveInputsReportBusyAndKeepWhatTheyAccepted) {
    const std::string path = scratchPath("live.mp4");
    // realTime makes the input live: an append is refused rather than waited out when the input is
    // not ready.
    Writer w = makeWriter(path, false, true);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
        const bool ready = w.video->isReadyForMoreMediaData();
        const bool ok = w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30));
        // An append made while the input reports ready must be taken. One made while it is busy
        // may be refused.
        if (ready) {
            EXPECT_TRUE(ok) << i;
        }
        accepted += ok ? 1 : 0;
    }
    // Waiting for the live appends: then the queue is empty and takes more.
    ASSERT_TRUE(AssetWriter::waitForLiveAppends(std::chrono::seconds(60)));
    EXPECT_TRUE(w.video->isReadyForMoreMediaData());
    // Once the queue is drained, a full queue's worth of appends, kLiveInputQueueLimit, must all
    // be taken.
    for (int i = 40; i < 40 + int(kLiveInputQueueLimit); ++i) {
        EXPECT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30))) << i;
        ++accepted;
    }
    ASSERT_TRUE(finish(w.writer));
    // After the finish nothing is pending, so even a zero wait succeeds.
    EXPECT_TRUE(AssetWriter::waitForLiveAppends(std::chrono::milliseconds(0)));
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok);
    // Every append that was taken is in the file, and nothing that was refused is.
    EXPECT_EQ(info.stream("video")->packets, accepted);
}

// Waiting for room: a live input's full queue makes room as the worker writes; a
// finished input, or a writer that stopped writing, never has room, and the waits say
// so without waiting out their time.
TEST_F(AssetWriterTest, WaitsForRoomEndWithRoomOrWithTheWriting) {
    constexpr auto kLong = std::chrono::seconds(60);
    Writer w = makeWriter(scratchPath("room.mp4"), true, true);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
    // Live appends go on until one is refused, which means the queue is full. The limit of 200
    // keeps the loop bounded.
    int i = 0;
    while (i < 200 && w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30))) ++i;
    ASSERT_LT(i, 200) << "the live queue never filled";
    // A full live queue gets room as the worker writes, so the wait ends with true well before
    // kLong.
    EXPECT_TRUE(w.video->waitUntilReadyForMoreMediaData(kLong));
    EXPECT_TRUE(w.writer->waitForRoomInAnyInput(kLong));
    w.video->markAsFinished();
    // A finished input never has room, so the wait gives false at once instead of waiting out its
    // time.
    EXPECT_FALSE(w.video->waitUntilReadyForMoreMediaData(kLong));
    EXPECT_TRUE(w.writer->waitForRoomInAnyInput(kLong)) << "the sound's input has room";
    w.audio->markAsFinished();
    // With both inputs finished, no input can have room.
    EXPECT_FALSE(w.writer->waitForRoomInAnyInput(kLong));
    w.writer->cancelWriting();

    Writer c = makeWriter(scratchPath("room-cancelled.mp4"), false, false);
    ASSERT_TRUE(c.writer->startWriting());
    // An offline input with its queue empty is ready even before a session starts. After the
    // cancel the waits give false.
    EXPECT_TRUE(c.video->waitUntilReadyForMoreMediaData(kLong));
    c.writer->cancelWriting();
    EXPECT_FALSE(c.video->waitUntilReadyForMoreMediaData(kLong));
    EXPECT_FALSE(c.writer->waitForRoomInAnyInput(kLong));
}

// A held worker takes nothing: an offline input's appends wait for room once its queue
// is full, and every frame goes into the file once the worker is let go. A cancel ends a
// hold: the waiting append returns, refused, and no file is left.
TEST_F(AssetWriterTest, AHeldWorkerTakesNothingUntilLetGoOrCancelled) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "let go");
        const std::string path = scratchPath(cancel ? "held-cancelled.mp4" : "held.mp4");
        Writer w = makeWriter(path, false, false);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        // While held, the worker takes nothing from the queues.
        w.writer->holdWorker(true);
        auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
        constexpr int kFrames = 12;
        std::atomic<int> appended{0};
        std::atomic<bool> refused{false};
        std::thread feeder([&] {
            // The feeder stops at the first refusal.
            for (int i = 0; i < kFrames && !refused; ++i) {
                if (w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)))
                    ++appended;
                else
                    refused = true;
            }
        });
        // The queue fills and the next append waits: nothing is taken while held.
        ASSERT_TRUE(zavtest::waitFor([&] { return !w.video->isReadyForMoreMediaData(); }, kWriterWait));
        EXPECT_LT(appended.load(), kFrames);
        // Both branches must unblock the feeder's waiting append, or the join below would never
        // return.
        if (cancel)
            w.writer->cancelWriting();
        else
            w.writer->holdWorker(false);
        feeder.join();
        if (cancel) {
            EXPECT_TRUE(refused.load());
            EXPECT_EQ(w.writer->status(), AssetWriterStatus::Cancelled);
            // A cancel removes the output, so nothing exists at the path.
            EXPECT_FALSE(std::filesystem::exists(path));
            continue;
        }
        EXPECT_EQ(appended.load(), kFrames);
        w.video->markAsFinished();
        ASSERT_TRUE(finish(w.writer));
        const FileInfo info = probeFile(path);
        ASSERT_TRUE(info.ok);
        EXPECT_EQ(info.stream("video")->packets, kFrames);
    }
}

// createAudio(std::nullopt) makes a pass-through input: the reader's AAC packets are written as
// they are, so the channels, rate and packet count match the source.
TEST_F(AssetWriterTest, AudioPassesThroughAsItIs) {
    const std::string path = scratchPath("passthrough.mp4");
    auto writer = AssetWriter::create(path, kFileTypeMPEG4);
    auto audio = AssetWriterInput::createAudio(std::nullopt);
    writer->addInput(audio);
    auto asset = Asset::create(mediaFixtures().clip);
    auto reader = AssetReader::create(asset);
    auto out = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Audio)[0], std::nullopt);
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    ASSERT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(MediaTime::zero());
    int packets = 0;
    while (auto s = out->copyNextSampleBuffer()) {
        ASSERT_TRUE(audio->appendSampleBuffer(s));
        ++packets;
    }
    ASSERT_TRUE(finish(writer));
    EXPECT_EQ(writer->status(), AssetWriterStatus::Completed);
    const FileInfo info = probeFile(path);
    ASSERT_TRUE(info.ok);
    ASSERT_TRUE(info.stream("audio"));
    EXPECT_EQ(info.count("video"), 0);
    EXPECT_EQ(info.stream("audio")->channels, 2);
    EXPECT_EQ(info.stream("audio")->sampleRate, 44100);
    EXPECT_EQ(info.stream("audio")->packets, packets);
}

TEST_F(AssetWriterTest, CancelAndFailuresLeaveNoFile) {
    {  // cancel
        const std::string path = scratchPath("cancel.mp4");
        Writer w = makeWriter(path, true);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)));
        w.writer->cancelWriting();
        EXPECT_EQ(w.writer->status(), AssetWriterStatus::Cancelled);
        // The worker has stopped and removed its temporary file when the cancel returns.
        EXPECT_EQ(temporariesBeside(path), 0);
        // After a cancel, appends are refused.
        EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(6, 30)));
        std::atomic<int> calls{0};
        // A finish after a cancel runs its handler at once, and only once.
        ASSERT_TRUE(finish(w.writer, &calls));  // after a cancel: called at once, once
        EXPECT_EQ(calls.load(), 1);
        // Dropping everything after the cancel leaves neither a temporary nor the target.
        w = Writer{};
        EXPECT_EQ(temporariesBeside(path), 0);
        EXPECT_FALSE(fileExists(path));
    }
    {  // failed by its caller (a frame it could not make ready, for want of memory): no
       // file, the caller's reason as the error, the finish's handler called once
        const std::string path = scratchPath("failed-by-caller.mp4");
        Writer w = makeWriter(path, true);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)));
        // failWriting sets the status to Failed, and the given text becomes the error message word
        // for word.
        w.writer->failWriting("a frame could not be made ready for encoding: out of memory");
        EXPECT_EQ(w.writer->status(), AssetWriterStatus::Failed);
        ASSERT_TRUE(w.writer->error());
        EXPECT_EQ(w.writer->error()->message, "a frame could not be made ready for encoding: out of memory");
        EXPECT_FALSE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(3, 30)));
        std::atomic<int> calls{0};
        ASSERT_TRUE(finish(w.writer, &calls));
        EXPECT_EQ(calls.load(), 1);
        // A finish does not turn a failed writer into a completed one.
        EXPECT_EQ(w.writer->status(), AssetWriterStatus::Failed);
        w = Writer{};
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(temporariesBeside(path), 0);
    }
    {  // nothing appended
        const std::string path = scratchPath("empty.mp4");
        Writer w = makeWriter(path, true);
        ASSERT_TRUE(w.writer->startWriting());
        std::atomic<int> calls{0};
        ASSERT_TRUE(finish(w.writer, &calls));
        // With no session and nothing appended, the finish fails with an error, and no file is
        // made.
        EXPECT_EQ(w.writer->status(), AssetWriterStatus::Failed);
        EXPECT_TRUE(w.writer->error());
        EXPECT_EQ(calls.load(), 1);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(temporariesBeside(path), 0);
    }
    {  // failed on the worker (the muxer refuses the copied codec), then finished: the
       // handler follows the worker's end, when the temporary file is already gone
        const std::string path = scratchPath("refused.mp4");
        auto writer = AssetWriter::create(path, kFileTypeMPEG4);
        auto audio = AssetWriterInput::createAudio(std::nullopt);
        writer->addInput(audio);
        ASSERT_TRUE(writer->startWriting());
        writer->startSessionAtSourceTime(MediaTime::zero());
        AVCodecParameters* par = avcodec_parameters_alloc();
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
        par->sample_rate = 44100;
        par->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        par->block_align = 1024;
        // The parameters are freed right after create, so the description must not depend on par
        // afterwards.
        auto description = FormatDescription::create(par);
        avcodec_parameters_free(&par);
        // The append is taken, because the refusal comes later, on the worker.
        ASSERT_TRUE(audio->appendSampleBuffer(SampleBuffer::createPacket(description, std::vector<uint8_t>(1024, 0), true,
                                                                         MediaTime::zero(), MediaTime::zero(),
                                                                         MediaTime::make(2041, 44100))));
        // The worker fails on its own (nothing tells of it): looked at every 2 ms.
        zavtest::waitFor([&] { return writer->status() == AssetWriterStatus::Failed; }, kWriterWait);
        // The result of waitFor is not checked on its own line. This assert is what fails if the
        // status never turned Failed.
        ASSERT_EQ(writer->status(), AssetWriterStatus::Failed);
        std::atomic<int> calls{0}, leftAtTheCall{-1};
        auto done = std::make_shared<std::promise<void>>();
        auto f = done->get_future();
        writer->finishWritingWithCompletionHandler([&, done] {
            // The temporaries are counted inside the handler, to show that they were removed
            // before the handler ran.
            leftAtTheCall = temporariesBeside(path);
            ++calls;
            done->set_value();
        });
        ASSERT_TRUE(waitFor(f));
        EXPECT_EQ(leftAtTheCall.load(), 0);
        EXPECT_EQ(calls.load(), 1);
        ASSERT_TRUE(writer->error());
        EXPECT_EQ(writer->error()->code, kMediaErrorWriteFailed);
        EXPECT_FALSE(fileExists(path));
    }
    {  // a codec other than H.264
        const std::string path = scratchPath("hevc.mp4");
        auto writer = AssetWriter::create(path, kFileTypeMPEG4);
        VideoSettings vs;
        vs.codec = "hvc1";
        vs.width = kW;
        vs.height = kH;
        writer->addInput(AssetWriterInput::createVideo(vs));
        // An "hvc1" video input makes startWriting fail with encoder-not-found, and no file is
        // made.
        EXPECT_FALSE(writer->startWriting());
        EXPECT_EQ(writer->status(), AssetWriterStatus::Failed);
        ASSERT_TRUE(writer->error());
        EXPECT_EQ(writer->error()->code, kMediaErrorEncoderNotFound);
        EXPECT_FALSE(fileExists(path));
        EXPECT_EQ(temporariesBeside(path), 0);
    }
    {  // odd size
        const std::string path = scratchPath("odd.mp4");
        auto writer = AssetWriter::create(path, kFileTypeMPEG4);
        VideoSettings vs;
        vs.width = 321;
        vs.height = 240;
        writer->addInput(AssetWriterInput::createVideo(vs));
        // A width of 321 makes startWriting fail, and no file is made.
        EXPECT_FALSE(writer->startWriting());
        EXPECT_FALSE(fileExists(path));
    }
    {  // a file already at the path is kept by a writer that fails
        const std::string path = scratchPath("exists.mp4");
        { std::ofstream(path) << "keep"; }
        Writer w = makeWriter(path, true);
        ASSERT_TRUE(w.writer->startWriting());
        // The movie is written beside the target: under a temporary name, or unnamed.
        EXPECT_EQ(temporariesBeside(path) + unnamedBeside(path), 1);
        std::atomic<int> calls{0};
        ASSERT_TRUE(finish(w.writer, &calls));  // nothing appended: failed
        EXPECT_EQ(w.writer->status(), AssetWriterStatus::Failed);
        std::ifstream in(path);
        std::string text;
        in >> text;
        // The failed writer left the old file's contents, "keep", untouched.
        EXPECT_EQ(text, "keep");
        EXPECT_EQ(temporariesBeside(path), 0);
    }
    {  // anything but a regular file at the path is refused, and stays
        const std::string path = scratchPath("fifo.mp4");
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        ErrorPtr error;
        // A FIFO at the path is refused at create with invalid-argument, and the reason names the
        // cause. The FIFO is checked with lstat to still be there, then unlinked.
        EXPECT_FALSE(AssetWriter::create(path, kFileTypeMPEG4, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, kMediaErrorInvalidArgument);
        EXPECT_NE(error->message.find("not a regular file"), std::string::npos) << error->message;
        struct stat st;
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        ::unlink(path.c_str());
    }
    {  // unknown file type, missing directory
        // An unknown file type and a path whose directory does not exist both make create return
        // null.
        EXPECT_FALSE(AssetWriter::create(scratchPath("x.avi"), "avi"));
        EXPECT_FALSE(AssetWriter::create(mediaFixtures().dir + "/no/such/dir/x.mp4", kFileTypeMPEG4));
    }
}

TEST_F(AssetWriterTest, DroppingAWritingWriterCancelsIt) {
    const std::string path = scratchPath("dropped.mp4");
    {
        Writer w = makeWriter(path, false);
        ASSERT_TRUE(w.writer->startWriting());
        w.writer->startSessionAtSourceTime(MediaTime::zero());
        auto buffer = quadrantFrame(w.adaptor->pixelBufferPool());
        ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::zero()));
    }
    // Dropping the writer while it is writing cancels it. Cleanup may finish after the drop, so
    // the temporaries are polled until they are gone.
    zavtest::waitFor([&] { return temporariesBeside(path) == 0; }, kWriterWait);
    EXPECT_EQ(temporariesBeside(path), 0);
    EXPECT_FALSE(fileExists(path));
}

// A pool's planar buffer coded as the file is goes to the encoder as it is and comes back to
// its pool once encoded; any other buffer is copied when appended, so that writing into it
// afterwards changes nothing in the file. Each frame keeps its own grey.
TEST_F(AssetWriterTest, PooledPlanesGoToTheEncoderAsTheyAreOthersAreCopied) {
    const std::string path = scratchPath("pooled-planes.mp4");
    Writer w = makeWriter(path, false);
    ASSERT_TRUE(w.writer->startWriting());
    w.writer->startSessionAtSourceTime(MediaTime::zero());
    // A planar 4:2:0 pool of the writer's size.
    auto pool = PixelBufferPool::create(kW, kH, kPixelFormat420Planar, 4);
    ASSERT_TRUE(pool);
    auto fill = [](PixelBuffer& b, int luma) {
        // Tagging the buffer with the matrix the file is written with is what makes a pooled
        // planar buffer count as "coded as the file is".
        b.setAttachment(kAttachmentYCbCrMatrix, matrixAttachmentName(kWrittenVideoColour.matrix));
        // Plane 0 gets the frame's grey. The two chroma planes get 128, which is neutral, so the
        // picture is plain grey.
        for (size_t p = 0; p < 3; ++p)
            for (int y = 0; y < b.planeHeight(p); ++y)
                std::memset(b.baseAddress(p) + size_t(y) * b.bytesPerRow(p), p == 0 ? luma : 128,
                            size_t(b.planeWidth(p)));
    };
    // The greys run from 40 to 40 + 12 * 11 = 172, all far below the 250 written afterwards, so a
    // later write leaking into the file would show.
    auto grey = [](int i) { return 40 + 12 * i; };
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) {
        // Frames with i % 3 == 2 (2, 5, 8 and 11) use a buffer of no pool. The other eight come
        // from the pool.
        std::shared_ptr<PixelBuffer> buffer =
            i % 3 == 2 ? PixelBuffer::create(kW, kH, kPixelFormat420Planar, 4) : pool->createPixelBuffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->isFromPool(), i % 3 != 2);
        fill(*buffer, grey(i));
        ASSERT_TRUE(w.adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30))) << i;
        // Only a buffer of no pool may be written again: the file keeps what it had.
        if (!buffer->isFromPool()) fill(*buffer, 250);
    }
    ASSERT_TRUE(finish(w.writer));
    // At least one pooled buffer is back in the pool after the finish, released by the encoder.
    EXPECT_GE(pool->freeCount(), 1u);  // the encoder let the pool's buffers go

    auto asset = Asset::create(path);
    auto reader = AssetReader::create(asset);
    AssetReaderOutputSettings coded;
    coded.pixelFormat = kPixelFormat420v;  // the luma as the file codes it
    auto output = AssetReaderTrackOutput::create(asset->tracksWithMediaType(MediaType::Video)[0], coded);
    reader->addOutput(output);
    ASSERT_TRUE(reader->startReading());
    int n = 0;
    while (auto sample = output->copyNextSampleBuffer()) {
        auto image = sample->imageBuffer();
        ASSERT_TRUE(image->lockBaseAddress(kPixelBufferLockReadOnly));
        // Reads the luma at the centre of the picture, (160, 120), from the locked plane 0.
        const int luma = image->baseAddress(0)[size_t(kH / 2) * image->bytesPerRow(0) + kW / 2];
        image->unlockBaseAddress(kPixelBufferLockReadOnly);
        // A tolerance of 3 allows for compression loss on a flat grey.
        EXPECT_NEAR(luma, grey(n), 3) << "frame " << n;
        ++n;
    }
    EXPECT_EQ(n, kFrames);
}
