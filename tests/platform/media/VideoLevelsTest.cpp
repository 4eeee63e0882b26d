// Black, grey, white and a colour keep their levels through the asset reader, an
// export and the asset writer, whatever matrix and range the source is coded in:
// held to ffmpeg's own decode of the source, and the writer's coded values to a
// CPU computation of its coding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavExportSession.h"
#include "tests/platform/media/zavMediaFixtures.h"
#include "tests/support/zavTestSupport.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavVideoColour.h"
#include "tests/support/zavVideoLevels.h"

using namespace platform;
using namespace zavtest;

namespace {

// A few levels: what 8-bit coding and the two conversions may round away.
constexpr int kLevelTolerance = 3;

// The first frame of the asset's video, read in the pixel format.
std::shared_ptr<PixelBuffer> firstFrame(const std::string& path, uint32_t format) {
    // Each failure on the way (no video track, no reader or output, reading not started, no first
    // sample) returns nullptr, which every caller here turns into an ASSERT failure.
    auto asset = Asset::create(path);
    auto tracks = asset->tracksWithMediaType(MediaType::Video);
    if (tracks.empty()) return nullptr;
    auto reader = AssetReader::create(asset);
    AssetReaderOutputSettings settings;
    // The same file is read once per requested format; the tests ask for '420f', '420v' and RGBA.
    settings.pixelFormat = format;
    auto output = AssetReaderTrackOutput::create(tracks.front(), settings);
    if (!reader || !output) return nullptr;
    reader->addOutput(output);
    if (!reader->startReading()) return nullptr;
    auto sample = output->copyNextSampleBuffer();
    // Only the first sample is wanted, so reading is cancelled at once rather than run to the end.
    reader->cancelReading();
    return sample ? sample->imageBuffer() : nullptr;
}

// Bar i spans a quarter of the width, so its centre column is width*(2i+1)/8: at 320 wide that is
// 40, 120, 200 and 280, all on the middle row. nv12PixelRGB converts with BT.709 full-range
// equations, so this fits only '420f' buffers.
Bars barsOfNV12(PixelBuffer& buffer) {
    Bars bars{};
    for (int i = 0; i < 4; ++i) {
        const auto c = nv12PixelRGB(buffer, buffer.width() * (2 * i + 1) / 8, buffer.height() / 2);
        bars[size_t(i)] = RGB{c[0], c[1], c[2]};
    }
    return bars;
}

// A movie the writer made: ffmpeg's decode shows the bars, and its tags say BT.709 limited range.
void expectWrittenLevels(const std::string& path, const Bars& expected) {
    // Because ASSERTs in a void helper return only from the helper, the calling test goes on after
    // a failure here.
    Bars bars{};
    std::string error;
    ASSERT_TRUE(ffmpegBars(path, bars, &error)) << error;
    EXPECT_TRUE(barsNear(bars, expected, kLevelTolerance));
    const FileInfo info = probeFile(path);
    const StreamInfo* v = info.stream("video");
    ASSERT_TRUE(v);
    // In libavutil's naming, AVCOL_SPC_BT709 with AVCOL_RANGE_MPEG is BT.709 at limited range.
    EXPECT_EQ(v->colorSpace, AVCOL_SPC_BT709);
    EXPECT_EQ(v->colorRange, AVCOL_RANGE_MPEG);
    EXPECT_EQ(v->colorPrimaries, AVCOL_PRI_BT709);
}

// One instance per clip from levelClips(); SetUp finds or makes the clip and decodes its reference
// bars before each test.
class VideoLevels : public ::testing::TestWithParam<LevelClip> {
protected:
    void SetUp() override {
        source = levelClipPath(GetParam());
        // An empty path stops the test before any read is attempted.
        ASSERT_FALSE(source.empty()) << "ffmpeg could not make " << GetParam().name;
        std::string error;
        // A tagged clip passes nullptr and an untagged one passes the clip itself; every test in
        // the suite compares against the bars this decode produces.
        ASSERT_TRUE(ffmpegBars(source, reference, &error, GetParam().tagged ? nullptr : &GetParam())) << error;
    }
    std::string source;
    Bars reference{};
};

// Each source, whatever its own matrix and range, must come out of the reader as '420f' tagged
// BT.709, and its bars must match the reference decode within kLevelTolerance both as '420f' and
// as RGBA.
TEST_P(VideoLevels, TheReaderDeliversFullRangeBT709AndRGBAWithTheSourcesLevels) {
    auto nv12 = firstFrame(source, kPixelFormat420f);
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->attachment(kAttachmentYCbCrMatrix), kColorMatrixBT709);
    EXPECT_TRUE(barsNear(barsOfNV12(*nv12), reference, kLevelTolerance)) << "'420f'";
    // The RGBA base address is read only between lock and unlock, and the row stride is passed
    // separately because bytesPerRow may exceed width*4.
    auto rgba = firstFrame(source, kPixelFormatRGBA);
    ASSERT_TRUE(rgba);
    rgba->lockBaseAddress(kPixelBufferLockReadOnly);
    const Bars bars = barsOfPicture(rgba->baseAddress(0), rgba->width(), rgba->height(), 4, rgba->bytesPerRow(0));
    rgba->unlockBaseAddress(kPixelBufferLockReadOnly);
    EXPECT_TRUE(barsNear(bars, reference, kLevelTolerance)) << "RGBA";
}

// '420v' frames keep the source's matrix at limited range: a limited-range source's
// planes come as decoded, byte for byte (the chroma interleaved), with nothing coded
// again at 8 bits; a full-range one is coded to limited range in its matrix.
TEST_P(VideoLevels, VideoRangeFramesKeepTheSourcesMatrixAndPlanes) {
    const LevelClip& clip = GetParam();
    // ffmpeg's decode is compared with limited-range equations because '420v' frames are asked for
    // here.
    auto nv12 = firstFrame(source, kPixelFormat420v);
    ASSERT_TRUE(nv12);
    ASSERT_EQ(nv12->pixelFormat(), kPixelFormat420v);
    // Any matrix name other than "bt601" is treated as BT.709, both for the attachment and for the
    // coefficients below.
    const bool bt601 = clip.matrix == "bt601";
    EXPECT_EQ(nv12->attachment(kAttachmentYCbCrMatrix), bt601 ? kColorMatrixBT601 : kColorMatrixBT709);
    const VideoColour colour = videoColourOfPixelBuffer(*nv12);
    EXPECT_FALSE(colour.fullRange);
    // The bars by the matrix's own equations at limited range.
    const double kr = bt601 ? 0.299 : 0.2126, kb = bt601 ? 0.114 : 0.0722;
    nv12->lockBaseAddress(kPixelBufferLockReadOnly);
    Bars bars{};
    for (int i = 0; i < 4; ++i) {
        // Chroma is halved in both directions and stored as interleaved Cb,Cr pairs, so pixel (x,
        // y) takes its pair from row y/2 of plane 1, at byte 2*(x/2).
        const int x = nv12->width() * (2 * i + 1) / 8, y = nv12->height() / 2;
        const uint8_t* c = nv12->baseAddress(1) + size_t(y / 2) * nv12->bytesPerRow(1) + size_t(x / 2) * 2;
        // At limited range luma spans 16..235 and chroma 16..240 about 128, so Y is divided by 219
        // and chroma by 224 to reach unit ranges.
        const double Y = (nv12->baseAddress(0)[size_t(y) * nv12->bytesPerRow(0) + size_t(x)] - 16) / 219.0;
        const double cb = (c[0] - 128) / 224.0, cr = (c[1] - 128) / 224.0;
        // r and b follow from Cr and Cb directly, and g is solved from Y = kr*r + kg*g + kb*b with
        // kg = 1 - kr - kb. For BT.709 white, Y=235 and Cb=Cr=128 give Y=1 and r=b=1, so g = (1 -
        // 0.2126 - 0.0722)/0.7152 = 1, which is 255 for each.
        const double r = Y + 2 * (1 - kr) * cr, b = Y + 2 * (1 - kb) * cb, g = (Y - kr * r - kb * b) / (1 - kr - kb);
        // Limited-range codes can lie outside the nominal range, so each result is clamped after
        // scaling to 0..255.
        auto to8 = [](double v) { return int(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
        bars[size_t(i)] = RGB{to8(r), to8(g), to8(b)};
    }
    EXPECT_TRUE(barsNear(bars, reference, kLevelTolerance));
    // Only limited-range sources are compared plane for plane, since for them the '420v' planes
    // must equal ffmpeg's decode byte for byte.
    if (clip.range == "tv") {
        std::string yuv;
        ASSERT_TRUE(runFFmpeg({"-i", source, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &yuv));
        const int w = nv12->width(), h = nv12->height(), cw = w / 2, ch = h / 2;
        // yuv420p is w*h luma bytes followed by separate Cb and Cr planes of cw*ch bytes each: at
        // 320x240 that is 76800 + 2*19200 = 115200. The size check also bounds the indexing below.
        ASSERT_EQ(yuv.size(), size_t(w) * h + 2 * size_t(cw) * ch);
        const auto* p = reinterpret_cast<const uint8_t*>(yuv.data());
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                differing += nv12->baseAddress(0)[size_t(y) * nv12->bytesPerRow(0) + size_t(x)] != p[size_t(y) * w + x];
        // k chooses Cb (0) or Cr (1). In the buffer they sit side by side at byte 2x+k of a chroma
        // row; in yuv420p they are in separate planes k*cw*ch bytes apart.
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x)
                for (int k = 0; k < 2; ++k)
                    differing += nv12->baseAddress(1)[size_t(y) * nv12->bytesPerRow(1) + size_t(x) * 2 + size_t(k)] !=
                                 p[size_t(w) * h + size_t(k) * cw * ch + size_t(y) * cw + x];
        // Mismatches are counted rather than asserted per sample, so a failure reports one number.
        EXPECT_EQ(differing, 0) << "samples that differ from the decoded planes";
    }
    // The unlock comes after the plane comparison as well as the bar sampling, because both read
    // through baseAddress.
    nv12->unlockBaseAddress(kPixelBufferLockReadOnly);
}

TEST_P(VideoLevels, AnExportKeepsTheLevelsAndTagsWhatItWrites) {
    // scratchPath numbers each name, so the export of each clip gets its own file.
    const std::string out = scratchPath(GetParam().name + "-export.mp4");
    auto session = ExportSession::create(Asset::create(source), kExportPresetMediumQuality);
    session->setOutputPath(out);
    session->setOutputFileType(kFileTypeMPEG4);
    // The handler captures the promise through a shared_ptr, so the promise lives as long as the
    // handler even if the test has already returned after a timeout.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    session->exportAsynchronously([done] { done->set_value(); });
    // If completion takes longer than kEventWait, the test fails instead of hanging.
    ASSERT_EQ(finished.wait_for(kEventWait), std::future_status::ready);
    ASSERT_EQ(session->status(), ExportSessionStatus::Completed)
        << (session->error() ? session->error()->description() : "");
    // Whatever the source's matrix and range, the exported file must keep the reference levels and
    // carry BT.709 limited-range tags.
    expectWrittenLevels(out, reference);
}

// levelClipTestName gives each instance a readable name in place of an index.
INSTANTIATE_TEST_SUITE_P(Sources, VideoLevels, ::testing::ValuesIn(levelClips()), levelClipTestName);

// The code values of an RGB colour in a coding, rounded and clamped.
std::array<int, 3> codeValues(const VideoColour& colour, const RGB& rgb) {
    // Each code value is a row of the rgbToYCbCr matrix applied to 0..255 RGB, plus that row's
    // offset, then rounded and clamped to 8 bits.
    const RGBToYCbCr t = rgbToYCbCr(colour);
    std::array<int, 3> v{};
    for (size_t k = 0; k < 3; ++k) {
        const double x = t.m[k][0] * rgb[0] + t.m[k][1] * rgb[1] + t.m[k][2] * rgb[2] + t.offset[k];
        v[k] = int(std::clamp(std::lround(x), 0L, 255L));
    }
    return v;
}

// A buffer of the four bars in the format; '420f' and '420v' coded in the matrix
// (at full and limited range).
std::shared_ptr<PixelBuffer> barsBuffer(int width, int height, uint32_t format, YCbCrMatrix matrix) {
    auto pb = PixelBuffer::create(width, height, format);
    if (!pb) return nullptr;
    // The bar index is x*4/width, capped at 3: at width 320, columns 0-79 are bar 0, columns
    // 80-159 are bar 1, and so on.
    auto barAt = [&](int x) { return kLevelBarColours[size_t(std::min(3, x * 4 / width))]; };
    pb->lockBaseAddress(0);
    if (format == kPixelFormat420f || format == kPixelFormat420v) {
        // '420f' is coded at full range and '420v' at limited range, both in the given matrix; the
        // attachment records that matrix on the buffer.
        const VideoColour colour{matrix, format == kPixelFormat420f};
        pb->setAttachment(kAttachmentYCbCrMatrix, matrixAttachmentName(matrix));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pb->baseAddress(0)[size_t(y) * pb->bytesPerRow(0) + size_t(x)] = uint8_t(codeValues(colour, barAt(x))[0]);
        // Each chroma sample covers two columns and takes its colour from the left one, 2x. When
        // the width is a multiple of 8, bar edges fall on even columns, so no chroma sample
        // straddles two bars.
        for (int y = 0; y < pb->planeHeight(1); ++y)
            for (int x = 0; x < pb->planeWidth(1); ++x) {
                const auto v = codeValues(colour, barAt(2 * x));
                uint8_t* c = pb->baseAddress(1) + size_t(y) * pb->bytesPerRow(1) + size_t(x) * 2;
                c[0] = uint8_t(v[1]);
                c[1] = uint8_t(v[2]);
            }
    } else {
        // Any other format is written as four bytes per pixel with opaque alpha; for BGRA the red
        // and blue bytes are swapped.
        const bool bgra = format == kPixelFormatBGRA;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const RGB c = barAt(x);
                uint8_t* p = pb->baseAddress(0) + size_t(y) * pb->bytesPerRow(0) + size_t(x) * 4;
                p[0] = uint8_t(bgra ? c[2] : c[0]);
                p[1] = uint8_t(c[1]);
                p[2] = uint8_t(bgra ? c[0] : c[2]);
                p[3] = 255;
            }
    }
    pb->unlockBaseAddress(0);
    return pb;
}

// The first frame's Y, Cb, Cr at the bar centres, read by ffmpeg without conversion.
bool codedBars(const std::string& path, int width, int height, std::array<std::array<int, 3>, 4>& bars) {
    std::string yuv;
    // Asking for rawvideo yuv420p gives the stored Y, Cb and Cr bytes of the first frame, which
    // the caller compares with codeValues.
    if (!runFFmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &yuv)) return false;
    const size_t lumaSize = size_t(width) * height, chromaSize = size_t(width / 2) * (height / 2);
    // A size other than one width x height yuv420p frame means the picture has another size, and
    // false is returned.
    if (yuv.size() != lumaSize + 2 * chromaSize) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(yuv.data());
    for (int i = 0; i < 4; ++i) {
        const int x = width * (2 * i + 1) / 8, y = height / 2;
        // Chroma lies at row y/2 and column x/2 of a width/2-wide plane: the first bar's centre
        // (40, 120) in 320x240 reads index 60*160 + 20 = 9620.
        const size_t c = size_t(y / 2) * size_t(width / 2) + size_t(x / 2);
        bars[size_t(i)] = {p[size_t(y) * width + x], p[lumaSize + c], p[lumaSize + chromaSize + c]};
    }
    return true;
}

// One writer run, described by the buffer's format, matrix and size.
struct WriterCase {
    const char* name;
    uint32_t format;
    YCbCrMatrix matrix;  // of a '420f' or '420v' buffer
    // Buffer sizes other than the output's 320x240 make the writer scale the picture.
    int bufferWidth, bufferHeight;
};

TEST(VideoLevelsWriter, FilesAreCodedInBT709LimitedRangeFromEveryBufferFormatAndTaggedSo) {
    constexpr int kW = 320, kH = 240;
    const WriterCase cases[] = {
        {"BGRA", kPixelFormatBGRA, YCbCrMatrix::BT709, kW, kH},
        {"RGBA", kPixelFormatRGBA, YCbCrMatrix::BT709, kW, kH},
        {"420f BT.709", kPixelFormat420f, YCbCrMatrix::BT709, kW, kH},
        {"420f BT.601", kPixelFormat420f, YCbCrMatrix::BT601, kW, kH},
        {"420v BT.709", kPixelFormat420v, YCbCrMatrix::BT709, kW, kH},
        {"420v BT.601", kPixelFormat420v, YCbCrMatrix::BT601, kW, kH},
        {"420f BT.709 scaled", kPixelFormat420f, YCbCrMatrix::BT709, 2 * kW, 2 * kH},
        {"BGRA scaled", kPixelFormatBGRA, YCbCrMatrix::BT709, 2 * kW, 2 * kH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case asks for the same name, but scratchPath's counter still gives each case a
        // separate file.
        const std::string path = scratchPath("levels-writer.mp4");
        auto writer = AssetWriter::create(path, kFileTypeMPEG4);
        ASSERT_TRUE(writer);
        VideoSettings settings;
        settings.width = kW;
        settings.height = kH;
        // crf 10 keeps the flat bars close enough to their coded values that they can be held to
        // one level.
        settings.compression.crf = 10;
        auto input = AssetWriterInput::createVideo(settings);
        auto adaptor = AssetWriterInputPixelBufferAdaptor::create(input);
        writer->addInput(input);
        ASSERT_TRUE(writer->startWriting());
        writer->startSessionAtSourceTime(MediaTime::zero());
        auto buffer = barsBuffer(c.bufferWidth, c.bufferHeight, c.format, c.matrix);
        ASSERT_TRUE(buffer);
        // Three frames are written, at 0, 1/30 and 2/30 s; only the first is read back.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(adaptor->appendPixelBuffer(buffer, MediaTime::make(i, 30)));
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        writer->finishWritingWithCompletionHandler([done] { done->set_value(); });
        ASSERT_EQ(finished.wait_for(kEventWait), std::future_status::ready);
        ASSERT_EQ(writer->status(), AssetWriterStatus::Completed);

        std::array<std::array<int, 3>, 4> coded{};
        ASSERT_TRUE(codedBars(path, kW, kH, coded));
        for (size_t i = 0; i < 4; ++i) {
            // Whatever format and matrix the buffer had, each bar's coded Y, Cb and Cr must be
            // within one of the CPU coding in kWrittenVideoColour.
            const auto want = codeValues(kWrittenVideoColour, kLevelBarColours[i]);
            for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(coded[i][k], want[k], 1) << "bar " << i << " component " << k;
        }
        expectWrittenLevels(path, kLevelBarColours);
    }
}

TEST(VideoLevelsWriter, TheCodingCoefficientsAreTheMatricesOwn) {
    // Limited range: black and white at 16 and 235, chroma centred at 128.
    EXPECT_EQ(codeValues(kWrittenVideoColour, RGB{0, 0, 0}), (std::array<int, 3>{16, 128, 128}));
    EXPECT_EQ(codeValues(kWrittenVideoColour, RGB{255, 255, 255}), (std::array<int, 3>{235, 128, 128}));
    // Full-range primaries reach the ends of the chroma scale: blue Cb and red Cr at 255.
    const VideoColour full709{YCbCrMatrix::BT709, true}, full601{YCbCrMatrix::BT601, true};
    // Blue gives the largest B - Y and red the largest R - Y, so at full range they mark the top
    // of the Cb and Cr scales.
    EXPECT_EQ(codeValues(full709, RGB{0, 0, 255})[1], 255);
    EXPECT_EQ(codeValues(full709, RGB{255, 0, 0})[2], 255);
    // Luma of pure green by each matrix's weights.
    EXPECT_EQ(codeValues(full709, RGB{0, 255, 0})[0], 182);  // 0.7152
    EXPECT_EQ(codeValues(full601, RGB{0, 255, 0})[0], 150);  // 0.587
    // Untagged video: BT.601 below HD, BT.709 from 720 lines or 1280 columns; limited range.
    EXPECT_EQ(untaggedVideoColour(720, 576), (VideoColour{YCbCrMatrix::BT601, false}));
    EXPECT_EQ(untaggedVideoColour(1280, 720), (VideoColour{YCbCrMatrix::BT709, false}));
    EXPECT_EQ(untaggedVideoColour(720, 1280), (VideoColour{YCbCrMatrix::BT709, false}));
    EXPECT_EQ(untaggedVideoColour(1280, 544), (VideoColour{YCbCrMatrix::BT709, false}));
}

}  // namespace
