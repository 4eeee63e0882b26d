// A pass-through copy of a movie written by the asset writer keeps every frame
// and the whole duration: the last frame keeps its length in the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <future>
#include <sstream>

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavExportSession.h"
#include "tests/platform/media/zavMediaFixtures.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// 30 grey frames at 30 fps (one second) through the writer's encoder.
bool writeSecond(const std::string& path) {
    auto writer = AssetWriter::create(path, kFileTypeMPEG4);
    if (!writer) return false;
    VideoSettings settings;
    settings.width = 64;
    settings.height = 48;
    auto input = AssetWriterInput::createVideo(settings);
    auto adaptor = AssetWriterInputPixelBufferAdaptor::create(input, PixelBufferAttributes{kPixelFormatBGRA, 64, 48});
    writer->addInput(input);
    if (!writer->startWriting()) return false;
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < 30; ++i) {
        auto frame = adaptor->pixelBufferPool()->createPixelBuffer();
        frame->lockBaseAddress(0);
        std::memset(frame->baseAddress(0), 40 + 6 * i, frame->bytesPerRow(0) * size_t(frame->height()));
        frame->unlockBaseAddress(0);
        if (!adaptor->appendPixelBuffer(frame, MediaTime::make(i, 30))) return false;
    }
    std::promise<void> done;
    writer->finishWritingWithCompletionHandler([&done] { done.set_value(); });
    return done.get_future().wait_for(kEventWait) == std::future_status::ready &&
           writer->status() == AssetWriterStatus::Completed;
}

// Copies the source's packets into copy with a pass-through export.
::testing::AssertionResult exportPassthrough(const std::string& source, const std::string& copy) {
    auto session = ExportSession::create(Asset::create(source), kExportPresetPassthrough);
    session->setOutputPath(copy);
    std::promise<void> exported;
    session->exportAsynchronously([&exported] { exported.set_value(); });
    if (exported.get_future().wait_for(kEventWait) != std::future_status::ready)
        return ::testing::AssertionFailure() << "the export did not end";
    if (session->status() != ExportSessionStatus::Completed)
        return ::testing::AssertionFailure() << (session->error() ? session->error()->description() : "failed");
    return ::testing::AssertionSuccess();
}

TEST(PassthroughCopy, TheCopyOfAWrittenMovieKeepsTheLastFramesDuration) {
    const std::string source = scratchPath("written-second.mp4");
    ASSERT_TRUE(writeSecond(source));
    const std::string copy = scratchPath("written-second-copy.mp4");
    ASSERT_TRUE(exportPassthrough(source, copy));
    for (const std::string& path : {source, copy}) {
        SCOPED_TRACE(path);
        const FileInfo info = probeFile(path);
        ASSERT_TRUE(info.ok) << info.error;
        ASSERT_TRUE(info.stream("video"));
        EXPECT_EQ(info.stream("video")->packets, 30);
        EXPECT_NEAR(info.stream("video")->duration, 1.0, 1e-3);
        EXPECT_NEAR(info.duration, 1.0, 1e-3);
    }
    // ffprobe agrees: every frame decodes and the stream lasts the whole second.
    const std::string probe = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=nb_read_frames,duration -of csv=p=0 '" + copy + "'";
    FILE* p = popen(probe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool read = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line).substr(0, std::string(line).find_first_of("\r\n")), "1.000000,30");
}

// The output of a command ("" when it cannot run).
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// A copy of a movie whose first key frame lies before time 0 (cut with an edit list, as
// "ffmpeg -ss 0.3 -c copy" leaves it): the frames before 0 that the first shown ones are
// decoded from are kept, so the copy decodes to the very frames of the source.
TEST(PassthroughCopy, AMovieWhoseFirstKeyFrameLiesBeforeZeroKeepsWhatADecoderNeeds) {
    const std::string whole = scratchPath("keyed-whole.mp4");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -t 2 -c:v libx264 -g 30 "
                           "-bf 2 '" + whole + "'").c_str()),
              0);
    for (const char* extension : {"mp4", "mov"}) {
        SCOPED_TRACE(extension);
        const std::string cut = scratchPath(std::string("keyed-cut.") + extension);
        ASSERT_EQ(std::system(("ffmpeg -v error -y -ss 0.3 -i '" + whole + "' -c copy '" + cut + "'").c_str()), 0);
        const std::string copy = scratchPath(std::string("keyed-copy-") + extension + ".mp4");
        ASSERT_TRUE(exportPassthrough(cut, copy));
        const std::string firstPacket =
            "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 -read_intervals %+#1 '";
        EXPECT_EQ(commandOutput(firstPacket + copy + "'").substr(0, 1), "K");
        const std::string frames = "ffmpeg -v error -i '%s' -map 0:v -f framemd5 - | grep -v '^#'";
        char source[512], copied[512];
        std::snprintf(source, sizeof source, frames.c_str(), cut.c_str());
        std::snprintf(copied, sizeof copied, frames.c_str(), copy.c_str());
        const std::string expected = commandOutput(source);
        EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 51);  // 1.7 s at 30 fps
        EXPECT_EQ(commandOutput(copied), expected);
    }
}

// A Matroska movie with reordered frames gives its first packets without a decode time:
// the copy gives them those a decoder takes (rising, each at or before its presentation
// time), so every frame decodes to the very frame of the source.
TEST(PassthroughCopy, MatroskaPacketsWithoutDecodeTimesAreCopiedWhole) {
    const std::string source = scratchPath("reordered.mkv");
    ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=30 -t 1 -c:v libx264 -bf 3 '" +
                           source + "'").c_str()),
              0);
    EXPECT_EQ(commandOutput("ffprobe -v error -select_streams v:0 -show_entries packet=dts -of csv=p=0 '" + source +
                            "' | head -1"),
              "N/A\n");
    const std::string copy = scratchPath("reordered-copy.mp4");
    ASSERT_TRUE(exportPassthrough(source, copy));
    const std::string frames = "ffmpeg -v error -i '%s' -map 0:v -f framemd5 - | grep -v '^#' | cut -d, -f6";
    char a[512], b[512];
    std::snprintf(a, sizeof a, frames.c_str(), source.c_str());
    std::snprintf(b, sizeof b, frames.c_str(), copy.c_str());
    const std::string expected = commandOutput(a);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 30);
    EXPECT_EQ(commandOutput(b), expected);
    // Decode times rise, each at or before its presentation time.
    std::istringstream packets(commandOutput(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts -of csv=p=0 '" + copy + "'"));
    long long previous = LLONG_MIN;
    int count = 0;
    for (std::string line; std::getline(packets, line); ++count) {
        long long pts = 0, dts = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lld,%lld", &pts, &dts), 2) << line;
        EXPECT_GT(dts, previous) << count;
        EXPECT_LE(dts, pts) << count;
        previous = dts;
    }
    EXPECT_EQ(count, 30);
}

}  // namespace
