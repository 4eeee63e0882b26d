// Pixel buffers: reference-counted CPU pixel storage in one of four formats, with padded rows and a lock
// count around CPU access, and pools that recycle the storage of released buffers.

#include "platform/media/zavPixelBuffer.h"

#include <algorithm>
#include <cmath>

#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"
#include "platform/media/zavVideoColour.h"

namespace platform {

namespace {

// These matrix names are reachable only through matrixAttachmentName.
const char* const kColorMatrixSMPTE240M = "SMPTE_240M_1995";
const char* const kColorMatrixBT2020 = "ITU_R_2020";
const char* const kColorMatrixFCC = "FCC";

}  // namespace

const char* const kAttachmentYCbCrMatrix = "YCbCrMatrix";
const char* const kAttachmentColorPrimaries = "ColorPrimaries";
const char* const kAttachmentTransferFunction = "TransferFunction";
const char* const kColorMatrixBT709 = "ITU_R_709_2";
const char* const kColorMatrixBT601 = "ITU_R_601_4";

namespace {

size_t alignUp(size_t value, size_t alignment) {
    // Alignment 0 or 1 returns the value unchanged, which also avoids dividing by zero; otherwise
    // it rounds up to a multiple, e.g. alignUp(100, 64) = 128.
    if (alignment <= 1) return value;
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

bool PixelBuffer::layout(int width, int height, uint32_t format, size_t rowAlignment, std::vector<Plane>& planes,
                         size_t& total) {
    // Rejected sizes return before planes is touched; an unknown format returns false after planes
    // has been cleared.
    if (width <= 0 || height <= 0 || !imageSizeAllowed(size_t(width), size_t(height))) return false;
    planes.clear();
    const size_t w = size_t(width), h = size_t(height);
    if (format == kPixelFormat420f || format == kPixelFormat420v) {
        Plane luma{0, width, height, alignUp(w, rowAlignment)};
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        // The chroma plane starts at the luma size rounded up to 64 bytes whatever rowAlignment
        // is, and each row holds cw Cb,Cr byte pairs. Example: 101x51 at alignment 64 gives
        // 128-byte luma rows, a chroma offset of 6528, a 51x26 chroma plane with 128-byte rows,
        // and a total of 9856.
        Plane chroma{alignUp(luma.bytesPerRow * h, 64), int(cw), int(ch), alignUp(cw * 2, rowAlignment)};
        planes.push_back(luma);
        planes.push_back(chroma);
        total = chroma.offset + chroma.bytesPerRow * ch;
        return true;
    }
    if (format == kPixelFormat420Planar) {
        Plane luma{0, width, height, alignUp(w, rowAlignment)};
        const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        Plane cb{alignUp(luma.bytesPerRow * h, 64), int(cw), int(ch), alignUp(cw, rowAlignment)};
        // Cr follows Cb with no padding between them and shares its row length.
        Plane cr{cb.offset + cb.bytesPerRow * ch, int(cw), int(ch), cb.bytesPerRow};
        planes = {luma, cb, cr};
        total = cr.offset + cr.bytesPerRow * ch;
        return true;
    }
    if (format == kPixelFormatBGRA || format == kPixelFormatRGBA) {
        // Four bytes per pixel for both byte orders.
        planes.push_back(Plane{0, width, height, alignUp(w * 4, rowAlignment)});
        total = planes[0].bytesPerRow * h;
        return true;
    }
    return false;
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(int width, int height, uint32_t format, size_t rowAlignment) {
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    size_t total = 0;
    // The planes are written straight into the new buffer; on failure that half-built buffer is
    // released when null is returned.
    if (!layout(width, height, format, rowAlignment, buffer->m_planes, total)) {
        ZAV_LOG_ERROR("PixelBuffer: cannot make a %dx%d buffer of format 0x%08x", width, height, format);
        return nullptr;
    }
    buffer->m_width = width;
    buffer->m_height = height;
    buffer->m_format = format;
    // Fresh storage is zero-filled.
    buffer->m_storage.assign(total, 0);
    return buffer;
}

PixelBuffer::~PixelBuffer() {
    // The pool is held only weakly, so a buffer never keeps its pool alive; if the pool is gone,
    // the storage is freed with the buffer.
    if (auto pool = m_pool.lock()) pool->recycle(std::move(m_storage));
}

// Out-of-range planes give 0 or null instead of failing.
int PixelBuffer::planeWidth(size_t plane) const { return plane < m_planes.size() ? m_planes[plane].width : 0; }
int PixelBuffer::planeHeight(size_t plane) const { return plane < m_planes.size() ? m_planes[plane].height : 0; }
size_t PixelBuffer::bytesPerRow(size_t plane) const {
    return plane < m_planes.size() ? m_planes[plane].bytesPerRow : 0;
}
uint8_t* PixelBuffer::baseAddress(size_t plane) {
    return plane < m_planes.size() ? m_storage.data() + m_planes[plane].offset : nullptr;
}
const uint8_t* PixelBuffer::baseAddress(size_t plane) const {
    return plane < m_planes.size() ? m_storage.data() + m_planes[plane].offset : nullptr;
}

bool PixelBuffer::lockBaseAddress(uint64_t flags) {
    std::function<bool(PixelBuffer&)> pull;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the lock that takes the count from 0 to 1 pulls the GL contents; nested locks see
        // what that first lock pulled. Any lock without the read-only flag marks the span as
        // written.
        if (++m_lockCount == 1) pull = m_backing.pull;
        if (!(flags & kPixelBufferLockReadOnly)) m_wroteWhileLocked = true;
    }
    // The hook runs outside m_mutex, so a hook that calls back into the buffer's locking members
    // does not deadlock on the non-recursive mutex.
    if (pull && !pull(*this)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A failed pull undoes this lock's count, and the write mark is dropped once no lock
            // remains.
            --m_lockCount;
            if (m_lockCount == 0) m_wroteWhileLocked = false;
        }
        ZAV_LOG_ERROR("PixelBuffer: the GL contents could not be read: no context of the texture's group is current");
        return false;
    }
    return true;
}

bool PixelBuffer::unlockBaseAddress(uint64_t flags) {
    std::function<bool(PixelBuffer&)> push;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lockCount == 0) {
            ZAV_LOG_ERROR("PixelBuffer: unlock without a lock");
            return false;
        }
        // Only the last unlock can push, and only if some lock in the span wrote and this unlock
        // is not read-only. Example: lock(0), lock(read-only), unlock(read-only) leaves the count
        // at 1 and pushes nothing; the final unlock(0) pushes.
        if (--m_lockCount == 0) {
            if (m_wroteWhileLocked && !(flags & kPixelBufferLockReadOnly)) push = m_backing.push;
            m_wroteWhileLocked = false;
        }
    }
    // A failed push still leaves the count decremented, so the lock is released either way.
    if (push && !push(*this)) {
        ZAV_LOG_ERROR("PixelBuffer: the CPU contents could not reach GL: no context of the texture's group is current");
        return false;
    }
    return true;
}

int PixelBuffer::lockCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lockCount;
}

void PixelBuffer::setAttachment(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attachments[key] = value;
}

std::string PixelBuffer::attachment(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_attachments.find(key);
    // A missing key yields an empty string.
    return it == m_attachments.end() ? std::string() : it->second;
}

void PixelBuffer::setGLBacking(GLBacking backing) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backing = std::move(backing);
}

void PixelBuffer::clearGLBacking() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Empty hooks test false in lock and unlock, so later locks neither pull nor push.
    m_backing = GLBacking{};
}

// PixelBufferPool

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height, uint32_t format, size_t rowAlignment) {
    std::vector<PixelBuffer::Plane> planes;
    size_t total = 0;
    // The layout is checked once here so createPixelBuffer can ignore layout's result; the planes
    // themselves are recomputed for each buffer.
    if (!PixelBuffer::layout(width, height, format, rowAlignment, planes, total)) {
        ZAV_LOG_ERROR("PixelBufferPool: cannot make buffers of %dx%d, format 0x%08x", width, height, format);
        return nullptr;
    }
    // The constructor is private, so every pool is owned by a shared_ptr, which weak_from_this in
    // createPixelBuffer requires.
    std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool());
    pool->m_width = width;
    pool->m_height = height;
    pool->m_format = format;
    pool->m_rowAlignment = rowAlignment;
    return pool;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::createPixelBuffer() {
    std::shared_ptr<PixelBuffer> buffer(new PixelBuffer());
    size_t total = 0;
    PixelBuffer::layout(m_width, m_height, m_format, m_rowAlignment, buffer->m_planes, total);
    buffer->m_width = m_width;
    buffer->m_height = m_height;
    buffer->m_format = m_format;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The most recently freed storage is reused first.
        if (!m_free.empty()) {
            buffer->m_storage = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    // Reused storage keeps the previous buffer's pixels; it is reallocated and zeroed only when
    // its size differs from this layout's size.
    if (buffer->m_storage.size() != total) buffer->m_storage.assign(total, 0);
    buffer->m_pool = weak_from_this();
    buffer->m_fromPool = true;
    return buffer;
}

size_t PixelBufferPool::freeCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_free.size();
}

void PixelBufferPool::recycle(std::vector<uint8_t>&& storage) {
    // Every storage given back is kept: a new one is made only when none is free, so the
    // pool never holds more than were out at once, and a consumer that holds many at times
    // (an encoder's queue) gets them back rather than fresh pages to be zeroed each frame.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_free.push_back(std::move(storage));
}

// RGB to full-range BT.709 YUV

bool encodeRGBAToNV12FullRange709(const uint8_t* rgba, int width, int height, PixelBuffer& buffer) {
    // The buffer's dimensions must equal the RGBA size; the planes are then written directly
    // through baseAddress.
    if (!rgba || buffer.pixelFormat() != kPixelFormat420f || buffer.width() != width || buffer.height() != height)
        return false;
    // The pipeline's coding: full-range BT.709.
    const RGBToYCbCr t = rgbToYCbCr(kPipelineVideoColour);
    // Luma is the first matrix row applied to R, G and B with no offset added; the chroma rows
    // below add t.offset.
    auto luma = [&](const uint8_t* p) { return t.m[0][0] * p[0] + t.m[0][1] * p[1] + t.m[0][2] * p[2]; };
    // Rounds to the nearest integer and clamps to 0..255.
    auto clamp8 = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    // Source rows are packed at width*4 bytes, while destination rows step by each plane's
    // bytesPerRow so the padding is skipped.
    const size_t srcRow = size_t(width) * 4;
    uint8_t* yPlane = buffer.baseAddress(0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            yPlane[size_t(y) * buffer.bytesPerRow(0) + size_t(x)] = clamp8(luma(rgba + size_t(y) * srcRow + size_t(x) * 4));
    uint8_t* cPlane = buffer.baseAddress(1);
    for (int cy = 0; cy < buffer.planeHeight(1); ++cy)
        for (int cx = 0; cx < buffer.planeWidth(1); ++cx) {
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = cx * 2 + dx, y = cy * 2 + dy;
                    // Each block keeps at least its top-left pixel, since the chroma plane is
                    // ceil(width/2) by ceil(height/2). Example: width 5 gives 3 columns, and
                    // column 2 averages only x = 4, so n is 2, or 1 in the corner when the height
                    // is odd.
                    if (x >= width || y >= height) continue;
                    const uint8_t* p = rgba + size_t(y) * srcRow + size_t(x) * 4;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++n;
                }
            r /= n;
            g /= n;
            b /= n;
            uint8_t* c = cPlane + size_t(cy) * buffer.bytesPerRow(1) + size_t(cx) * 2;
            // Cb goes to the pair's first byte and Cr to its second.
            c[0] = clamp8(t.m[1][0] * r + t.m[1][1] * g + t.m[1][2] * b + t.offset[1]);
            c[1] = clamp8(t.m[2][0] * r + t.m[2][1] * g + t.m[2][2] * b + t.offset[2]);
        }
    buffer.setAttachment(kAttachmentYCbCrMatrix, kColorMatrixBT709);
    buffer.setAttachment(kAttachmentColorPrimaries, kColorMatrixBT709);
    buffer.setAttachment(kAttachmentTransferFunction, kColorMatrixBT709);
    return true;
}

VideoColour videoColourOfPixelBuffer(const PixelBuffer& buffer) {
    const uint32_t format = buffer.pixelFormat();
    // 'y420' and '420v' are video range; the RGB formats return BT.709 full range before any
    // attachment is read.
    const bool videoRange = format == kPixelFormat420Planar || format == kPixelFormat420v;
    if (format != kPixelFormat420f && !videoRange) return VideoColour{YCbCrMatrix::BT709, true};
    const std::string name = buffer.attachment(kAttachmentYCbCrMatrix);
    // A missing attachment, the BT.709 name or any unknown name all fall through to BT.709.
    // Example: '420v' tagged "ITU_R_601_4" gives {BT601, false}.
    for (YCbCrMatrix m : {YCbCrMatrix::BT601, YCbCrMatrix::SMPTE240M, YCbCrMatrix::BT2020, YCbCrMatrix::FCC})
        if (name == matrixAttachmentName(m)) return VideoColour{m, !videoRange};
    return VideoColour{YCbCrMatrix::BT709, !videoRange};
}

const char* matrixAttachmentName(YCbCrMatrix matrix) {
    switch (matrix) {
        case YCbCrMatrix::BT601: return kColorMatrixBT601;
        case YCbCrMatrix::SMPTE240M: return kColorMatrixSMPTE240M;
        case YCbCrMatrix::BT2020: return kColorMatrixBT2020;
        case YCbCrMatrix::FCC: return kColorMatrixFCC;
        case YCbCrMatrix::BT709: break;
    }
    // BT.709, and any value outside the listed cases, reach this default.
    return kColorMatrixBT709;
}

}  // namespace platform
