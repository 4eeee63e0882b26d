// Rasters, affine transforms and bitmap contexts.

#include "platform/image/zavBitmapContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <pixman.h>

#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"

namespace platform {

// Counter-clockwise in the y-up space: x' = c x - s y, y' = s x + c y, so a quarter turn maps (1,
// 0) to (0, 1).
AffineTransform AffineTransform::makeRotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

// The product this × o, with points as row vectors: a point goes through this transform first,
// then o. For example, a translation by (5, 0) concatenated with a scale of 2 gives tx = 10.
AffineTransform AffineTransform::concat(const AffineTransform& o) const {
    AffineTransform r;
    r.a = a * o.a + b * o.c;
    r.b = a * o.b + b * o.d;
    r.c = c * o.a + d * o.c;
    r.d = c * o.b + d * o.d;
    r.tx = tx * o.a + ty * o.c + o.tx;
    r.ty = tx * o.b + ty * o.d + o.ty;
    return r;
}

bool AffineTransform::invert(AffineTransform& out) const {
    const double det = a * d - b * c;
    // A determinant below 1e-12 in magnitude counts as singular, and out is left untouched.
    if (std::fabs(det) < 1e-12) return false;
    out.a = d / det;
    out.b = -b / det;
    out.c = -c / det;
    out.d = a / det;
    // The inverse translation is the inverse linear part applied to (tx, ty), negated. For
    // example, a scale of 2 with tx 4 inverts to a 0.5 and tx -2.
    out.tx = -(tx * out.a + ty * out.c);
    out.ty = -(tx * out.b + ty * out.d);
    return true;
}

// Raster

std::shared_ptr<const Raster> Raster::create(int width, int height, std::vector<uint8_t> premultipliedRGBA) {
    size_t bytes = 0;
    // The byte count that imageSizeAllowed reports must equal the vector's size exactly. Otherwise
    // the pixels are refused rather than padded or cut.
    if (width <= 0 || height <= 0 || !imageSizeAllowed(size_t(width), size_t(height), &bytes) ||
        premultipliedRGBA.size() != bytes)
        return nullptr;
    // Uses new because the constructor is private, which std::make_shared cannot reach.
    std::shared_ptr<Raster> r(new Raster());
    r->m_width = width;
    r->m_height = height;
    r->m_pixels = std::move(premultipliedRGBA);
    return r;
}

std::shared_ptr<const Raster> Raster::fromStraightAlpha(int width, int height, const uint8_t* rgba,
                                                        size_t bytesPerRow) {
    size_t bytes = 0;
    if (!rgba || width <= 0 || height <= 0 || !imageSizeAllowed(size_t(width), size_t(height), &bytes)) return nullptr;
    // A stride of 0 means the source rows are packed. The output is packed at width x 4 whatever
    // the source stride.
    if (bytesPerRow == 0) bytesPerRow = size_t(width) * 4;
    std::vector<uint8_t> out(bytes);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = rgba + size_t(y) * bytesPerRow;
        uint8_t* d = out.data() + size_t(y) * size_t(width) * 4;
        for (int x = 0; x < width; ++x, s += 4, d += 4) {
            const unsigned a = s[3];
            // Adding 127 rounds to nearest. For example, channel 200 at alpha 128 gives (25600 +
            // 127) / 255 = 100.
            d[0] = uint8_t((s[0] * a + 127) / 255);
            d[1] = uint8_t((s[1] * a + 127) / 255);
            d[2] = uint8_t((s[2] * a + 127) / 255);
            d[3] = uint8_t(a);
        }
    }
    return create(width, height, std::move(out));
}

std::vector<uint8_t> Raster::unpremultiplied() const {
    std::vector<uint8_t> out(m_pixels.size());
    for (size_t i = 0; i < m_pixels.size(); i += 4) {
        const unsigned a = m_pixels[i + 3];
        for (int k = 0; k < 3; ++k)
            out[i + k] = a == 0 ? 0 : uint8_t(std::min(255u, (m_pixels[i + k] * 255u + a / 2) / a));
        out[i + 3] = uint8_t(a);
    }
    return out;
}

// BitmapContext

std::unique_ptr<BitmapContext> BitmapContext::create(int width, int height, uint8_t* data, size_t bytesPerRow,
                                                     BitmapPixelOrder order) {
    size_t bytes = 0;
    // A nonzero stride shorter than one row of pixels is refused because rows would overlap.
    if (width <= 0 || height <= 0 || !imageSizeAllowed(size_t(width), size_t(height), &bytes) ||
        (bytesPerRow != 0 && bytesPerRow < size_t(width) * 4)) {
        ZAV_LOG_ERROR("BitmapContext: cannot draw into %dx%d pixels", width, height);
        return nullptr;
    }
    std::unique_ptr<BitmapContext> ctx(new BitmapContext());
    ctx->m_width = width;
    ctx->m_height = height;
    ctx->m_bytesPerRow = bytesPerRow ? bytesPerRow : size_t(width) * 4;
    ctx->m_order = order;
    // A caller's buffer is drawn over as it is, with no clearing. An own buffer starts as all-zero
    // bytes, which is transparent black.
    if (data) {
        ctx->m_data = data;
    } else {
        ctx->m_own.assign(ctx->m_bytesPerRow * size_t(height), 0);
        ctx->m_data = ctx->m_own.data();
    }
    return ctx;
}

void BitmapContext::drawImage(const Rect& rect, const Raster& image) {
    // Written as !(x > 0) so that a width or height that is not a number also draws nothing.
    if (!(rect.width > 0.0) || !(rect.height > 0.0)) return;
    AffineTransform inverse;
    // A transform that cannot be inverted gives no way to map device pixels back to the picture,
    // so nothing is drawn.
    if (!m_ctm.invert(inverse)) return;
    // Device bounds of the drawn rectangle, clipped to the bitmap.
    const Point corners[4] = {m_ctm.apply({rect.x, rect.y}), m_ctm.apply({rect.x + rect.width, rect.y}),
                              m_ctm.apply({rect.x, rect.y + rect.height}),
                              m_ctm.apply({rect.x + rect.width, rect.y + rect.height})};
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const Point& p : corners) {
        // A transform that overflows (or is not a number) draws nothing.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // Clipped to the bitmap while still doubles: bounds far outside never meet an int.
    auto within = [](double v, int hi) { return v <= 0.0 ? 0 : v >= double(hi) ? hi : int(v); };
    // Floor and ceil keep every partly covered pixel in the loop. For example, maxX 3.2 gives col1
    // 4, so column 3 is visited.
    const int col0 = within(std::floor(minX), m_width), col1 = within(std::ceil(maxX), m_width);
    // Device y is up: row = height - y.
    const int row0 = within(std::floor(m_height - maxY), m_height), row1 = within(std::ceil(m_height - minY), m_height);
    const int iw = image.width(), ih = image.height();
    // The fast paths come first. The general sampler below runs only when neither takes the draw.
    if (drawUnscaled(rect, image) || drawTurned(rect, image, col0, col1, row0, row1)) return;
    const uint8_t* src = image.pixels();
    // Picture pixels per user unit on each axis.
    const double sx = iw / rect.width, sy = ih / rect.height;
    // The tolerance lets device pixel centres that fall on the rectangle's edge still sample.
    const double eps = 1e-9;
    // Source channel for each destination byte.
    static constexpr int kRGBA[4] = {0, 1, 2, 3}, kBGRA[4] = {2, 1, 0, 3};
    const int* channel = m_order == BitmapPixelOrder::BGRA ? kBGRA : kRGBA;
    for (int row = row0; row < row1; ++row) {
        uint8_t* out = m_data + size_t(row) * m_bytesPerRow;
        for (int col = col0; col < col1; ++col) {
            // Each device pixel is sampled at its centre, mapped back into user space.
            const Point u = inverse.apply({col + 0.5, m_height - (row + 0.5)});
            const double ux = u.x - rect.x, uy = u.y - rect.y;
            // Written so that a point that is not a number is outside too.
            if (!(ux >= -eps && uy >= -eps && ux <= rect.width + eps && uy <= rect.height + eps)) continue;
            // Image coordinates: x from the left, y from the top row.
            const double fx = ux * sx, fy = (rect.height - uy) * sy;
            double px[4];
            // Nearest sampling. The clamp sends points exactly on the far edge, admitted by eps,
            // to the last pixel.
            if (m_quality == InterpolationQuality::None) {
                const int ix = std::clamp(int(std::floor(fx)), 0, iw - 1);
                const int iy = std::clamp(int(std::floor(fy)), 0, ih - 1);
                const uint8_t* s = src + (size_t(iy) * size_t(iw) + size_t(ix)) * 4;
                for (int k = 0; k < 4; ++k) px[k] = s[k];
            } else {
                // The half-pixel shift puts picture pixel centres on whole numbers, and clamping
                // repeats edge pixels. For example, fx 2.5 gives x0 2 and wx 0, which is exactly
                // pixel 2.
                const double gx = fx - 0.5, gy = fy - 0.5;
                const int x0 = int(std::floor(gx)), y0 = int(std::floor(gy));
                const double wx = gx - x0, wy = gy - y0;
                const int xa = std::clamp(x0, 0, iw - 1), xb = std::clamp(x0 + 1, 0, iw - 1);
                const int ya = std::clamp(y0, 0, ih - 1), yb = std::clamp(y0 + 1, 0, ih - 1);
                const uint8_t* p00 = src + (size_t(ya) * size_t(iw) + size_t(xa)) * 4;
                const uint8_t* p10 = src + (size_t(ya) * size_t(iw) + size_t(xb)) * 4;
                const uint8_t* p01 = src + (size_t(yb) * size_t(iw) + size_t(xa)) * 4;
                const uint8_t* p11 = src + (size_t(yb) * size_t(iw) + size_t(xb)) * 4;
                for (int k = 0; k < 4; ++k)
                    px[k] = (p00[k] * (1 - wx) + p10[k] * wx) * (1 - wy) + (p01[k] * (1 - wx) + p11[k] * wx) * wy;
            }
            uint8_t* d = out + size_t(col) * 4;
            // Premultiplied source-over: destination = source + destination x (1 - source alpha).
            // For example, source alpha 128 keeps about half of the destination.
            const double keep = 1.0 - px[3] / 255.0;
            for (int k = 0; k < 4; ++k)
                d[k] = uint8_t(std::clamp(std::lround(px[channel[k]] + d[k] * keep), 0L, 255L));
        }
    }
}

bool BitmapContext::drawTurned(const Rect& rect, const Raster& image, int col0, int col1, int row0, int row1) {
    const AffineTransform& t = m_ctm;
    // Snaps a matrix entry within 1e-9 of -1, 0 or 1 to that integer.
    auto unit = [](double v, int& out) {
        for (int k : {-1, 0, 1})
            if (std::fabs(v - k) < 1e-9) {
                out = k;
                return true;
            }
        return false;
    };
    int a, b, c, d;
    // A 2x2 matrix of 0 and ±1 entries with determinant ±1 is a quarter turn or a mirror. The
    // rectangle must equal the picture's size so that one user unit is one picture pixel.
    if (!unit(t.a, a) || !unit(t.b, b) || !unit(t.c, c) || !unit(t.d, d) || std::abs(a * d - b * c) != 1 ||
        rect.width != image.width() || rect.height != image.height())
        return false;
    // The picture's corner (x, y + height) in user space is its top-left pixel; it must
    // land on a whole device pixel corner.
    const Point origin = t.apply({rect.x, rect.y + rect.height});
    // The corner must sit within 1e-6 of a whole pixel corner. The 1e9 bound keeps the later
    // integer conversions in range.
    const double ox = std::round(origin.x), oy = std::round(origin.y);
    if (std::fabs(origin.x - ox) > 1e-6 || std::fabs(origin.y - oy) > 1e-6 || std::fabs(ox) > 1e9 ||
        std::fabs(oy) > 1e9)
        return false;
    // A step of one picture pixel right (user x + 1) and down (user y - 1) in device
    // columns and memory rows (device y is up: row = height - y).
    const int rightCol = a, rightRow = -b, downCol = -c, downRow = d;
    // Device pixel (col, row) holds the picture pixel whose centre lands on its centre:
    // solve col + 0.5 = ox + (ix + 0.5) rightCol + (iy + 0.5) downCol, and the same for rows.
    const double topRow = double(m_height) - oy;
    // With a determinant of ±1, the division below inverts the step matrix exactly.
    const int det = rightCol * downRow - downCol * rightRow;  // +-1
    const int iw = image.width(), ih = image.height();
    static constexpr int kRGBA[4] = {0, 1, 2, 3}, kBGRA[4] = {2, 1, 0, 3};
    const int* channel = m_order == BitmapPixelOrder::BGRA ? kBGRA : kRGBA;
    const uint8_t* src = image.pixels();
    const size_t srcRow = image.bytesPerRow();
    for (int row = row0; row < row1; ++row) {
        uint8_t* out = m_data + size_t(row) * m_bytesPerRow;
        for (int col = col0; col < col1; ++col) {
            const double u = col + 0.5 - ox, v = row + 0.5 - topRow;
            // Inverse of the 2x2 step matrix (entries 0 or +-1, determinant +-1).
            const int ix = int(std::floor((downRow * u - downCol * v) / det));
            const int iy = int(std::floor((rightCol * v - rightRow * u) / det));
            // The bounding box covers more than the picture under some transforms, so device
            // pixels outside it are skipped.
            if (ix < 0 || iy < 0 || ix >= iw || iy >= ih) continue;
            const uint8_t* s = src + size_t(iy) * srcRow + size_t(ix) * 4;
            uint8_t* px = out + size_t(col) * 4;
            // Opaque pixels are copied with the channel order applied. Others go through
            // source-over like the general sampler.
            if (s[3] == 255) {
                for (int k = 0; k < 4; ++k) px[k] = s[channel[k]];
            } else {
                const double keep = 1.0 - s[3] / 255.0;
                for (int k = 0; k < 4; ++k)
                    px[k] = uint8_t(std::clamp(std::lround(s[channel[k]] + px[k] * keep), 0L, 255L));
            }
        }
    }
    // True once the draw is taken, even if no pixel landed inside the bitmap.
    return true;
}

bool BitmapContext::drawUnscaled(const Rect& rect, const Raster& image) {
    // pixman does the common case: the picture lands pixel for pixel on whole device pixels.
    const AffineTransform& t = m_ctm;
    // Adding tx and ty to the rectangle's origin is correct only because the checks below require
    // an identity linear part.
    const double x = rect.x + t.tx, y = rect.y + t.ty;
    // The comparisons are exact, so any scale, turn or fractional offset falls through to the
    // other paths. The stride must be whole 32-bit words, as pixman requires.
    if (t.a != 1 || t.b != 0 || t.c != 0 || t.d != 1 || rect.width != image.width() ||
        rect.height != image.height() || x != std::floor(x) || y != std::floor(y) || std::fabs(x) > 1e9 ||
        std::fabs(y) > 1e9 || m_bytesPerRow % 4 != 0)
        return false;
    // pixman takes a non-const pointer, but the raster is used only as the composite's source.
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, image.width(), image.height(),
                                                   const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(image.pixels())),
                                                   int(image.bytesPerRow()));
    // Bytes R, G, B, A (or B, G, R, A) in memory are these 32-bit words on a little-endian machine.
    const pixman_format_code_t dstFormat = m_order == BitmapPixelOrder::BGRA ? PIXMAN_a8r8g8b8 : PIXMAN_a8b8g8r8;
    pixman_image_t* dst = pixman_image_create_bits(dstFormat, m_width, m_height,
                                                   reinterpret_cast<uint32_t*>(m_data), int(m_bytesPerRow));
    // If pixman could not wrap either buffer, the draw falls back to the other paths.
    const bool ok = src && dst;
    if (ok) {
        // Device y is up: the picture's top row lands on row height - (y + image height).
        const double left = x, top = double(m_height) - (y + image.height());
        // Clips the destination to the bitmap and offsets the source by the amount cut. For
        // example, left -3 gives x0 0 and source x 3.
        const double x0 = std::max(0.0, left), y0 = std::max(0.0, top);
        const double x1 = std::min(double(m_width), left + image.width());
        const double y1 = std::min(double(m_height), top + image.height());
        // A picture wholly outside the bitmap composites nothing.
        if (x1 > x0 && y1 > y0)
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, int(x0 - left), int(y0 - top), 0, 0, int(x0),
                                     int(y0), int(x1 - x0), int(y1 - y0));
    }
    // Both wrappers are released whether or not the composite ran. The pixel memory stays with the
    // raster and the context.
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
    return ok;
}

// Drops any row padding and swaps R and B for BGRA contexts, so the copy is packed RGBA. It is
// still premultiplied, as Raster::create expects.
std::shared_ptr<const Raster> BitmapContext::makeImage() const {
    std::vector<uint8_t> copy(size_t(m_width) * size_t(m_height) * 4);
    for (int y = 0; y < m_height; ++y)
        std::memcpy(copy.data() + size_t(y) * size_t(m_width) * 4, m_data + size_t(y) * m_bytesPerRow,
                    size_t(m_width) * 4);
    if (m_order == BitmapPixelOrder::BGRA)
        for (size_t i = 0; i < copy.size(); i += 4) std::swap(copy[i], copy[i + 2]);
    return Raster::create(m_width, m_height, std::move(copy));
}

}  // namespace platform
