#pragma once
// Rasters, affine transforms and bitmap contexts.
//
// A Raster is an immutable picture: 8-bit RGBA, alpha premultiplied, rows
// packed, row 0 at the top. A BitmapContext draws rasters into an RGBA buffer
// (premultiplied, R G B A in memory) through a current transform in a y-up
// space: user point (x, y) lands on buffer column x and on row height - y, so
// memory row 0 is the top row. Drawing samples nearest or bilinear and
// composites source-over.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct Point {
    double x = 0.0;
    double y = 0.0;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform makeRotation(double radians);
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }

    // The platform's order: the new operation applies to coordinates first, then this transform.
    AffineTransform translated(double x, double y) const { return makeTranslation(x, y).concat(*this); }
    AffineTransform rotated(double radians) const { return makeRotation(radians).concat(*this); }
    AffineTransform scaled(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
    // This transform, then other.
    AffineTransform concat(const AffineTransform& other) const;
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // False when the transform cannot be inverted.
    bool invert(AffineTransform& out) const;
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
};

class Raster {
public:
    // Takes premultiplied pixels; null when the size is empty, beyond the caps, or
    // does not match the byte count.
    static std::shared_ptr<const Raster> create(int width, int height, std::vector<uint8_t> premultipliedRGBA);
    // Copies straight-alpha RGBA rows (bytesPerRow apart) and premultiplies them.
    static std::shared_ptr<const Raster> fromStraightAlpha(int width, int height, const uint8_t* rgba,
                                                           size_t bytesPerRow);

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t bytesPerRow() const { return size_t(m_width) * 4; }
    const uint8_t* pixels() const { return m_pixels.data(); }
    const std::vector<uint8_t>& data() const { return m_pixels; }
    // Straight-alpha copy (for encoders).
    std::vector<uint8_t> unpremultiplied() const;

private:
    Raster() = default;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_pixels;
};

enum class InterpolationQuality { None, Default };

// Byte order of a context's pixels (alpha premultiplied either way): R G B A in
// memory, or B G R A in memory (the platform's "premultiplied first, 32-bit
// little-endian" layout that writer pixel buffers use).
enum class BitmapPixelOrder { RGBA, BGRA };

class BitmapContext {
public:
    // A context on the caller's buffer (kept by the caller, at least bytesPerRow x
    // height bytes) or, with data null, on a zeroed buffer of its own; bytesPerRow
    // 0 means width x 4. Null (after an error message) for an empty or too large size.
    static std::unique_ptr<BitmapContext> create(int width, int height, uint8_t* data = nullptr,
                                                 size_t bytesPerRow = 0,
                                                 BitmapPixelOrder order = BitmapPixelOrder::RGBA);

    int width() const { return m_width; }
    int height() const { return m_height; }
    size_t bytesPerRow() const { return m_bytesPerRow; }
    uint8_t* data() { return m_data; }
    BitmapPixelOrder pixelOrder() const { return m_order; }

    void concatCTM(const AffineTransform& t) { m_ctm = t.concat(m_ctm); }
    const AffineTransform& ctm() const { return m_ctm; }
    void setCTM(const AffineTransform& t) { m_ctm = t; }
    void setInterpolationQuality(InterpolationQuality q) { m_quality = q; }

    // Draws the raster so that it fills rect (user space) under the current transform.
    void drawImage(const Rect& rect, const Raster& image);
    // A new raster holding a copy of the pixels (in RGBA order).
    std::shared_ptr<const Raster> makeImage() const;

private:
    BitmapContext() = default;
    // The pixman fast path; false when the draw is not a whole-pixel copy.
    bool drawUnscaled(const Rect& rect, const Raster& image);
    // Quarter turns and mirrors at the picture's own size on whole device pixels (an
    // upright copy of a turned photo): each device pixel is one picture pixel, so the
    // draw moves pixels instead of sampling them; false for any other draw.
    bool drawTurned(const Rect& rect, const Raster& image, int col0, int col1, int row0, int row1);
    int m_width = 0;
    int m_height = 0;
    size_t m_bytesPerRow = 0;
    uint8_t* m_data = nullptr;
    std::vector<uint8_t> m_own;
    AffineTransform m_ctm;
    InterpolationQuality m_quality = InterpolationQuality::Default;
    BitmapPixelOrder m_order = BitmapPixelOrder::RGBA;
};

}  // namespace platform
