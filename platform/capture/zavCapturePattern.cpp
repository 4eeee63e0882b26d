// The generated camera picture and the tone.

#include "platform/capture/zavCapturePattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

// Decoding reads these as above 170 and below 85, so both levels sit clear of the undecided middle
// band.
constexpr uint8_t kCodeLight = 235;
constexpr uint8_t kCodeDark = 20;

// Rounds to the nearest integer, then clamps to 0..255.
uint8_t clamp8(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// The code cell (0..kFrameCodeBits-1) at portrait point (u, v), or -1.
int codeCellAt(double u, double v) {
    if (v < kFrameCodeTop || v >= kFrameCodeBottom || u < kFrameCodeLeft || u >= kFrameCodeRight) return -1;
    // At u = 0.5 the cell is (0.2 / 0.4) × 12 = 6.
    int cell = int((u - kFrameCodeLeft) / (kFrameCodeRight - kFrameCodeLeft) * kFrameCodeBits);
    // Keeps a u that rounds to the right edge in the last cell.
    return std::min(cell, kFrameCodeBits - 1);
}

// Cell 0 holds bit 11. Only the low 12 bits appear, so frame 4096 shows as 0.
bool codeBit(uint32_t frameIndex, int cell) { return (frameIndex >> (kFrameCodeBits - 1 - cell)) & 1u; }

}  // namespace

PatternSettings patternSettings(const CaptureDevice& camera) {
    PatternSettings settings;
    for (int k = 0; k < 3; ++k) settings.tint[k] = camera.info().tint[k];
    settings.zoom = camera.videoZoomFactor();
    settings.exposureBias = camera.exposureTargetBias();
    return settings;
}

void patternSceneColor(const PatternSettings& s, double u, double v, uint8_t rgb[3]) {
    const double zoom = s.zoom > 0.0 ? s.zoom : 1.0;
    // Zoom scales around the centre: with zoom 2, u = 0 samples su = 0.25.
    const double su = (u - 0.5) / zoom + 0.5;
    const double sv = (v - 0.5) / zoom + 0.5;
    // Red rises along u and green along v. Blue stays fixed, apart from the markers.
    double c[3] = {40.0 + 150.0 * su, 40.0 + 150.0 * sv, 110.0};
    if (su >= kMarkerLeft && su < kMarkerRight) {
        // The red and blue marker ranges do not overlap, so at most one of them paints a point.
        if (sv >= kRedMarkerTop && sv < kRedMarkerBottom) c[0] = 230, c[1] = 30, c[2] = 30;
        if (sv >= kBlueMarkerTop && sv < kBlueMarkerBottom) c[0] = 30, c[1] = 30, c[2] = 230;
    }
    const double gain = std::pow(2.0, s.exposureBias);
    for (int k = 0; k < 3; ++k) rgb[k] = clamp8(c[k] * s.tint[k] * gain);
}

std::vector<uint8_t> makePatternRGBA(int width, int height, const PatternSettings& settings, uint32_t frameIndex) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int j = 0; j < height; ++j) {
        const double u = 1.0 - (j + 0.5) / height;
        uint8_t* row = rgba.data() + size_t(j) * width * 4;
        for (int i = 0; i < width; ++i) {
            const double v = (i + 0.5) / width;
            uint8_t* p = row + size_t(i) * 4;
            // The code band uses the unzoomed u and v, so zoom never moves or scales it.
            const int cell = codeCellAt(u, v);
            if (cell >= 0) {
                p[0] = p[1] = p[2] = codeBit(frameIndex, cell) ? kCodeLight : kCodeDark;
            } else {
                patternSceneColor(settings, u, v, p);
            }
            p[3] = 255;
        }
    }
    return rgba;
}

PatternSource::PatternSource(int width, int height) : m_width(width), m_height(height) {}

// The scene is encoded once per distinct settings. Each frame copies that base and then writes
// only the code cells, in luma and chroma.
std::shared_ptr<PixelBuffer> PatternSource::makeFrame(const PatternSettings& settings, uint32_t frameIndex) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The settings are compared with exact double equality, so any change in tint, zoom or bias
    // redraws the base.
    if (!m_haveBase || !(m_baseSettings == settings)) {
        // The scene without the code, drawn once per settings.
        auto rgba = makePatternRGBA(m_width, m_height, settings, 0);
        auto base = PixelBuffer::create(m_width, m_height, kPixelFormat420f);
        if (!base || !encodeRGBAToNV12FullRange709(rgba.data(), m_width, m_height, *base)) return nullptr;
        m_base = base;
        m_baseSettings = settings;
        m_haveBase = true;
        // The pool is made once, since a source's size never changes.
        if (!m_pool) m_pool = PixelBufferPool::create(m_width, m_height, kPixelFormat420f);
    }
    auto frame = m_pool ? m_pool->createPixelBuffer() : nullptr;
    if (!frame) return nullptr;
    for (size_t plane = 0; plane < 2; ++plane) {
        // The smaller stride is copied so that different row padding in pool and base stays inside
        // both rows.
        const size_t bytes = std::min(frame->bytesPerRow(plane), m_base->bytesPerRow(plane));
        for (int r = 0; r < frame->planeHeight(plane); ++r)
            std::memcpy(frame->baseAddress(plane) + r * frame->bytesPerRow(plane),
                        m_base->baseAddress(plane) + r * m_base->bytesPerRow(plane), bytes);
    }
    // Stamp the code: grey luma, neutral chroma, in sensor layout.
    const int i0 = int(std::floor(kFrameCodeTop * m_width)), i1 = int(std::ceil(kFrameCodeBottom * m_width));
    // For a 1080-row frame this gives rows from about 324 to 756. The per-pixel cell test below
    // decides the exact cells.
    const int j0 = int(std::floor((1.0 - kFrameCodeRight) * m_height));
    const int j1 = int(std::ceil((1.0 - kFrameCodeLeft) * m_height));
    for (int j = std::max(0, j0); j < std::min(m_height, j1); ++j) {
        const double u = 1.0 - (j + 0.5) / m_height;
        uint8_t* y = frame->baseAddress(0) + size_t(j) * frame->bytesPerRow(0);
        for (int i = std::max(0, i0); i < std::min(m_width, i1); ++i) {
            const int cell = codeCellAt(u, (i + 0.5) / m_width);
            if (cell >= 0) y[i] = codeBit(frameIndex, cell) ? kCodeLight : kCodeDark;
        }
    }
    // Chroma is at half resolution. The sample at (ci, cj) is tested at the centre of its 2x2 luma
    // block. It is set to 128 for neutral grey, so the scene's colour does not tint the code.
    for (int cj = std::max(0, j0 / 2); cj < std::min(frame->planeHeight(1), j1 / 2 + 1); ++cj) {
        uint8_t* c = frame->baseAddress(1) + size_t(cj) * frame->bytesPerRow(1);
        const double u = 1.0 - (2 * cj + 1.0) / m_height;
        for (int ci = std::max(0, i0 / 2); ci < std::min(frame->planeWidth(1), i1 / 2 + 1); ++ci)
            if (codeCellAt(u, (2 * ci + 1.0) / m_width) >= 0) c[2 * ci] = c[2 * ci + 1] = 128;
    }
    frame->setAttachment(kAttachmentYCbCrMatrix, kColorMatrixBT709);
    frame->setAttachment(kAttachmentColorPrimaries, kColorMatrixBT709);
    frame->setAttachment(kAttachmentTransferFunction, kColorMatrixBT709);
    return frame;
}

// Reads one row through the middle of the band and the centre of each cell, in upright
// coordinates: u across and v down.
int decodePatternFrameCode(const uint8_t* rgba, int width, int height, size_t bytesPerRow, double cropX,
                           double cropY, double cropW, double cropH) {
    if (!rgba || width <= 0 || height <= 0 || cropW <= 0.0 || cropH <= 0.0) return -1;
    const double v = (kFrameCodeTop + kFrameCodeBottom) / 2.0;
    // The portrait point is mapped into the crop. With no crop and a height of 1920, the row is
    // 960.
    const int y = int((v - cropY) / cropH * height);
    if (y < 0 || y >= height) return -1;
    int code = 0;
    for (int cell = 0; cell < kFrameCodeBits; ++cell) {
        const double u = kFrameCodeLeft + (cell + 0.5) * (kFrameCodeRight - kFrameCodeLeft) / kFrameCodeBits;
        const int x = int((u - cropX) / cropW * width);
        if (x < 0 || x >= width) return -1;
        const uint8_t* p = rgba + size_t(y) * bytesPerRow + size_t(x) * 4;
        // An integer approximation of luma, with weights 2:5:1 over 8.
        const int luma = (p[0] * 2 + p[1] * 5 + p[2]) / 8;
        // Bits are shifted in from the left cell, so cell 0 ends up as the most significant bit.
        if (luma > 170) code = code * 2 + 1;
        else if (luma < 85) code = code * 2;
        else return -1;
    }
    return code;
}

// A channels value below 1 still gives one sample per frame, left at zero.
std::vector<int16_t> makeTone(double frequency, int sampleRate, int channels, int64_t firstSample, int frames) {
    std::vector<int16_t> out(size_t(std::max(frames, 0)) * std::max(channels, 1));
    // The phase step per sample, in radians.
    const double w = 2.0 * M_PI * frequency / sampleRate;
    for (int n = 0; n < frames; ++n) {
        // Phase reduced per period so that long runs keep their precision.
        const int64_t index = firstSample + n;
        const double phase = std::fmod(w * double(index), 2.0 * M_PI);
        // 16383 is about half of full int16 scale.
        const int16_t s = int16_t(std::lround(16383.0 * std::sin(phase)));
        for (int c = 0; c < channels; ++c) out[size_t(n) * channels + c] = s;
    }
    return out;
}

}  // namespace platform
