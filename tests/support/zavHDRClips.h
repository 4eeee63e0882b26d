#pragma once
// HDR test support: clips made by ffmpeg as phones record HDR (HEVC 10-bit,
// BT.2020, HLG or PQ) from known SDR colours, ffmpeg's own road back from HLG to
// SDR, and the measures the HDR tests use (PSNR of decoded frames, HSV hue and
// saturation).
//
//   SDR bars   160x120, the four bars of kHDRBarColours, 6 frames at 30 fps,
//              H.264 in BT.709 at limited range, lossless, tagged.
//   HLG bars   the SDR bars taken to HLG BT.2020 by zscale (SDR white at 100 nits
//              on HLG's 1000-nit reference display), HEVC 10-bit, lossless.
//   PQ patches 160x120, eight 20-pixel columns of kPQPatchColours taken to PQ
//              BT.2020 by zscale with SDR white at 1000 nits: a grey ladder of
//              about 30, 190, 500 and 1000 nits, then four colours; HEVC 10-bit,
//              lossless, without light-level metadata.

#include <array>
#include <string>
#include <vector>

#include "tests/support/zavVideoLevels.h"

namespace zavtest {

constexpr int kHDRClipWidth = 160;
constexpr int kHDRClipHeight = 120;
extern const Bars kHDRBarColours;
extern const std::array<RGB, 8> kPQPatchColours;

// The clips, made on first use in a private directory of the test process; ""
// when ffmpeg failed.
std::string sdrBarsClipPath();
std::string hlgBarsClipPath();
std::string pqPatchClipPath();

// ffmpeg's own road from HLG (or PQ, with clipping) back to SDR BT.709 at limited range.
extern const char* const kFFmpegSDRRoad;

// Every frame of the movie as ffmpeg decodes it to yuv420p, through the filter when
// one is given; false with the reason.
bool decodeYUV420(const std::string& path, std::string& raw, std::string* error, const std::string& filter = "");
// PSNR in dB over every sample of two equally long raw streams (ffmpeg's average
// over Y, U and V for yuv420p); 0 when their lengths differ or are 0.
double rawPSNR(const std::string& a, const std::string& b);

// The centres of n equal columns of a picture (row 0 at the top), red, green and
// blue first in each pixel.
std::vector<RGB> columnsOfPicture(const uint8_t* pixels, int width, int height, int bytesPerPixel, size_t rowBytes,
                                  int n);
// The columns of the first frame of a movie of the clips' size as ffmpeg decodes it
// to RGB (by its tags); false with the reason.
bool ffmpegColumns(const std::string& path, int n, std::vector<RGB>& columns, std::string* error);

struct HSV {
    double hue;         // degrees, 0-360
    double saturation;  // 0-1
    double value;       // 0-1
};
HSV hsvOf(const RGB& colour);
// The angle between two hues, 0-180 degrees.
double hueDistance(double a, double b);
// Y' of BT.709 in 8-bit code values.
double lumaOf(const RGB& colour);

}  // namespace zavtest
