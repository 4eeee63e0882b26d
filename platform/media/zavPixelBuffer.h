#pragma once
// Pixel buffers: reference-counted CPU pixel storage in one of five formats,
// with padded rows and a lock count around CPU access, and pools that recycle
// the storage of released buffers.
//
//   '420f'  full-range bi-planar YUV 4:2:0 (NV12): plane 0 luma, width x height;
//           plane 1 interleaved Cb Cr, ceil(width/2) x ceil(height/2) pairs.
//   '420v'  the same layout at video range (luma 16-235, chroma 16-240).
//   'BGRA'  32-bit B, G, R, A in memory.
//   'RGBA'  32-bit R, G, B, A in memory.
//   'y420'  video-range planar YUV 4:2:0 (I420): plane 0 luma, width x height;
//           planes 1 (Cb) and 2 (Cr), ceil(width/2) x ceil(height/2) each, with
//           the Cr plane right after the Cb plane's last row.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/zavVideoColour.h"

namespace platform {

constexpr uint32_t fourCC(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
constexpr uint32_t kPixelFormat420f = fourCC('4', '2', '0', 'f');
// The same bi-planar layout with luma and chroma at video (limited) range.
constexpr uint32_t kPixelFormat420v = fourCC('4', '2', '0', 'v');
constexpr uint32_t kPixelFormatBGRA = fourCC('B', 'G', 'R', 'A');
constexpr uint32_t kPixelFormatRGBA = fourCC('R', 'G', 'B', 'A');
constexpr uint32_t kPixelFormat420Planar = fourCC('y', '4', '2', '0');

// Lock flag: the CPU only reads (GL-backed contents are not written back on unlock).
constexpr uint64_t kPixelBufferLockReadOnly = 1;

// Colour attachments of YUV buffers: keys, the BT.709 value of all three, and the
// BT.601 matrix.
extern const char* const kAttachmentYCbCrMatrix;            // "YCbCrMatrix"
extern const char* const kAttachmentColorPrimaries;         // "ColorPrimaries"
extern const char* const kAttachmentTransferFunction;       // "TransferFunction"
extern const char* const kColorMatrixBT709;                 // "ITU_R_709_2"
extern const char* const kColorMatrixBT601;                 // "ITU_R_601_4"

// Rows are padded to this many bytes unless a buffer asks otherwise.
constexpr size_t kDefaultRowAlignment = 64;

class PixelBufferPool;

class PixelBuffer {
public:
    // A new buffer; null (after an error message) for unknown formats, empty or
    // too large sizes. rowAlignment 0 or 1 packs the rows.
    static std::shared_ptr<PixelBuffer> create(int width, int height, uint32_t format,
                                               size_t rowAlignment = kDefaultRowAlignment);
    ~PixelBuffer();
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t pixelFormat() const { return m_format; }
    bool isPlanar() const {
        return m_format == kPixelFormat420f || m_format == kPixelFormat420v || m_format == kPixelFormat420Planar;
    }
    // 2 for '420f' and '420v', 3 for 'y420', 1 for the packed formats.
    size_t planeCount() const { return m_planes.size(); }
    // Size of a plane in its own samples (chroma pairs for plane 1 of '420f'); 0 for no such plane.
    int planeWidth(size_t plane) const;
    int planeHeight(size_t plane) const;
    size_t bytesPerRow(size_t plane = 0) const;
    uint8_t* baseAddress(size_t plane = 0);
    const uint8_t* baseAddress(size_t plane = 0) const;
    size_t dataSize() const { return m_storage.size(); }
    // Made by a pool: by the pools' use, let go once handed on and never written again
    // (an asset writer input hands such a buffer to its encoder as it is).
    bool isFromPool() const { return m_fromPool; }

    // CPU access: between lock and unlock the memory holds the buffer's current
    // contents, also when GL rendered into it (see TextureCache). Unlock without a
    // matching lock fails.
    bool lockBaseAddress(uint64_t flags);
    bool unlockBaseAddress(uint64_t flags);
    int lockCount() const;

    void setAttachment(const std::string& key, const std::string& value);
    std::string attachment(const std::string& key) const;

    // Hooks of a GL texture over this buffer: pull copies GL's contents into
    // memory (at the first lock), push copies memory into GL (at the last unlock
    // of a writing lock). Each returns false when it could not run.
    struct GLBacking {
        std::function<bool(PixelBuffer&)> pull;
        std::function<bool(PixelBuffer&)> push;
    };
    void setGLBacking(GLBacking backing);
    void clearGLBacking();

private:
    friend class PixelBufferPool;
    struct Plane {
        size_t offset = 0;
        int width = 0;
        int height = 0;
        size_t bytesPerRow = 0;
    };
    PixelBuffer() = default;
    static bool layout(int width, int height, uint32_t format, size_t rowAlignment, std::vector<Plane>& planes,
                       size_t& total);

    int m_width = 0;
    int m_height = 0;
    uint32_t m_format = 0;
    std::vector<Plane> m_planes;
    std::vector<uint8_t> m_storage;
    mutable std::mutex m_mutex;
    int m_lockCount = 0;
    bool m_wroteWhileLocked = false;
    std::map<std::string, std::string> m_attachments;
    GLBacking m_backing;
    std::weak_ptr<PixelBufferPool> m_pool;
    bool m_fromPool = false;
};

// Makes buffers of one size and format, reusing the storage of released ones (all of
// them: the pool holds at most as many as were out at once).
class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
public:
    static std::shared_ptr<PixelBufferPool> create(int width, int height, uint32_t format,
                                                   size_t rowAlignment = kDefaultRowAlignment);
    std::shared_ptr<PixelBuffer> createPixelBuffer();

    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t pixelFormat() const { return m_format; }
    // Storage blocks waiting for reuse.
    size_t freeCount() const;

private:
    friend class PixelBuffer;
    PixelBufferPool() = default;
    void recycle(std::vector<uint8_t>&& storage);

    int m_width = 0;
    int m_height = 0;
    uint32_t m_format = 0;
    size_t m_rowAlignment = kDefaultRowAlignment;
    mutable std::mutex m_mutex;
    std::vector<std::vector<uint8_t>> m_free;
};

// Fills a '420f' buffer from 8-bit RGBA (rows packed) with the BT.709 full-range
// matrix; chroma is the mean of each 2 x 2 block (edge blocks of odd sizes use the
// pixels they have). Tests and the capture stand-in use it. False for a size or
// format mismatch. The buffer is tagged BT.709 (matrix, primaries, transfer).
bool encodeRGBAToNV12FullRange709(const uint8_t* rgba, int width, int height, PixelBuffer& buffer);

// The coding of a pixel buffer's pixels: '420f' by its matrix attachment (BT.709
// when it has none), full range; '420v' and 'y420' the same at limited range; the
// RGB formats full range (the matrix is moot).
VideoColour videoColourOfPixelBuffer(const PixelBuffer& buffer);

// The attachment value that names the matrix ("ITU_R_709_2", "ITU_R_601_4", ...).
const char* matrixAttachmentName(YCbCrMatrix matrix);

}  // namespace platform
