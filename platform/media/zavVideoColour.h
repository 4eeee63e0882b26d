#pragma once
// How video pixels are coded as Y'CbCr: the matrix and range of a stream (its
// tags, or the size convention for untagged video), the coding of the pipeline's
// own frames, the coding the asset writer chooses for its files, and the
// RGB-to-Y'CbCr coefficients of a coding. Every conversion of video pixels in
// the media layer takes its matrix and range from here; a converter that runs
// elsewhere (on the GPU, in slices) uses kWrittenVideoColour and rgbToYCbCr so
// that the file and its tags keep agreeing.
//
// Conventions:
//   untagged video   BT.601 under 720 lines (and under 1280 columns), BT.709 from
//                    720 lines or 1280 columns; limited range.
//   pipeline frames  '420f' buffers: BT.709 matrix, full range; '420v' buffers
//                    (read for re-encoding, so that the decoded planes are not
//                    coded again at 8 bits): the stream's own matrix, limited
//                    range. The GL YUV drawer converts either by the buffer's
//                    coding (yCbCrToRGB); RGB buffers are full-range RGB.
//   written files    H.264 in BT.709, limited range ("tv"), at every size, tagged
//                    so (matrix, primaries and transfer BT.709, range limited):
//                    the range every player expects of H.264, and one matrix for
//                    all sizes so a file never changes its colours when scaled.

#include <array>
#include <string>

namespace platform {

enum class YCbCrMatrix { BT601, BT709, SMPTE240M, BT2020, FCC };

struct VideoColour {
    YCbCrMatrix matrix = YCbCrMatrix::BT709;
    // Full range: luma 0-255 and chroma 0-255 (centre 128); limited: luma 16-235, chroma 16-240.
    bool fullRange = false;

    bool operator==(const VideoColour& o) const { return matrix == o.matrix && fullRange == o.fullRange; }
    bool operator!=(const VideoColour& o) const { return !(*this == o); }
};

// The coding assumed for video of this coded size that carries no tags.
VideoColour untaggedVideoColour(int width, int height);
// The coding of the pipeline's '420f' frames.
constexpr VideoColour kPipelineVideoColour{YCbCrMatrix::BT709, true};
// The coding of the asset writer's video (and its tags).
constexpr VideoColour kWrittenVideoColour{YCbCrMatrix::BT709, false};
// The coding of a pixel buffer's pixels: videoColourOfPixelBuffer, in zavPixelBuffer.h.

// The matrix's luma weights of red and blue (green is 1 - kr - kb).
struct LumaWeights {
    double kr, kb;
};
LumaWeights lumaWeights(YCbCrMatrix matrix);

// RGB (8-bit code values 0-255) to Y'CbCr code values of the coding:
// [Y, Cb, Cr] = m * [R, G, B] + offset (round and clamp to 0-255 after).
struct RGBToYCbCr {
    std::array<std::array<double, 3>, 3> m;
    std::array<double, 3> offset;
};
RGBToYCbCr rgbToYCbCr(const VideoColour& colour);

// The way back: [R, G, B] = m * ([Y, Cb, Cr] - offset), all in 8-bit code values
// (the same numbers hold for values normalised to 0-1, with the offset / 255).
struct YCbCrToRGB {
    std::array<std::array<double, 3>, 3> m;
    std::array<double, 3> offset;
};
YCbCrToRGB yCbCrToRGB(const VideoColour& colour);

// The attachment value that names a matrix: matrixAttachmentName, in zavPixelBuffer.h.

}  // namespace platform
