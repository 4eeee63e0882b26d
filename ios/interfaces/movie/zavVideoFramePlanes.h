#pragma once
// The movie writer's frame pass on the GPU: a frame texture coded as the file's
// own 4:2:0 planes (the asset writer's coding, kWrittenVideoColour: BT.709 at
// limited range, with the same coefficients), drawn into two RGBA textures
// that pack four samples a texel (the luma plane; the Cb plane above the Cr
// plane) and read back into a planar pixel buffer: 1.5 bytes a pixel instead
// of 4, and nothing left to convert on the CPU. Each chroma sample is the mean
// of its 2x2 block of the frame.
//
// A frame texture at the planes' own size that stays as it is until the read-back
// is not drawn at all: it is read back as it is (4 bytes a pixel) and coded on the
// CPU in one sweep, in the same coding. On llvmpipe the pass costs several times the
// CPU of that sweep: each luma texel of the pass reads four frame texels, and each
// chroma texel four filtered samples.

#include <GLES2/gl2.h>

#include <memory>
#include <vector>

#include "source/common/zavGLName.h"
#include "platform/media/zavPixelBuffer.h"
#include "source/common/zavShaderFunctions.h"

namespace ZAV {

class ZAVVideoFramePlanes {
public:
    // The programs, textures and framebuffer for frames of width x height (even sizes);
    // null when they cannot be made. Needs a current context; used on one queue.
    static std::unique_ptr<ZAVVideoFramePlanes> create(int width, int height);
    ~ZAVVideoFramePlanes() = default;
    ZAVVideoFramePlanes(const ZAVVideoFramePlanes&) = delete;
    ZAVVideoFramePlanes& operator=(const ZAVVideoFramePlanes&) = delete;

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Codes the whole texture (row 0 the picture's top, sampled with its own filtering
    // when its size differs) into the planes.
    void draw(GLuint texture);
    // Takes the texture (of the planes' size, row 0 the picture's top) to be read back
    // as it is and coded on the CPU by the next readInto: nothing is drawn, and the
    // texture must stay as it is until then.
    void take(GLuint texture);
    // The same for a texture of coded pairs ((width / 2) x height, each texel the luma of
    // two pixels side by side and the Cb and Cr of their mean colour, as coding() gives):
    // read back, its luma rows become the luma plane, each chroma sample the mean of two
    // rows' pairs.
    void takeCodedPairs(GLuint texture);
    // The file's coding for a pass that codes pixels itself: rows Y, Cb, Cr, each the
    // weights of R, G and B and the offset, for RGB and codes in 0-1.
    static void coding(GLfloat rows[3][4]);
    // Reads the planes of the last draw into the buffer: a 'y420' buffer of this size
    // (as makeBuffer gives); false for any other.
    bool readInto(platform::PixelBuffer& buffer);
    // Codes packed 8-bit RGBA rows (row 0 the picture's top) into the planes of a 'y420'
    // buffer of the same even size, as the pass does: luma per pixel, each chroma sample
    // from the mean of its 2x2 block. False for a buffer of another size or format.
    static bool codeRGBA(const uint8_t* rgba, size_t bytesPerRow, platform::PixelBuffer& buffer);
    // Unpacks rows of coded pairs (see takeCodedPairs) into the planes of a 'y420' buffer
    // of the even size they code. False for a buffer of another format.
    static bool unpackCodedPairs(const uint8_t* pairs, size_t bytesPerRow, platform::PixelBuffer& buffer);
    // A 'y420' buffer of this size, tagged with the coding's matrix, whose planes the
    // read-back fills directly.
    std::shared_ptr<platform::PixelBuffer> makeBuffer() const;
    // A pool of such buffers, and one of its buffers tagged as makeBuffer's are (null when
    // the pool is not of this size): a buffer read back for every frame and handed on
    // reuses the memory of those let go.
    std::shared_ptr<platform::PixelBufferPool> makeBufferPool() const;
    std::shared_ptr<platform::PixelBuffer> takeBuffer(platform::PixelBufferPool& pool) const;

private:
    ZAVVideoFramePlanes() = default;
    bool init(int width, int height);
    // Reads the bound framebuffer's w x h texels into rows of the given length.
    static void readRows(int w, int h, uint8_t* rows, size_t bytesPerRow, std::vector<uint8_t>& scratch);

    int m_width = 0;
    int m_height = 0;
    int m_lumaTexels = 0;    // texels a luma row: ceil(width / 4)
    int m_chromaTexels = 0;  // texels a chroma row: ceil(ceil(width / 2) / 4)
    int m_chromaRows = 0;    // ceil(height / 2)
    ProgramObject m_luma;
    ProgramObject m_chroma;
    GLint m_chromaWeights = -1;
    GLint m_chromaOffset = -1;
    GLint m_chromaFirstRow = -1;
    GLTexture m_lumaTexture;
    GLTexture m_chromaTexture;
    GLFramebuffer m_framebuffer;
    GLBuffer m_vertexBuffer;
    std::vector<uint8_t> m_scratch;
    GLuint m_taken = 0;  // the texture to read back as it is, when taken
    bool m_takenPairs = false;  // it holds coded pairs
    std::vector<uint8_t> m_rgba;
};

}  // namespace ZAV
