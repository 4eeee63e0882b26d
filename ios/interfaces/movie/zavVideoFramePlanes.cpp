// The movie writer's frame pass on the GPU: a frame texture coded as the file's own 4:2:0 planes (the asset
// writer's coding, kWrittenVideoColour) in two RGBA textures of four samples a texel, read back into a planar
// pixel buffer.

#include "ios/interfaces/movie/zavVideoFramePlanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageFilter.h"
#include "source/common/zavLog.h"
#include "platform/media/zavVideoColour.h"

namespace ZAV {

namespace {

// Each fragment codes the four samples at x = 4 floor(fragment x) ... + 3 of its row:
// weights . RGB + offset (the file's coding, in 0-1), RGB from the frame's texel
// centres.
const char* const kLumaFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D frame;\n"
    "uniform vec2 frameSize;\n"
    "uniform vec3 weights;\n"
    "uniform float offset;\n"
    "float luma(float x, float y) {\n"
    "  return dot(texture2D(frame, vec2(x + 0.5, y + 0.5) / frameSize).rgb, weights) + offset;\n"
    "}\n"
    "void main() {\n"
    "  float x = floor(gl_FragCoord.x) * 4.0;\n"
    "  float y = floor(gl_FragCoord.y);\n"
    "  gl_FragColor = vec4(luma(x, y), luma(x + 1.0, y), luma(x + 2.0, y), luma(x + 3.0, y));\n"
    "}\n";

// Chroma: the RGB of each sample the mean of its 2x2 block (one linear sample at the
// block's centre). Rows from firstRow on are this plane's.
const char* const kChromaFragment =
    "#ifdef GL_ES\nprecision highp float;\n#endif\n"
    "uniform sampler2D frame;\n"
    "uniform vec2 frameSize;\n"
    "uniform vec3 weights;\n"
    "uniform float offset;\n"
    "uniform float firstRow;\n"
    "float chroma(float x, float y) {\n"
    "  return dot(texture2D(frame, vec2(2.0 * x + 1.0, 2.0 * y + 1.0) / frameSize).rgb, weights) + offset;\n"
    "}\n"
    "void main() {\n"
    "  float x = floor(gl_FragCoord.x) * 4.0;\n"
    "  float y = floor(gl_FragCoord.y) - firstRow;\n"
    "  gl_FragColor = vec4(chroma(x, y), chroma(x + 1.0, y), chroma(x + 2.0, y), chroma(x + 3.0, y));\n"
    "}\n";

// Row i of the file's RGB-to-Y'CbCr coding (0 luma, 1 Cb, 2 Cr) for RGB and codes in 0-1.
void setCodingRow(GLint weights, GLint offset, int row) {
    // Builds the coding again on every call and uploads row `row` as the shader's `weights` and
    // `offset`. The offset is divided by 255 because the shaders work with RGB and codes in 0-1:
    // an offset of N levels becomes N/255.
    const platform::RGBToYCbCr coding = platform::rgbToYCbCr(platform::kWrittenVideoColour);
    const auto& m = coding.m[size_t(row)];
    glUniform3f(weights, float(m[0]), float(m[1]), float(m[2]));
    glUniform1f(offset, float(coding.offset[size_t(row)] / 255.0));
}

// An empty RGBA8 texture used as a render target. Nearest filtering and clamping mean each written
// texel is read back exactly as it was coded.
GLuint planeTexture(int width, int height) {
    return zavCreateTextureFromBuffer(nullptr, width, height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST,
                                      GL_CLAMP_TO_EDGE);
}

}  // namespace

// Returns null when init fails. The half-made object is then destroyed with the unique_ptr.
std::unique_ptr<ZAVVideoFramePlanes> ZAVVideoFramePlanes::create(int width, int height) {
    std::unique_ptr<ZAVVideoFramePlanes> planes(new ZAVVideoFramePlanes());
    if (!planes->init(width, height)) return nullptr;
    return planes;
}

// Rejects sizes under 2 and odd sizes, so each 2x2 chroma block is whole. For 1920 x 1080: 480
// luma texels a row, (960 + 3) / 4 = 240 chroma texels a row, and 540 chroma rows. For 1918 wide,
// the last luma texel, (1918 + 3) / 4 = 480, also codes two samples past the edge.
bool ZAVVideoFramePlanes::init(int width, int height) {
    if (width < 2 || height < 2 || width % 2 || height % 2) return false;
    m_width = width;
    m_height = height;
    m_lumaTexels = (width + 3) / 4;
    m_chromaTexels = (width / 2 + 3) / 4;
    m_chromaRows = height / 2;
    // Attribute bindings only take effect at link time, so the quad's attribute 0 is bound to
    // vPosition before the programs are built.
    for (ProgramObject* program : {&m_luma, &m_chroma}) glBindAttribLocation(program->programID(), 0, "vPosition");
    if (!m_luma.initShaders(zavDefaultVertexShader, kLumaFragment) ||
        !m_chroma.initShaders(zavDefaultVertexShader, kChromaFragment))
        return false;
    // The frame is always sampled on unit 0, which draw binds. frameSize is fixed here, so a frame
    // texture of another size is sampled at the same relative positions, with its own filtering.
    for (ProgramObject* program : {&m_luma, &m_chroma}) {
        glUseProgram(program->programID());
        glUniform1i(glGetUniformLocation(program->programID(), "frame"), 0);
        glUniform2f(glGetUniformLocation(program->programID(), "frameSize"), float(width), float(height));
    }
    // The luma row never changes, so it is set once here. The chroma locations are kept because
    // draw switches between the Cb and Cr rows on every frame.
    glUseProgram(m_luma.programID());
    setCodingRow(glGetUniformLocation(m_luma.programID(), "weights"), glGetUniformLocation(m_luma.programID(), "offset"),
                 0);
    m_chromaWeights = glGetUniformLocation(m_chroma.programID(), "weights");
    m_chromaOffset = glGetUniformLocation(m_chroma.programID(), "offset");
    m_chromaFirstRow = glGetUniformLocation(m_chroma.programID(), "firstRow");
    m_lumaTexture.reset(planeTexture(m_lumaTexels, height));
    // The chroma texture is twice chromaRows tall: Cb goes in rows 0 to chromaRows - 1, and Cr in
    // the rows above them.
    m_chromaTexture.reset(planeTexture(m_chromaTexels, 2 * m_chromaRows));
    m_framebuffer = GLFramebuffer::generate();
    m_vertexBuffer.reset(zavCreateQuadVertexBuffer());
    // Succeeds only when all four GL objects were made. GL errors are reported either way.
    const bool ok = m_lumaTexture && m_chromaTexture && m_framebuffer && m_vertexBuffer;
    ZAV_REPORT_GL_ERRORS("ZAVVideoFramePlanes::init");
    return ok;
}

// Nothing is drawn here. The next readInto reads this texture back directly and codes it on the
// CPU.
void ZAVVideoFramePlanes::take(GLuint texture) {
    m_taken = texture;
    m_takenPairs = false;
}

// Like take, but the next readInto reads half-width texels and unpacks them instead of coding
// RGBA.
void ZAVVideoFramePlanes::takeCodedPairs(GLuint texture) {
    m_taken = texture;
    m_takenPairs = true;
}

// The same values setCodingRow uploads, for all three rows at once, with each offset scaled to
// 0-1.
void ZAVVideoFramePlanes::coding(GLfloat rows[3][4]) {
    const platform::RGBToYCbCr coding = platform::rgbToYCbCr(platform::kWrittenVideoColour);
    for (size_t r = 0; r < 3; ++r) {
        for (size_t c = 0; c < 3; ++c) rows[r][c] = GLfloat(coding.m[r][c]);
        rows[r][3] = GLfloat(coding.offset[r] / 255.0);
    }
}

// Drops any taken texture, so the next readInto reads these planes instead. Blending is disabled
// so each fragment replaces its texel outright.
void ZAVVideoFramePlanes::draw(GLuint texture) {
    m_taken = 0;
    m_takenPairs = false;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
    zavEnableQuadAttribute();
    glDisable(GL_BLEND);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);

    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_lumaTexture.get(), 0);
    // One fragment per texel, and each codes four samples: the fragment in column 3 writes luma x
    // 12 to 15 of its row.
    glViewport(0, 0, m_lumaTexels, m_height);
    glUseProgram(m_luma.programID());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    // Cb in the lower rows, Cr in the upper: read back in one go, the Cr plane follows the Cb plane.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_chromaTexture.get(), 0);
    glUseProgram(m_chroma.programID());
    // Pass 0 draws Cb into the lower chromaRows rows, and pass 1 draws Cr above them. firstRow
    // removes the viewport's start, so y is the row within the plane. For 1080 rows, a Cr fragment
    // at row 540 codes plane row 0.
    for (int i = 0; i < 2; ++i) {
        glViewport(0, i * m_chromaRows, m_chromaTexels, m_chromaRows);
        setCodingRow(m_chromaWeights, m_chromaOffset, 1 + i);
        glUniform1f(m_chromaFirstRow, float(i * m_chromaRows));
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
}

// Pack alignment 4 with 4-byte texels means glReadPixels rows are exactly 4w bytes. When the
// buffer's rows have that length, the read lands directly in them. Otherwise it goes through
// scratch and each row is copied at the shorter length: 240 texels give 960 bytes, so with
// 1024-byte rows the last 64 bytes of each row are left as they were.
void ZAVVideoFramePlanes::readRows(int w, int h, uint8_t* rows, size_t bytesPerRow, std::vector<uint8_t>& scratch) {
    const size_t row = size_t(w) * 4;
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (bytesPerRow == row) {
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows);
        return;
    }
    scratch.resize(row * size_t(h));
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
    const size_t copy = std::min(row, bytesPerRow);
    for (int y = 0; y < h; ++y) std::memcpy(rows + size_t(y) * bytesPerRow, scratch.data() + size_t(y) * row, copy);
}

// Only a planar buffer of this exact size is accepted. The chroma texture is read in one call, so
// Cr must start exactly chromaRows rows of the Cb stride after Cb starts.
bool ZAVVideoFramePlanes::readInto(platform::PixelBuffer& buffer) {
    if (buffer.pixelFormat() != platform::kPixelFormat420Planar || buffer.width() != m_width ||
        buffer.height() != m_height)
        return false;
    // The Cb and Cr planes are read as one block: Cr must follow Cb row for row.
    if (buffer.bytesPerRow(2) != buffer.bytesPerRow(1) ||
        buffer.baseAddress(2) != buffer.baseAddress(1) + buffer.bytesPerRow(1) * size_t(m_chromaRows))
        return false;
    // The buffer is unlocked again on both paths below before returning.
    if (!buffer.lockBaseAddress(0)) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    // A taken texture replaces the planes for this read only. m_taken is cleared so that it is not
    // read again.
    if (m_taken) {
        // The frame itself, into rows kept from frame to frame, then coded here.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_taken, 0);
        m_taken = 0;
        // A pairs texture is width / 2 texels wide; an RGBA frame is width texels wide.
        const int texels = m_takenPairs ? m_width / 2 : m_width;
        m_rgba.resize(size_t(texels) * size_t(m_height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, texels, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_rgba.data());
        const bool coded = m_takenPairs ? unpackCodedPairs(m_rgba.data(), size_t(texels) * 4, buffer)
                                        : codeRGBA(m_rgba.data(), size_t(m_width) * 4, buffer);
        buffer.unlockBaseAddress(0);
        return coded;
    }
    // Luma goes into plane 0. The chroma texture's Cb rows then Cr rows go into plane 1 and run on
    // into plane 2, which the check above ensured.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_lumaTexture.get(), 0);
    readRows(m_lumaTexels, m_height, buffer.baseAddress(0), buffer.bytesPerRow(0), m_scratch);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_chromaTexture.get(), 0);
    readRows(m_chromaTexels, 2 * m_chromaRows, buffer.baseAddress(1), buffer.bytesPerRow(1), m_scratch);
    buffer.unlockBaseAddress(0);
    return true;
}

namespace {

// A planar 4:2:0 buffer of even sides: what the CPU codings write.
bool takesEvenPlanar(const platform::PixelBuffer& buffer) {
    // Even sides let every row pair and column pair form a whole chroma block, which the CPU loops
    // rely on.
    return buffer.pixelFormat() == platform::kPixelFormat420Planar && buffer.width() % 2 == 0 &&
           buffer.height() % 2 == 0;
}

// Rows y and y + 1 of a 4-byte-a-texel source, and where they go: the two luma rows and
// the one chroma row of each plane they share.
struct RowPair {
    // y is always even. Luma rows y and y + 1 share chroma row y / 2: for y = 6, that is luma rows
    // 6 and 7 and chroma row 3.
    RowPair(const uint8_t* source, size_t bytesPerRow, platform::PixelBuffer& buffer, int y)
        : top(source + size_t(y) * bytesPerRow),
          bottom(top + bytesPerRow),
          y0(buffer.baseAddress(0) + size_t(y) * buffer.bytesPerRow(0)),
          y1(y0 + buffer.bytesPerRow(0)),
          cb(buffer.baseAddress(1) + size_t(y / 2) * buffer.bytesPerRow(1)),
          cr(buffer.baseAddress(2) + size_t(y / 2) * buffer.bytesPerRow(2)) {}
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* cb;
    uint8_t* cr;
};

}  // namespace

// A pairs row is width / 2 texels of 4 bytes, which is why rows shorter than 2 x width bytes are
// rejected.
bool ZAVVideoFramePlanes::unpackCodedPairs(const uint8_t* pairs, size_t bytesPerRow, platform::PixelBuffer& buffer) {
    const int width = buffer.width(), height = buffer.height();
    if (!pairs || !takesEvenPlanar(buffer) || bytesPerRow < size_t(width) * 2) return false;
    for (int y = 0; y < height; y += 2) {
        const RowPair rows(pairs, bytesPerRow, buffer, y);
        const uint8_t *top = rows.top, *bottom = rows.bottom;
        uint8_t *y0 = rows.y0, *y1 = rows.y1, *cb = rows.cb, *cr = rows.cr;
        // Bytes 0 and 1 of each texel are two luma samples side by side. Bytes 2 and 3 are Cb and
        // Cr, averaged with the row below and rounded up at the half: 100 and 101 give 101.
        for (int x = 0; x < width / 2; ++x) {
            const uint8_t* a = top + 4 * x;
            const uint8_t* b = bottom + 4 * x;
            y0[2 * x] = a[0];
            y0[2 * x + 1] = a[1];
            y1[2 * x] = b[0];
            y1[2 * x + 1] = b[1];
            cb[x] = uint8_t((a[2] + b[2] + 1) >> 1);
            cr[x] = uint8_t((a[3] + b[3] + 1) >> 1);
        }
    }
    return true;
}

// Works on 0-255 bytes. Weights and offsets are scaled by 65536, and the offsets are in levels, so
// the shifted sum is a code in levels that is then clamped to 0-255.
bool ZAVVideoFramePlanes::codeRGBA(const uint8_t* rgba, size_t bytesPerRow, platform::PixelBuffer& buffer) {
    const int width = buffer.width(), height = buffer.height();
    if (!rgba || !takesEvenPlanar(buffer) || bytesPerRow < size_t(width) * 4) return false;
    // The coding's rows in 16-bit fixed point: value = (weights . RGB + offset) rounded.
    const platform::RGBToYCbCr coding = platform::rgbToYCbCr(platform::kWrittenVideoColour);
    int32_t w[3][3], offset[3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) w[r][c] = int32_t(std::lround(coding.m[size_t(r)][size_t(c)] * 65536.0));
        offset[r] = int32_t(std::lround(coding.offset[size_t(r)] * 65536.0));
    }
    auto byte = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
    // Luma: offset and half a level added once.
    const int32_t lumaAdd = offset[0] + 32768;
    // Chroma from the sums of 2x2 blocks: four times the offset, and half a level at 1/4 scale.
    const int32_t cbAdd = 4 * offset[1] + 131072, crAdd = 4 * offset[2] + 131072;
    for (int y = 0; y < height; y += 2) {
        const RowPair rows(rgba, bytesPerRow, buffer, y);
        const uint8_t *top = rows.top, *bottom = rows.bottom;
        uint8_t *y0 = rows.y0, *y1 = rows.y1, *cb = rows.cb, *cr = rows.cr;
        for (int x = 0; x < width; ++x) {
            const uint8_t* a = top + 4 * x;
            const uint8_t* b = bottom + 4 * x;
            y0[x] = byte((w[0][0] * a[0] + w[0][1] * a[1] + w[0][2] * a[2] + lumaAdd) >> 16);
            y1[x] = byte((w[0][0] * b[0] + w[0][1] * b[1] + w[0][2] * b[2] + lumaAdd) >> 16);
        }
        for (int x = 0; x < width / 2; ++x) {
            // Pixel 2x starts at byte 8x, and a[4] is pixel 2x + 1, so each step covers one 2x2
            // block.
            const uint8_t* a = top + 8 * x;
            const uint8_t* b = bottom + 8 * x;
            const int32_t r = a[0] + a[4] + b[0] + b[4], g = a[1] + a[5] + b[1] + b[5], bl = a[2] + a[6] + b[2] + b[6];
            cb[x] = byte((w[1][0] * r + w[1][1] * g + w[1][2] * bl + cbAdd) >> 18);
            cr[x] = byte((w[2][0] * r + w[2][1] * g + w[2][2] * bl + crAdd) >> 18);
        }
    }
    return true;
}

namespace {

// Rows of whole texels (4 bytes): the read-back lands straight in the planes.
constexpr size_t kPlaneRowAlignment = 4;

// Tags the buffer with the written coding's matrix and BT.709 primaries and transfer. A null
// buffer passes through as null.
std::shared_ptr<platform::PixelBuffer> tagged(std::shared_ptr<platform::PixelBuffer> buffer) {
    if (!buffer) return nullptr;
    buffer->setAttachment(platform::kAttachmentYCbCrMatrix,
                          platform::matrixAttachmentName(platform::kWrittenVideoColour.matrix));
    buffer->setAttachment(platform::kAttachmentColorPrimaries, platform::kColorMatrixBT709);
    buffer->setAttachment(platform::kAttachmentTransferFunction, platform::kColorMatrixBT709);
    return buffer;
}

}  // namespace

// Planes with rows aligned to 4 bytes, so readRows can usually read straight into them without
// scratch.
std::shared_ptr<platform::PixelBuffer> ZAVVideoFramePlanes::makeBuffer() const {
    return tagged(platform::PixelBuffer::create(m_width, m_height, platform::kPixelFormat420Planar, kPlaneRowAlignment));
}

// The pool's buffers are not tagged here; takeBuffer tags each one as it is handed out.
std::shared_ptr<platform::PixelBufferPool> ZAVVideoFramePlanes::makeBufferPool() const {
    return platform::PixelBufferPool::create(m_width, m_height, platform::kPixelFormat420Planar, kPlaneRowAlignment);
}

// A pool of another size or format yields null rather than a buffer that readInto would reject.
std::shared_ptr<platform::PixelBuffer> ZAVVideoFramePlanes::takeBuffer(platform::PixelBufferPool& pool) const {
    if (pool.width() != m_width || pool.height() != m_height || pool.pixelFormat() != platform::kPixelFormat420Planar)
        return nullptr;
    return tagged(pool.createPixelBuffer());
}

}  // namespace ZAV
