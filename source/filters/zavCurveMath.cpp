// Tone-curve mathematics on the CPU, shared by the curve, curve-lomo and CPU-curve tone filters: a natural
// cubic spline sampled at 256 levels, composition of curves, resampling, and the 256x1 RGB bytes of a table.

#include "source/filters/zavCurveMath.h"

#include <algorithm>
#include <cmath>

namespace ZAV {

// Non-finite points are dropped, the rest sorted stably by x, and of points sharing an x only the
// first given stays: (0.5, 0.2) then (0.5, 0.8) keeps (0.5, 0.2).
std::vector<ZAVCurvePoint> zavSanitizeCurvePoints(const ZAVCurvePoint* points, int count) {
    std::vector<ZAVCurvePoint> out;
    if (!points || count <= 0) return out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (std::isfinite(points[i].x) && std::isfinite(points[i].y)) out.push_back(points[i]);
    std::stable_sort(out.begin(), out.end(), [](const ZAVCurvePoint& a, const ZAVCurvePoint& b) { return a.x < b.x; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const ZAVCurvePoint& a, const ZAVCurvePoint& b) { return a.x == b.x; }),
              out.end());
    return out;
}

// Samples a natural cubic spline through the sanitised points at t = j / 255 and writes the 256
// values at offset + stride * j; a single point gives a flat curve at its y.
bool zavGenCurve(float* values, const ZAVCurvePoint* points, int count, int stride, int offset) {
    if (!values) return false;
    const std::vector<ZAVCurvePoint> pts = zavSanitizeCurvePoints(points, count);
    const int n = static_cast<int>(pts.size());
    if (n == 0) return false;

    // Second derivatives of the natural spline (zero at both ends).
    std::vector<float> y2(static_cast<size_t>(n), 0.0f), u(static_cast<size_t>(n), 0.0f);
    // Forward pass of the tridiagonal system for the second derivatives; u carries the slope
    // changes.
    for (int i = 1; i < n - 1; ++i) {
        const float sig = (pts[i].x - pts[i - 1].x) / (pts[i + 1].x - pts[i - 1].x);
        const float p = sig * y2[i - 1] + 2.0f;
        y2[i] = (sig - 1.0f) / p;
        u[i] = (pts[i + 1].y - pts[i].y) / (pts[i + 1].x - pts[i].x) - (pts[i].y - pts[i - 1].y) / (pts[i].x - pts[i - 1].x);
        u[i] = (6.0f * u[i] / (pts[i + 1].x - pts[i - 1].x) - sig * u[i - 1]) / p;
    }
    y2[n - 1] = 0.0f;
    // Back substitution; y2[0] comes out 0 because both its starting values are 0.
    for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];

    int k = 0;
    for (int j = 0; j < static_cast<int>(kZAVCurveSize); ++j) {
        const float t = static_cast<float>(j) / 255.0f;
        while (k < n && pts[k].x < t) ++k;
        const int e = k - 1;
        float v;
        // Past the last point or before the first, the curve stays flat at that point's y.
        if (k == n) {
            v = pts[n - 1].y;
        } else if (e < 0) {
            v = pts[0].y;
        } else {
            const float h = pts[k].x - pts[e].x;
            const float a = (pts[k].x - t) / h;
            const float b = (t - pts[e].x) / h;
            // Through (0, 0) and (1, 1) both second derivatives are 0 and the curve is the line: j
            // = 51 gives t = 0.2 and v = 0.2.
            v = a * pts[e].y + b * pts[k].y + h * h * ((a * a * a - a) * y2[e] + (b * b * b - b) * y2[k]) / 6.0f;
            // Interpolated values are clamped to 0..1 and NaN becomes 0.
            v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        }
        values[offset + stride * j] = v;
    }
    return true;
}

ZAVCurveTable zavIdentityCurve(size_t n) {
    ZAVCurveTable t(n);
    // n entries from 0 to 1 in steps of 1 / (n - 1); a single entry is 0.
    const float d = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(i) / d;
        t[i] = {v, v, v};
    }
    return t;
}

ZAVCurveChannel zavIdentityCurveChannel(size_t n) {
    ZAVCurveChannel t(n);
    const float d = n > 1 ? static_cast<float>(n - 1) : 1.0f;
    for (size_t i = 0; i < n; ++i) t[i] = static_cast<float>(i) / d;
    return t;
}

namespace {

template <class Table, class Identity>
void resizeTable(Table& table, size_t m, Identity identity) {
    // Same size is left alone and an empty table becomes the identity; otherwise each new entry
    // copies the old one at the truncated scaled index: 128 entries to 256 gives scale 127/255, so
    // entry 255 copies entry 127.
    if (table.size() == m) return;
    if (table.empty()) {
        table = identity(m);
        return;
    }
    const size_t n = table.size();
    Table out(m);
    const float scale = m > 1 ? static_cast<float>(n - 1) / static_cast<float>(m - 1) : 0.0f;
    for (size_t i = 0; i < m; ++i) out[i] = table[std::min(static_cast<size_t>(scale * static_cast<float>(i)), n - 1)];
    table.swap(out);
}

// Index of a channel value in a table of n entries: truncated, 0 for negatives and NaN.
size_t curveIndex(float v, size_t n) {
    const float f = v * static_cast<float>(n - 1);
    // n = 256 and v = 0.5 give f = 127.5 and index 127; v of 1 or more gives 255.
    if (!(f > 0.0f)) return 0;
    if (f >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<size_t>(f);
}

}  // namespace

void zavResizeCurve(ZAVCurveTable& table, size_t m) { resizeTable(table, m, zavIdentityCurve); }
void zavResizeCurve(ZAVCurveChannel& table, size_t m) { resizeTable(table, m, zavIdentityCurveChannel); }

void zavMergeCurve(ZAVCurveTable& table, ZAVCurveChannel curve, int channel) {
    if (channel < 0 || channel > 2) return;
    // When the sizes differ or the curve is empty, both are resampled to 256 entries.
    if (curve.size() != table.size() || curve.empty()) {
        zavResizeCurve(table, kZAVCurveSize);
        zavResizeCurve(curve, kZAVCurveSize);
    }
    const size_t n = curve.size();
    // Each entry's channel value is replaced by the curve's value at its index, applying the curve
    // after the table.
    for (ZAVCurveEntry& e : table) e[channel] = curve[curveIndex(e[channel], n)];
}

std::array<uint8_t, kZAVCurveSize * 3> zavCurveTableBytes(const ZAVCurveTable& table) {
    ZAVCurveTable resampled;
    const ZAVCurveTable* t = &table;
    if (table.size() != kZAVCurveSize) {
        resampled = table;
        zavResizeCurve(resampled, kZAVCurveSize);
        t = &resampled;
    }
    std::array<uint8_t, kZAVCurveSize * 3> bytes{};
    for (size_t i = 0; i < kZAVCurveSize; ++i)
        for (int c = 0; c < 3; ++c) {
            // Bytes truncate: 0.999 gives 254.745 and byte 254.
            const float v = (*t)[i][c] * 255.0f;
            // Clamped before the conversion: no value wraps round.
            bytes[i * 3 + c] = !(v > 0.0f) ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
        }
    return bytes;
}

}  // namespace ZAV
