// How video pixels are coded as Y'CbCr: stream conventions, the pipeline's and the
// writer's codings, and the RGB-to-Y'CbCr coefficients of a coding.

#include "platform/media/zavVideoColour.h"

namespace platform {

VideoColour untaggedVideoColour(int width, int height) {
    const bool hd = height >= 720 || width >= 1280;
    return VideoColour{hd ? YCbCrMatrix::BT709 : YCbCrMatrix::BT601, false};
}

LumaWeights lumaWeights(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::BT601: return {0.299, 0.114};
        case YCbCrMatrix::SMPTE240M: return {0.212, 0.087};
        case YCbCrMatrix::BT2020: return {0.2627, 0.0593};
        case YCbCrMatrix::FCC: return {0.30, 0.11};
        case YCbCrMatrix::BT709: break;
    }
    return {0.2126, 0.0722};
}

RGBToYCbCr rgbToYCbCr(const VideoColour& colour) {
    const LumaWeights w = lumaWeights(colour.matrix);
    const double kg = 1.0 - w.kr - w.kb;
    // Full range spans 255 code values for luma and chroma; limited 219 and 224 from 16.
    const double ys = colour.fullRange ? 1.0 : 219.0 / 255.0;
    const double cs = colour.fullRange ? 1.0 : 224.0 / 255.0;
    RGBToYCbCr t;
    t.m[0] = {w.kr * ys, kg * ys, w.kb * ys};
    const double cbScale = cs / (2.0 * (1.0 - w.kb)), crScale = cs / (2.0 * (1.0 - w.kr));
    t.m[1] = {-w.kr * cbScale, -kg * cbScale, (1.0 - w.kb) * cbScale};
    t.m[2] = {(1.0 - w.kr) * crScale, -kg * crScale, -w.kb * crScale};
    t.offset = {colour.fullRange ? 0.0 : 16.0, 128.0, 128.0};
    return t;
}

YCbCrToRGB yCbCrToRGB(const VideoColour& colour) {
    // The inverse of the forward matrix (by its adjugate), the same offset.
    const RGBToYCbCr f = rgbToYCbCr(colour);
    const auto& a = f.m;
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    YCbCrToRGB t;
    t.m[0] = {(a[1][1] * a[2][2] - a[1][2] * a[2][1]) / det, (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / det,
              (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / det};
    t.m[1] = {(a[1][2] * a[2][0] - a[1][0] * a[2][2]) / det, (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / det,
              (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / det};
    t.m[2] = {(a[1][0] * a[2][1] - a[1][1] * a[2][0]) / det, (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / det,
              (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / det};
    t.offset = f.offset;
    return t;
}

}  // namespace platform
