// Tests of pixel buffers and their pools: plane layouts, refusals, locking and reuse.

#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/zavPixelBuffer.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;

namespace {

// Each row gives a size, a format and a row alignment, then the expected plane count, the second
// plane's size and each plane's bytes per row. A plane that is absent reads as 0. For 1281×720
// NV12 at alignment 64, the luma rows need 1281 bytes, rounded up to 1344 (21 × 64). The chroma
// plane is 641×360 in interleaved pairs, 1282 bytes, also rounded up to 1344. At alignment 1, a
// 17×9 buffer keeps exactly 17 luma bytes and 9 × 2 = 18 chroma bytes per row.
TEST(PixelBuffer, PlaneLayoutsTable) {
    struct Row {
        int w, h;
        uint32_t format;
        size_t alignment;
        size_t planes;
        int pw1, ph1;
        size_t row0, row1;
    } rows[] = {
        {16, 16, kPixelFormat420f, 64, 2, 8, 8, 64, 64},
        {17, 9, kPixelFormat420f, 64, 2, 9, 5, 64, 64},
        {1281, 720, kPixelFormat420f, 64, 2, 641, 360, 1344, 1344},
        {17, 9, kPixelFormat420f, 1, 2, 9, 5, 17, 18},
        {10, 3, kPixelFormatBGRA, 64, 1, 0, 0, 64, 0},
        {10, 3, kPixelFormatRGBA, 1, 1, 0, 0, 40, 0},
    };
    for (const Row& r : rows) {
        auto b = PixelBuffer::create(r.w, r.h, r.format, r.alignment);
        ASSERT_TRUE(b) << r.w << "x" << r.h;
        EXPECT_EQ(b->planeCount(), r.planes);
        EXPECT_EQ(b->planeWidth(0), r.w);
        EXPECT_EQ(b->planeHeight(0), r.h);
        EXPECT_EQ(b->bytesPerRow(0), r.row0) << r.w << "x" << r.h;
        EXPECT_EQ(b->planeWidth(1), r.pw1);
        EXPECT_EQ(b->planeHeight(1), r.ph1);
        EXPECT_EQ(b->bytesPerRow(1), r.row1);
        // Every plane's last byte lies inside the storage.
        for (size_t p = 0; p < b->planeCount(); ++p)
            EXPECT_LE(size_t(b->baseAddress(p) - b->baseAddress(0)) + b->bytesPerRow(p) * size_t(b->planeHeight(p)),
                      b->dataSize());
    }
}

// The rows refused here are a zero width, a negative height, an unknown four-character format, and
// 2^20 × 2^20 BGRA, which would need 2^42 bytes. A pool of zero size is refused too.
TEST(PixelBuffer, BadSizesAndFormatsAreRefused) {
    zavtest::LogCapture log;
    EXPECT_FALSE(PixelBuffer::create(0, 16, kPixelFormat420f));
    EXPECT_FALSE(PixelBuffer::create(16, -1, kPixelFormatBGRA));
    EXPECT_FALSE(PixelBuffer::create(16, 16, fourCC('y', 'u', 'v', 's')));
    EXPECT_FALSE(PixelBuffer::create(1 << 20, 1 << 20, kPixelFormatBGRA));
    EXPECT_FALSE(PixelBufferPool::create(0, 0, kPixelFormatBGRA));
    // One logged entry is expected for each of the five refused calls above.
    EXPECT_EQ(log.count("❌❌❌\nPixelBuffer"), 5);
}

// Read-only and read-write locks count alike, so two locks give a count of 2.
TEST(PixelBuffer, LockCountAndUnbalancedUnlock) {
    zavtest::LogCapture log;
    auto b = PixelBuffer::create(4, 4, kPixelFormatBGRA);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->lockBaseAddress(0));
    EXPECT_TRUE(b->lockBaseAddress(kPixelBufferLockReadOnly));
    EXPECT_EQ(b->lockCount(), 2);
    EXPECT_TRUE(b->unlockBaseAddress(kPixelBufferLockReadOnly));
    EXPECT_TRUE(b->unlockBaseAddress(0));
    // A third unlock has no lock to balance. It returns false and logs instead of driving the
    // count below zero.
    EXPECT_FALSE(b->unlockBaseAddress(0));
    EXPECT_TRUE(log.contains("unlock without a lock"));
}

// When the last reference to a buffer goes, its storage returns to the pool, moving freeCount from
// 0 to 1. The next buffer is handed that same storage.
TEST(PixelBufferPool, ReleasedStorageIsReused) {
    auto pool = PixelBufferPool::create(32, 16, kPixelFormat420f);
    ASSERT_TRUE(pool);
    const uint8_t* first = nullptr;
    {
        auto a = pool->createPixelBuffer();
        ASSERT_TRUE(a);
        first = a->baseAddress(0);
        a->baseAddress(0)[0] = 77;
        EXPECT_EQ(pool->freeCount(), 0u);
    }
    EXPECT_EQ(pool->freeCount(), 1u);
    auto b = pool->createPixelBuffer();
    EXPECT_EQ(b->baseAddress(0), first);
    EXPECT_EQ(pool->freeCount(), 0u);
    // A buffer outlives its pool.
    pool.reset();
    // The buffer keeps its own storage, so writing into its chroma plane still works after the
    // pool is gone.
    b->baseAddress(1)[0] = 1;
    EXPECT_EQ(b->width(), 32);
}

TEST(PixelBufferPool, KeepsAsManyBuffersAsWereOutAtOnce) {
    // A writer's queue holds a dozen frames at times: when they come back, the next dozen
    // reuse their storage instead of fresh memory (whose pages the kernel zeroes).
    auto pool = PixelBufferPool::create(64, 32, kPixelFormat420Planar, 4);
    ASSERT_TRUE(pool);
    constexpr size_t kOut = 12;
    std::set<const uint8_t*> first;
    {
        std::vector<std::shared_ptr<PixelBuffer>> out;
        for (size_t i = 0; i < kOut; ++i) out.push_back(pool->createPixelBuffer());
        for (const auto& b : out) first.insert(b->baseAddress(0));
    }
    // Destroying the vector gives all 12 buffers back at once, and the pool keeps every one of
    // them.
    EXPECT_EQ(pool->freeCount(), kOut);
    std::vector<std::shared_ptr<PixelBuffer>> again;
    for (size_t i = 0; i < kOut; ++i) {
        again.push_back(pool->createPixelBuffer());
        // Each new buffer must take the storage of one of the first twelve, not fresh memory.
        EXPECT_EQ(first.count(again.back()->baseAddress(0)), 1u) << i;
    }
    EXPECT_EQ(pool->freeCount(), 0u);
}

// BT.709 full range, written out from the standard's constants.
TEST(PixelBuffer, EncoderGivesBT709FullRangeValues) {
    // Worked values, with luma weights 0.2126, 0.7152 and 0.0722: red gives 0.2126 × 255 ≈ 54, and
    // green gives 0.7152 × 255 ≈ 182. Chroma is centred on 128, so grey gives 128 everywhere. A
    // tolerance of 1 allows for rounding.
    struct Row {
        uint8_t r, g, b;
        int y, u, v;
    } rows[] = {
        {0, 0, 0, 0, 128, 128},       {255, 255, 255, 255, 128, 128}, {255, 0, 0, 54, 99, 255},
        {0, 255, 0, 182, 30, 12},     {0, 0, 255, 18, 255, 116},      {128, 128, 128, 128, 128, 128},
    };
    for (const Row& r : rows) {
        auto img = zavtest::solidImage(4, 2, r.r, r.g, r.b);
        auto buf = PixelBuffer::create(4, 2, kPixelFormat420f);
        ASSERT_TRUE(encodeRGBAToNV12FullRange709(img.data(), 4, 2, *buf));
        // Luma is read at row 1, column 1. Chroma is read from the second interleaved pair of the
        // first chroma row: U at index 2, V at index 3.
        EXPECT_NEAR(buf->baseAddress(0)[buf->bytesPerRow(0) + 1], r.y, 1) << int(r.r) << "," << int(r.g) << "," << int(r.b);
        EXPECT_NEAR(buf->baseAddress(1)[2], r.u, 1);
        EXPECT_NEAR(buf->baseAddress(1)[3], r.v, 1);
        EXPECT_EQ(buf->attachment(kAttachmentYCbCrMatrix), "ITU_R_709_2");
    }
}

}  // namespace
