#pragma once
// Tone-curve mathematics on the CPU, shared by the curve, curve-lomo and
// CPU-curve tone filters: a natural cubic spline sampled at 256 levels,
// composition of curves, resampling, and the 256x1 RGB bytes of a table.
// No GL here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZAV {

struct ZAVCurvePoint {
    float x;
    float y;
};

// One (r, g, b) entry per input level; entry i is the output for level i / (size - 1).
using ZAVCurveEntry = std::array<float, 3>;
using ZAVCurveTable = std::vector<ZAVCurveEntry>;
// The table is handed to GL and to the spline as one packed float array.
static_assert(sizeof(ZAVCurveEntry) == 3 * sizeof(float));
// A one-channel table.
using ZAVCurveChannel = std::vector<float>;

constexpr size_t kZAVCurveSize = 256;

// The points ordered by x, with non-finite points and later points of an
// already seen x dropped, so that the spline never divides by zero.
std::vector<ZAVCurvePoint> zavSanitizeCurvePoints(const ZAVCurvePoint* points, int count);

// Samples the natural cubic spline through the points at 256 levels into
// values[offset + stride * j], j = 0..255. Values between the first and last
// point are clamped to 0..1; below the first point the first y is held, above
// the last the last y. Returns false (writing nothing) when no usable point is given.
bool zavGenCurve(float* values, const ZAVCurvePoint* points, int count, int stride, int offset);

// The identity table of n entries: entry i = i / (n - 1).
ZAVCurveTable zavIdentityCurve(size_t n = kZAVCurveSize);
ZAVCurveChannel zavIdentityCurveChannel(size_t n = kZAVCurveSize);

// Resamples to m entries by nearest-lower index; an empty table becomes the identity.
void zavResizeCurve(ZAVCurveTable& table, size_t m);
void zavResizeCurve(ZAVCurveChannel& table, size_t m);

// Applies the one-channel curve after the given channel of the table:
// C[i][ch] = T[min(trunc(C[i][ch] * (n - 1)), n - 1)]; both are first resampled
// to 256 entries when their lengths differ.
void zavMergeCurve(ZAVCurveTable& table, ZAVCurveChannel curve, int channel);

// The 768 bytes of the 256x1 RGB curve texture: entry i as truncated value * 255,
// clamped to 0..255 (a table of another length is resampled to 256 first).
std::array<uint8_t, kZAVCurveSize * 3> zavCurveTableBytes(const ZAVCurveTable& table);

}  // namespace ZAV
