// Placing a '420f' picture in a frame of another shape or orientation: turned, then fitted whole with black around it.

#include "platform/media/zavPixelBufferPlacement.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/media/zavFFmpegSupport.h"

namespace platform {

namespace {

// Full-range black: luma 0, chroma at its middle.
constexpr uint8_t kBlackLuma = 0;
constexpr uint8_t kNeutralChroma = 128;
// Shapes closer than this (relative width/height ratio) are the same shape.
constexpr double kSameShape = 0.01;

// Truncates toward zero, clears the low bit and never goes below 2. For example, 7.9 becomes 6 and
// 1.0 becomes 2, so a fitted size stays even and nonzero.
int evenDown(double v) { return std::max(2, int(v) & ~1); }

// Copies one plane (samples of `bytes` bytes) turned clockwise by a quarter turns.
void turnPlane(const uint8_t* src, size_t srcStride, int w, int h, uint8_t* dst, size_t dstStride, int turns,
               int bytes) {
    // Each source sample (x, y) goes to (dx, dy) in a destination whose sides are swapped for odd
    // turns. With w=4, h=2 and one turn, (0,0) lands at (1,0) and (3,1) lands at (0,3), so the top
    // row becomes the rightmost column.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = src + size_t(y) * srcStride;
        for (int x = 0; x < w; ++x) {
            int dx = x, dy = y;
            switch (turns) {
                case 1: dx = h - 1 - y, dy = x; break;
                case 2: dx = w - 1 - x, dy = h - 1 - y; break;
                case 3: dx = y, dy = w - 1 - x; break;
                default: break;
            }
            // Chroma is copied with bytes=2, so each interleaved Cb/Cr pair moves as one unit and
            // its two bytes stay in order.
            std::memcpy(dst + size_t(dy) * dstStride + size_t(dx) * size_t(bytes), row + size_t(x) * size_t(bytes),
                        size_t(bytes));
        }
    }
}

// Only the visible width of each row is written and row padding is left alone. Chroma rows are
// planeWidth(1)*2 bytes because each chroma sample is a byte pair. The caller must already hold
// the buffer's lock.
void fillBlack(PixelBuffer& buffer) {
    for (int y = 0; y < buffer.planeHeight(0); ++y)
        std::memset(buffer.baseAddress(0) + size_t(y) * buffer.bytesPerRow(0), kBlackLuma, size_t(buffer.width()));
    for (int y = 0; y < buffer.planeHeight(1); ++y)
        std::memset(buffer.baseAddress(1) + size_t(y) * buffer.bytesPerRow(1), kNeutralChroma,
                    size_t(buffer.planeWidth(1)) * 2);
}

// The source turned into a new buffer (the source itself for no turn).
std::shared_ptr<PixelBuffer> turned(const std::shared_ptr<PixelBuffer>& source, int turns) {
    // No turn hands back the very same shared buffer, so the caller gets no private copy.
    if (turns == 0) return source;
    const bool across = turns % 2 != 0;
    auto out = PixelBuffer::create(across ? source->height() : source->width(),
                                   across ? source->width() : source->height(), kPixelFormat420f);
    // If the read-only lock fails, nothing has been locked yet, so returning here leaves both
    // buffers unlocked.
    if (!out || !source->lockBaseAddress(kPixelBufferLockReadOnly)) return nullptr;
    out->lockBaseAddress(0);
    // Plane 0 is luma at one byte per sample, and plane 1 is interleaved chroma at two bytes per
    // sample, walked at the source's own plane sizes.
    for (size_t plane = 0; plane < 2; ++plane)
        turnPlane(source->baseAddress(plane), source->bytesPerRow(plane), source->planeWidth(plane),
                  source->planeHeight(plane), out->baseAddress(plane), out->bytesPerRow(plane), turns,
                  plane == 0 ? 1 : 2);
    out->unlockBaseAddress(0);
    source->unlockBaseAddress(kPixelBufferLockReadOnly);
    return out;
}

}  // namespace

std::shared_ptr<PixelBuffer> placedPixelBuffer(const std::shared_ptr<PixelBuffer>& source, int quarterTurns,
                                               int width, int height) {
    if (!source || source->pixelFormat() != kPixelFormat420f || width < 2 || height < 2 || width % 2 ||
        height % 2)
        return nullptr;
    // Brings any count into 0..3, including negatives: -1 gives ((-1%4)+4)%4 = 3, and 5 gives 1.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    const bool across = turns % 2 != 0;
    // w and h are the picture's sides after turning, and the fit below uses these.
    const double w = across ? source->height() : source->width(), h = across ? source->width() : source->height();
    const double frame = double(width) / double(height);
    // The tolerance is relative to the frame's ratio. For a 16:9 frame (1.778, tolerance 0.0178),
    // a 1920x1088 source (1.765) differs by 0.013, so it passes through unchanged.
    if (turns == 0 && std::fabs(w / h - frame) <= kSameShape * frame) return source;
    auto upright = turned(source, turns);
    if (!upright) return nullptr;
    // Fitted whole: even sizes and offsets keep the chroma pairs aligned.
    const double scale = std::min(double(width) / w, double(height) / h);
    // A 1080x1920 upright source in a 1920x1080 frame gives scale min(1.778, 0.5625) = 0.5625, so
    // fw = evenDown(608) = 608 and fh = 1080. The min with the frame keeps rounding from
    // overshooting it.
    const int fw = std::min(width, evenDown(std::lround(w * scale))), fh = std::min(height, evenDown(std::lround(h * scale)));
    // Centring offset rounded down to even. For the example above, x = (1920-608)/2 = 656 and y =
    // 0.
    const int x = ((width - fw) / 2) & ~1, y = ((height - fh) / 2) & ~1;
    auto out = PixelBuffer::create(width, height, kPixelFormat420f);
    if (!out) return nullptr;
    // Scales the whole upright picture to fw x fh. NV12 has the same two-plane layout as '420f',
    // with chroma interleaved, so no format change happens here.
    ScaleContext sws(sws_getContext(upright->width(), upright->height(), AV_PIX_FMT_NV12, fw, fh, AV_PIX_FMT_NV12,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws || !upright->lockBaseAddress(kPixelBufferLockReadOnly)) return nullptr;
    out->lockBaseAddress(0);
    // The whole frame is blacked before scaling, and the scaler then overwrites only the centred
    // window, so the margins stay black.
    fillBlack(*out);
    const uint8_t* src[4] = {upright->baseAddress(0), upright->baseAddress(1), nullptr, nullptr};
    const int srcStride[4] = {int(upright->bytesPerRow(0)), int(upright->bytesPerRow(1)), 0, 0};
    // Both destination pointers start at the window's corner. Chroma starts at row y/2 and byte x,
    // because x is even and each two-byte pair covers two luma columns. Full-row strides keep the
    // scaler inside a fw-wide window.
    uint8_t* dst[4] = {out->baseAddress(0) + size_t(y) * out->bytesPerRow(0) + size_t(x),
                       out->baseAddress(1) + size_t(y / 2) * out->bytesPerRow(1) + size_t(x), nullptr, nullptr};
    const int dstStride[4] = {int(out->bytesPerRow(0)), int(out->bytesPerRow(1)), 0, 0};
    // sws_scale returns the height of the slice it wrote. The buffers are unlocked before the
    // result is checked, so a failure leaves neither buffer locked.
    const int rows = sws_scale(sws.get(), src, srcStride, 0, upright->height(), dst, dstStride);
    out->unlockBaseAddress(0);
    upright->unlockBaseAddress(kPixelBufferLockReadOnly);
    if (rows <= 0) return nullptr;
    // Copies the colour description from the source, since scaling in NV12 keeps the pixel values
    // in the same colour space.
    for (const char* key : {kAttachmentYCbCrMatrix, kAttachmentColorPrimaries, kAttachmentTransferFunction})
        out->setAttachment(key, source->attachment(key));
    return out;
}

}  // namespace platform
