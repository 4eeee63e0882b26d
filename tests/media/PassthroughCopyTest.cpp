// A pass-through copy of a movie written by the asset writer keeps every frame
// and the whole duration: the last frame keeps its length in the copy.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "zavAsset.h"
#include "zavAssetWriter.h"
#include "zavExportSession.h"
#include "zavMediaFixtures.h"
#include "zavTestSupport.h"

using namespace platform;
using namespace zavtest;

namespace {

// 30 grey frames at 30 fps (one second) through the writer's encoder.
bool writeSecond(const std::string& path) {
    // The writer targets an MPEG-4 file; any failure up to the wait returns false, which the
    // test's ASSERT_TRUE reports.
    auto writer = AssetWriter::create(path, kFileTypeMPEG4);
    if (!writer) return false;
    VideoSettings settings;
    settings.width = 64;
    settings.height = 48;
    auto input = AssetWriterInput::createVideo(settings);
    // The adaptor's pool hands out BGRA buffers of the same 64x48 as the video settings, so no
    // frame needs scaling.
    auto adaptor = AssetWriterInputPixelBufferAdaptor::create(input, PixelBufferAttributes{kPixelFormatBGRA, 64, 48});
    writer->addInput(input);
    if (!writer->startWriting()) return false;
    writer->startSessionAtSourceTime(MediaTime::zero());
    for (int i = 0; i < 30; ++i) {
        auto frame = adaptor->pixelBufferPool()->createPixelBuffer();
        // The base address is written only between lock and unlock.
        frame->lockBaseAddress(0);
        // Each frame gets one grey level, 40 + 6i, so frame 0 is 40 and frame 29 is 214, still
        // within a byte; bytesPerRow times height also covers any row padding.
        std::memset(frame->baseAddress(0), 40 + 6 * i, frame->bytesPerRow(0) * size_t(frame->height()));
        frame->unlockBaseAddress(0);
        // Frame i starts at i/30 s, so the last frame starts at 29/30 s and only its own 1/30 s
        // length brings the movie to 1.0 s.
        if (!adaptor->appendPixelBuffer(frame, MediaTime::make(i, 30))) return false;
    }
    std::promise<void> done;
    writer->finishWritingWithCompletionHandler([&done] { done.set_value(); });
    // Both the completion handler firing within kEventWait and a Completed status are needed.
    return done.get_future().wait_for(kEventWait) == std::future_status::ready &&
           writer->status() == AssetWriterStatus::Completed;
}

TEST(PassthroughCopy, TheCopyOfAWrittenMovieKeepsTheLastFramesDuration) {
    const std::string source = scratchPath("written-second.mp4");
    ASSERT_TRUE(writeSecond(source));
    const std::string copy = scratchPath("written-second-copy.mp4");
    auto session = ExportSession::create(Asset::create(source), kExportPresetPassthrough);
    session->setOutputPath(copy);
    std::promise<void> exported;
    session->exportAsynchronously([&exported] { exported.set_value(); });
    // The status is read only once the completion handler has run.
    ASSERT_EQ(exported.get_future().wait_for(kEventWait), std::future_status::ready);
    ASSERT_EQ(session->status(), ExportSessionStatus::Completed)
        << (session->error() ? session->error()->description() : "");
    // Source and copy get the same checks, with the path traced, so a loss shows whether writing
    // or copying caused it.
    for (const std::string& path : {source, copy}) {
        SCOPED_TRACE(path);
        const FileInfo info = probeFile(path);
        ASSERT_TRUE(info.ok) << info.error;
        ASSERT_TRUE(info.stream("video"));
        EXPECT_EQ(info.stream("video")->packets, 30);
        // 1.0 within 1e-3 holds only if frame 29 keeps its full 1/30 s length.
        EXPECT_NEAR(info.stream("video")->duration, 1.0, 1e-3);
        EXPECT_NEAR(info.duration, 1.0, 1e-3);
    }
    // ffprobe agrees: every frame decodes and the stream lasts the whole second.
    const std::string probe = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                              "stream=nb_read_frames,duration -of csv=p=0 '" + copy + "'";
    // The copy's path is single-quoted for the shell that popen runs.
    FILE* p = popen(probe.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    // The result is kept and the pipe is closed before asserting, so a failed read still closes
    // the pipe.
    const bool read = fgets(line, sizeof line, p) != nullptr;
    pclose(p);
    ASSERT_TRUE(read);
    // The line ending is cut off before comparing, so "\n" or "\r\n" both match the expected
    // duration and frame count.
    EXPECT_EQ(std::string(line).substr(0, std::string(line).find_first_of("\r\n")), "1.000000,30");
}

}  // namespace
