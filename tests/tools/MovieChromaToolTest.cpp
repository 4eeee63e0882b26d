// zav-movie filter through an identity look gives back the source's chroma: a clip
// whose Cb and Cr change from one 2x2 block to the next, re-encoded at its own size,
// keeps its U and V planes (ffmpeg's decode of both movies is the reference).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/zavTestProcess.h"
#include "tests/support/zavVideoLevels.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// PSNR in dB of one plane of every frame of two raw yuv420p streams of kWidth x kHeight.
double planePSNR(const std::string& a, const std::string& b, int plane) {
    const size_t luma = size_t(kWidth) * kHeight, chroma = luma / 4, frame = luma + 2 * chroma;
    const size_t offset = plane == 0 ? 0 : luma + size_t(plane - 1) * chroma;
    const size_t length = plane == 0 ? luma : chroma;
    double sum = 0.0;
    size_t count = 0;
    for (size_t f = 0; f + frame <= a.size(); f += frame) {
        for (size_t i = f + offset; i < f + offset + length; ++i) {
            const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
            sum += d * d;
        }
        count += length;
    }
    if (count == 0) return 0.0;
    if (sum == 0.0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// Every frame of the movie as ffmpeg decodes it to yuv420p; false with the reason.
bool decodePlanes(const std::string& path, std::string& raw, std::string* error) {
    return zavtest::runFFmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"}, &raw, error);
}

TEST(MovieChroma, AnIdentityLookKeepsTheSourcesChroma) {
    const zavtest::TempDir dir("zav-chroma-tool");
    const std::string source = dir / "chroma.mp4";
    // BT.709 limited range as the writer codes, losslessly: what is lost is zav's. Cb and Cr
    // swing by +-36 levels every few samples, the luma is a slow ramp (all of it within the
    // RGB cube, so that nothing is clipped on the way).
    const std::string pattern = "color=c=gray:s=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                ":r=30:d=0.5,format=yuv420p,geq=lum='70+X/4+Y/4':cb='128+36*sin(X*1.3+Y*0.4)':"
                                "cr='128+36*cos(X*0.7-Y*1.1)'";
    std::string error;
    ASSERT_TRUE(zavtest::runFFmpeg({"-f", "lavfi", "-i", pattern, "-c:v", "libx264", "-qp", "0", "-pix_fmt",
                                    "yuv420p", "-color_range", "tv", "-colorspace", "bt709", "-color_primaries",
                                    "bt709", "-color_trc", "bt709", source},
                                   nullptr, &error))
        << error;
    const std::string out = dir / "out.mp4";
    const auto r = zavtest::runTool("zav-movie", {"filter", "-r", "@adjust exposure 0", source, out});
    ASSERT_EQ(r.status, 0) << r.err;

    std::string reference, result;
    ASSERT_TRUE(decodePlanes(source, reference, &error)) << error;
    ASSERT_TRUE(decodePlanes(out, result, &error)) << error;
    ASSERT_FALSE(reference.empty());
    ASSERT_EQ(result.size(), reference.size()) << "not the source's frames at the source's size";
    // ffmpeg's own re-encode at the same settings keeps U and V at about 42-43 dB (Y 53.6 dB);
    // sampling the chroma between its samples and averaging back gave U 31.5 and V 32.6 dB.
    EXPECT_GT(planePSNR(result, reference, 0), 45.0);
    EXPECT_GT(planePSNR(result, reference, 1), 40.0);
    EXPECT_GT(planePSNR(result, reference, 2), 40.0);
}

}  // namespace
