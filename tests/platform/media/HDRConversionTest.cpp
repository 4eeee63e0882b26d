// HDR to SDR: which frames are HDR, PQ frames converted in bands as they are whole,
// and the asset reader giving an HLG clip's frames in SDR BT.709 in every format,
// with the colours of the SDR bars the clip was made from and the frames' times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include "platform/media/zavAsset.h"
#include "platform/media/zavAssetReader.h"
#include "tests/support/zavHDRClips.h"
#include "platform/media/zavHDRConversion.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavVideoColour.h"
#include "tests/support/zavVideoLevels.h"

using namespace platform;
using namespace zavtest;

namespace {

// Tests HDR-to-SDR conversion on synthetic 10-bit BT.2020 frames through HDRToSDRConverter and
// isHDRFrame, and the asset reader's SDR output for an HLG clip. makeFrame builds a 4:2:0 PQ or
// HLG frame whose samples change with every row and column in each plane. luma runs over 64 to 940
// and chroma over 64 to 960, so a misplaced band or row changes the bytes. planesOf flattens the
// visible part of a frame into a string, which lets two conversions be compared byte for byte.
// pqCode gives the luma code of a known luminance for the tone-map test. nv12Pixel and
// barsOfBuffer turn reader buffers of each pixel format into RGB bar colours that are compared
// with ffmpeg's reference.
Frame makeFrame(int width, int height, AVColorTransferCharacteristic trc) {
    Frame f(av_frame_alloc());
    f->format = AV_PIX_FMT_YUV420P10LE;
    f->width = width;
    f->height = height;
    f->color_trc = trc;
    f->color_primaries = AVCOL_PRI_BT2020;
    f->colorspace = AVCOL_SPC_BT2020_NCL;
    f->color_range = AVCOL_RANGE_MPEG;
    // If the buffer cannot be allocated, the frame is released and callers get an empty Frame,
    // which their ASSERT_TRUE(frame) checks catch.
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    // Every row differs, the chroma too, so that a band put back a row off shows; from
    // dark to above 1000 nits.
    for (int p = 0; p < 3; ++p) {
        // 4:2:0 chroma planes round up, so a width of 97 gives 49 chroma columns.
        const int w = p ? (width + 1) / 2 : width, h = p ? (height + 1) / 2 : height;
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(f->data[p] + ptrdiff_t(y) * f->linesize[p]);
            for (int x = 0; x < w; ++x)
                row[x] = p == 0 ? uint16_t(64 + (x * 37 + y * 11) % 877)
                                : uint16_t(64 + (x * 13 + y * (p == 1 ? 29 : 17)) % 897);
        }
    }
    return f;
}

// The frame's planes as bytes, without the rows' padding: its top left width x height.
std::string planesOf(const AVFrame* f, int width = 0, int height = 0) {
    // A width of 0 means the whole frame; the comma sets both width and height.
    if (width == 0) width = f->width, height = f->height;
    std::string out;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    for (int p = 0; p < av_pix_fmt_count_planes(AVPixelFormat(f->format)); ++p) {
        // Only the bytes of visible pixels are taken, so padding beyond the width, which may hold
        // anything, never enters the comparison.
        const int bytes = av_image_get_linesize(AVPixelFormat(f->format), width, p);
        const int shift = p == 1 || p == 2 ? d->log2_chroma_h : 0;
        // The number of chroma rows rounds up, so a height of 151 gives 76 rows. GBRP has
        // log2_chroma_h 0, so all three of its planes keep the full height.
        const int rows = (height + (1 << shift) - 1) >> shift;
        for (int y = 0; y < rows; ++y)
            out.append(reinterpret_cast<const char*>(f->data[p] + ptrdiff_t(y) * f->linesize[p]), size_t(bytes));
    }
    return out;
}

TEST(HDRConversion, OnlyHLGAndPQFramesAreHDR) {
    for (auto trc : {AVCOL_TRC_SMPTE2084, AVCOL_TRC_ARIB_STD_B67}) {
        Frame f = makeFrame(16, 16, trc);
        EXPECT_TRUE(isHDRFrame(f.get())) << trc;
    }
    // 10-bit SDR in BT.2020 or BT.709 is read as any SDR frame.
    for (auto trc : {AVCOL_TRC_BT709, AVCOL_TRC_BT2020_10, AVCOL_TRC_UNSPECIFIED, AVCOL_TRC_SMPTE170M}) {
        Frame f = makeFrame(16, 16, trc);
        EXPECT_FALSE(isHDRFrame(f.get())) << trc;
    }
    // A null frame is not HDR rather than an error.
    EXPECT_FALSE(isHDRFrame(nullptr));
}

TEST(HDRConversion, APQFrameConvertedInBandsIsTheWholeFrameConverted) {
    // The sizes cover even, odd height, and odd width, so the bands also meet rounded chroma
    // planes.
    for (const auto& [w, h] : {std::pair{96, 150}, std::pair{98, 151}, std::pair{97, 150}}) {
        Frame frame = makeFrame(w, h, AVCOL_TRC_SMPTE2084);
        ASSERT_TRUE(frame);
        frame->pts = 42;
        for (SDRCoding coding : {SDRCoding::VideoRange, SDRCoding::FullRange, SDRCoding::RGB}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " coding " + std::to_string(int(coding)));
            // Both converters are made fresh for each coding. With an argument of 1<<30 the test
            // expects one band of the full height, and with 1 it expects 32-row bands.
            HDRToSDRConverter whole(size_t(1) << 30), banded(1);
            std::string reason;
            const AVFrame* a = whole.convert(frame.get(), coding, reason);
            ASSERT_TRUE(a) << reason;
            EXPECT_EQ(whole.lastBandRows(), h);
            const std::string expected = planesOf(a);
            const AVFrame* b = banded.convert(frame.get(), coding, reason);
            ASSERT_TRUE(b) << reason;
            // 150 or 151 rows in 32-row bands gives four full bands and a last one of 22 or 23
            // rows.
            EXPECT_EQ(banded.lastBandRows(), 32);  // five bands
            EXPECT_EQ(b->width, w);
            EXPECT_EQ(b->height, h);
            EXPECT_EQ(b->format, coding == SDRCoding::RGB ? AV_PIX_FMT_GBRP : AV_PIX_FMT_YUV420P);
            // pts is carried over from the input frame.
            EXPECT_EQ(b->pts, 42);
            EXPECT_EQ(b->color_trc, AVCOL_TRC_BT709);
            EXPECT_EQ(b->color_primaries, AVCOL_PRI_BT709);
            if (coding != SDRCoding::RGB) {
                EXPECT_EQ(b->colorspace, AVCOL_SPC_BT709);
                EXPECT_EQ(b->color_range, coding == SDRCoding::FullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG);
            }
            // The string comparison is used instead of EXPECT_EQ so that a failure does not print
            // two large byte strings.
            EXPECT_TRUE(planesOf(b) == expected) << "the bands differ from the whole frame";
            // Again with the same converter: the same pixels.
            b = banded.convert(frame.get(), coding, reason);
            ASSERT_TRUE(b) << reason;
            EXPECT_TRUE(planesOf(b) == expected);
        }
    }
}

TEST(HDRConversion, AnOddSizedFrameIsConvertedAsWithItsLastColumnAndRowRepeated) {
    // 98x152 with column 97 a copy of column 96 and row 151 of row 150 (the chroma planes
    // are 49x76 either way), and the same picture cut to 97x151.
    Frame even = makeFrame(98, 152, AVCOL_TRC_ARIB_STD_B67);
    ASSERT_TRUE(even);
    for (int y = 0; y < 152; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(even->data[0] + ptrdiff_t(y) * even->linesize[0]);
        row[97] = row[96];
    }
    // Row 151 becomes a copy of row 150, so the padded frame is the cropped frame with its last
    // row repeated.
    std::memcpy(even->data[0] + ptrdiff_t(151) * even->linesize[0], even->data[0] + ptrdiff_t(150) * even->linesize[0],
                98 * sizeof(uint16_t));
    Frame odd(av_frame_alloc());
    // odd shares even's buffers and differs only in its smaller width and height, so both frames
    // read the same samples.
    ASSERT_EQ(av_frame_ref(odd.get(), even.get()), 0);
    odd->width = 97;
    odd->height = 151;
    for (SDRCoding coding : {SDRCoding::VideoRange, SDRCoding::RGB}) {
        HDRToSDRConverter converter;
        std::string reason;
        const AVFrame* whole = converter.convert(even.get(), coding, reason);
        ASSERT_TRUE(whole) << reason;
        // The expected result is the 97x151 corner of the padded frame's output.
        const std::string expected = planesOf(whole, 97, 151);
        const AVFrame* cut = converter.convert(odd.get(), coding, reason);
        ASSERT_TRUE(cut) << reason;
        EXPECT_EQ(cut->width, 97);
        EXPECT_EQ(cut->height, 151);
        EXPECT_TRUE(planesOf(cut) == expected) << "coding " << int(coding);
    }
}

// The 10-bit limited-range code of a luminance in PQ.
uint16_t pqCode(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128, c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32,
                 c3 = 2392.0 / 4096 * 32;
    // This is the PQ inverse transfer of nits / 10000, scaled to a 10-bit limited-range code of 64
    // + 876 × signal.
    const double y = std::pow(nits / 10000.0, m1);
    return uint16_t(std::lround(64 + 876 * std::pow((c1 + c2 * y) / (1 + c3 * y), m2)));
}

TEST(HDRConversion, ThePQToneMapTakesItsPeakFromTheFramesLightLevels) {
    // A 400-nit grey is white under a 400-nit peak, below white under the 1000 nits assumed
    // without metadata; an odd-sized frame keeps its metadata through its larger copy.
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{63, 47}}) {
        // metadata 0 gives no side data, 1 adds content light levels, and 2 adds mastering-display
        // luminance, each with a 400-nit peak.
        for (int metadata = 0; metadata < 3; ++metadata) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " metadata " + std::to_string(metadata));
            Frame frame = makeFrame(w, h, AVCOL_TRC_SMPTE2084);
            ASSERT_TRUE(frame);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < (p ? (h + 1) / 2 : h); ++y)
                    for (int x = 0; x < (p ? (w + 1) / 2 : w); ++x)
                        reinterpret_cast<uint16_t*>(frame->data[p] + ptrdiff_t(y) * frame->linesize[p])[x] =
                            p ? 512 : pqCode(400.0);
            if (metadata == 1) {
                AVContentLightMetadata* light = av_content_light_metadata_create_side_data(frame.get());
                ASSERT_TRUE(light);
                light->MaxCLL = 400;
                light->MaxFALL = 400;
            } else if (metadata == 2) {
                AVMasteringDisplayMetadata* display = av_mastering_display_metadata_create_side_data(frame.get());
                ASSERT_TRUE(display);
                display->max_luminance = av_make_q(400, 1);
                display->min_luminance = av_make_q(1, 100);
                display->has_luminance = 1;
            }
            HDRToSDRConverter converter;
            std::string reason;
            const AVFrame* sdr = converter.convert(frame.get(), SDRCoding::VideoRange, reason);
            ASSERT_TRUE(sdr) << reason;
            // The VideoRange output is 8-bit, so the centre luma byte is compared against
            // video-range white, 235.
            const int luma = sdr->data[0][ptrdiff_t(h / 2) * sdr->linesize[0] + w / 2];
            if (metadata == 0) {
                EXPECT_GE(luma, 220);
                EXPECT_LE(luma, 230);
            } else {
                // A 400-nit peak taken from either kind of metadata maps the grey to white or
                // within one code of it.
                EXPECT_GE(luma, 234);
            }
        }
    }
}

// The RGB of a pixel of a '420f' or '420v' buffer, by the buffer's own coding.
RGB nv12Pixel(PixelBuffer& buffer, int x, int y) {
    const YCbCrToRGB t = yCbCrToRGB(videoColourOfPixelBuffer(buffer));
    buffer.lockBaseAddress(kPixelBufferLockReadOnly);
    // The chroma plane holds interleaved Cb and Cr pairs, one pair for each 2x2 block, so pixel
    // (x, y) reads the pair at row y / 2 and byte (x / 2) × 2.
    const uint8_t* c = buffer.baseAddress(1) + size_t(y / 2) * buffer.bytesPerRow(1) + size_t(x / 2) * 2;
    const double v[3] = {double(buffer.baseAddress(0)[size_t(y) * buffer.bytesPerRow(0) + size_t(x)]), double(c[0]),
                         double(c[1])};
    buffer.unlockBaseAddress(kPixelBufferLockReadOnly);
    RGB rgb{};
    for (size_t k = 0; k < 3; ++k) {
        double s = 0.0;
        for (size_t j = 0; j < 3; ++j) s += t.m[k][j] * (v[j] - t.offset[j]);
        // Each channel is the matrix row applied to the offset-removed Y, Cb and Cr values,
        // rounded and clamped to 0 to 255.
        rgb[k] = int(std::clamp(std::lround(s), 0L, 255L));
    }
    return rgb;
}

Bars barsOfBuffer(PixelBuffer& buffer) {
    const uint32_t format = buffer.pixelFormat();
    if (format == kPixelFormat420f || format == kPixelFormat420v) {
        Bars bars{};
        for (int i = 0; i < 4; ++i)
            bars[size_t(i)] = nv12Pixel(buffer, buffer.width() * (2 * i + 1) / 8, buffer.height() / 2);
        return bars;
    }
    buffer.lockBaseAddress(kPixelBufferLockReadOnly);
    Bars bars = barsOfPicture(buffer.baseAddress(0), buffer.width(), buffer.height(), 4, buffer.bytesPerRow(0));
    buffer.unlockBaseAddress(kPixelBufferLockReadOnly);
    if (format == kPixelFormatBGRA)
        for (auto& c : bars) std::swap(c[0], c[2]);
    return bars;
}

TEST(HDRConversion, TheReaderGivesAnHLGClipInSDRBT709InEveryFormat) {
    const std::string sdr = sdrBarsClipPath(), hlg = hlgBarsClipPath();
    ASSERT_FALSE(sdr.empty() || hlg.empty()) << "ffmpeg could not make the clips";
    Bars reference{};
    std::string error;
    ASSERT_TRUE(ffmpegBars(sdr, reference, &error)) << error;
    for (uint32_t format : {kPixelFormat420f, kPixelFormat420v, kPixelFormatRGBA, kPixelFormatBGRA}) {
        // A new asset and reader for each format keeps each pass independent of the others.
        SCOPED_TRACE(format);
        auto asset = Asset::create(hlg);
        auto tracks = asset->tracksWithMediaType(MediaType::Video);
        ASSERT_EQ(tracks.size(), 1u);
        auto reader = AssetReader::create(asset);
        AssetReaderOutputSettings settings;
        settings.pixelFormat = format;
        auto output = AssetReaderTrackOutput::create(tracks.front(), settings);
        ASSERT_TRUE(reader && output);
        reader->addOutput(output);
        ASSERT_TRUE(reader->startReading());
        int frames = 0;
        while (auto sample = output->copyNextSampleBuffer()) {
            auto buffer = sample->imageBuffer();
            ASSERT_TRUE(buffer);
            EXPECT_EQ(buffer->pixelFormat(), format);
            EXPECT_EQ(buffer->width(), kHDRClipWidth);
            // Frames arrive at 30 a second, so frame n must be stamped at n / 30 s, within 1 ms.
            EXPECT_NEAR(sample->presentationTimeStamp().seconds(), frames / 30.0, 1e-3);
            // The bar colours and attachments are checked only on the first frame; later frames
            // are counted and their times checked.
            if (frames++ > 0) continue;
            EXPECT_TRUE(barsNear(barsOfBuffer(*buffer), reference, 4));
            if (format == kPixelFormat420f || format == kPixelFormat420v) {
                EXPECT_EQ(buffer->attachment(kAttachmentYCbCrMatrix), kColorMatrixBT709);
                EXPECT_EQ(buffer->attachment(kAttachmentTransferFunction), kColorMatrixBT709);
                // Only 420f must be flagged as full range; 420v must not be.
                EXPECT_EQ(videoColourOfPixelBuffer(*buffer).fullRange, format == kPixelFormat420f);
            }
        }
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
        // The reader must finish cleanly after all six frames of the clip.
        EXPECT_EQ(frames, 6);
    }
}

}  // namespace
