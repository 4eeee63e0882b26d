// Colour mapping, a mosaic of pictures: each cell of a coarse grid drawn as the mapping-texture tile its green
// level selects.

#include "source/filters/zavColorMappingFilter.h"

#include <algorithm>

#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavShaderPrecision.h"
#include "source/common/zavTextureDrawer.h"

namespace ZAV {

namespace {

// Positions arrive in 0..1 and are mapped to clip space by x * 2 - 1, so a cell edge at 0.25 lands
// at -0.5; texture coordinates pass through unchanged from vTexPosition.
const char* const kMappingVertex =
    "attribute vec2 vPosition;\n"
    "attribute vec2 vTexPosition;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition * 2.0 - 1.0, 0.0, 1.0);\n"
    "  textureCoordinate = vTexPosition;\n"
    "}\n";

// A plain sample: the mosaic comes entirely from the per-vertex tile coordinates, and during the
// tile pass the bound texture is the mapping texture.
const char* const kMappingFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, textureCoordinate);\n"
    "}\n";

}  // namespace

// ZAVColorMappingFilter

ZAVColorMappingFilter* ZAVColorMappingFilter::createWithMode(int mode) {
    if (mode != 0) return nullptr;
    // Held in a unique_ptr so a missing drawer or a failed init deletes it; on success the caller
    // owns the released pointer.
    auto filter = std::make_unique<ZAVColorMappingFilterBuffered_Area>();
    if (!filter->hasDrawer() || !filter->init()) return nullptr;
    return filter.release();
}

void ZAVColorMappingFilter::addTile(const MappingTile& tile) { m_tiles.push_back(tile); }

// Tiles are not sorted as they are added; the render step picks a tile by its position in this
// vector, so this call fixes which level picks which tile.
void ZAVColorMappingFilter::sortTiles() {
    std::stable_sort(m_tiles.begin(), m_tiles.end(),
                     [](const MappingTile& a, const MappingTile& b) { return a.value < b.value; });
}

bool ZAVColorMappingFilter::isValidArea(int areaWidth, int areaHeight) {
    // Example: 256x256 passes with exactly 65536 cells, while 512x512 fits each side but has
    // 262144 cells and is refused.
    if (areaWidth < 1 || areaHeight < 1 || areaWidth > kMaxAreaSide || areaHeight > kMaxAreaSide) return false;
    return static_cast<size_t>(areaWidth) * static_cast<size_t>(areaHeight) <= kMaxAreaCells;
}

bool ZAVColorMappingFilter::configureArea(GLuint texture, int textureWidth, int textureHeight, int areaWidth,
                                          int areaHeight) {
    // The texture is taken even when the area is refused.
    m_mappingTexture.reset(texture);
    m_textureWidth = textureWidth;
    m_textureHeight = textureHeight;
    const bool valid = isValidArea(areaWidth, areaHeight);
    m_areaWidth = valid ? areaWidth : 0;
    m_areaHeight = valid ? areaHeight : 0;
    return valid;
}

// ZAVColorMappingFilterBuffered_Area

ZAVColorMappingFilterBuffered_Area::ZAVColorMappingFilterBuffered_Area() : m_drawer(TextureDrawer::create()) {}

ZAVColorMappingFilterBuffered_Area::~ZAVColorMappingFilterBuffered_Area() = default;

bool ZAVColorMappingFilterBuffered_Area::init() {
    // Attribute 1 is bound by name before initShaders, since a binding takes effect only when the
    // program is linked; renderToTarget feeds tile coordinates through it.
    glBindAttribLocation(programID(), 1, "vTexPosition");
    return initShaders(kMappingVertex, kMappingFragment);
}

bool ZAVColorMappingFilterBuffered_Area::configureArea(GLuint texture, int textureWidth, int textureHeight,
                                                       int areaWidth, int areaHeight) {
    // A refused area empties the buffers and zeroes the vertex count, which makes renderToTarget
    // pass the image through.
    if (!ZAVColorMappingFilter::configureArea(texture, textureWidth, textureHeight, areaWidth, areaHeight)) {
        m_readBack.clear();
        m_texCoords.clear();
        m_vertexCount = 0;
        return false;
    }
    const size_t a = static_cast<size_t>(m_areaWidth), b = static_cast<size_t>(m_areaHeight);
    // Two triangles per cell: a 4x3 area gives 12 cells, 72 vertices, 144 coordinate floats and 48
    // read-back bytes.
    const size_t vertices = a * b * 6;
    m_readBack.assign(a * b * 4, 0);
    m_texCoords.assign(vertices * 2, 0.0f);
    if (!m_positionBuffer) m_positionBuffer = GLBuffer::generate();
    if (!m_texCoordBuffer) m_texCoordBuffer = GLBuffer::generate();

    std::vector<GLfloat> positions;
    positions.reserve(vertices * 2);
    for (size_t j = 0; j < b; ++j) {
        for (size_t i = 0; i < a; ++i) {
            const float x0 = static_cast<float>(i) / a, x1 = static_cast<float>(i + 1) / a;
            const float y0 = static_cast<float>(j) / b, y1 = static_cast<float>(j + 1) / b;
            // With a = 4 and i = 1 the cell spans x 0.25 to 0.5; cells run row by row from j = 0,
            // the order glReadPixels returns pixels in.
            const GLfloat cell[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x1, y1, x0, y1};
            positions.insert(positions.end(), cell, cell + 12);
        }
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(GLfloat)), positions.data(),
                 GL_STATIC_DRAW);
    m_vertexCount = static_cast<GLsizei>(vertices);
    glBindBuffer(GL_ARRAY_BUFFER, m_texCoordBuffer.get());
    // Only allocated here; each frame overwrites it whole with glBufferSubData, so its size must
    // stay equal to m_texCoords.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_texCoords.size() * sizeof(GLfloat)), nullptr,
                 GL_STREAM_DRAW);
    return true;
}

void ZAVColorMappingFilterBuffered_Area::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    // Without tiles or a configured area there is nothing to map: the input stays the result.
    if (m_tiles.empty() || m_vertexCount == 0 || !m_drawer) {
        handler->swapBuffers();
        return;
    }
    const int a = m_areaWidth, b = m_areaHeight;
    // The source is drawn shrunk into an a x b corner of the target, one pixel per cell, then read
    // back; glFinish waits for that draw.
    handler->bindTarget();
    glViewport(0, 0, a, b);
    m_drawer->drawTexture(srcTexture);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, a, b, GL_RGBA, GL_UNSIGNED_BYTE, m_readBack.data());

    const size_t n = m_tiles.size();
    // Scales a green byte to a tile index: with 5 tiles f = 4/255, so green 128 gives 2.008, index
    // 2; with one tile f is 0 and every cell takes tile 0.
    const float f = static_cast<float>(n - 1) / 255.0f;
    const size_t cells = static_cast<size_t>(a) * static_cast<size_t>(b);
    for (size_t k = 0; k < cells; ++k) {
        size_t index = static_cast<size_t>(f * static_cast<float>(m_readBack[k * 4 + 1]));
        if (index >= n) index = n - 1;
        const MappingTile& t = m_tiles[index];
        // Corners listed in the same order as the cell's positions, so each tile corner lands on
        // the matching cell corner.
        const GLfloat coords[12] = {t.x,           t.y,           t.x + t.width, t.y,
                                    t.x,           t.y + t.height, t.x + t.width, t.y,
                                    t.x + t.width, t.y + t.height, t.x,           t.y + t.height};
        std::copy(coords, coords + 12, m_texCoords.begin() + static_cast<std::ptrdiff_t>(k * 12));
    }

    handler->bindTarget();
    glUseProgram(programID());
    glBindBuffer(GL_ARRAY_BUFFER, m_positionBuffer.get());
    zavEnableQuadAttribute();
    glBindBuffer(GL_ARRAY_BUFFER, m_texCoordBuffer.get());
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(m_texCoords.size() * sizeof(GLfloat)),
                    m_texCoords.data());
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_mappingTexture.get());
    glDrawArrays(GL_TRIANGLES, 0, m_vertexCount);
    // Later passes use attribute 0 only.
    glDisableVertexAttribArray(1);
    // Restores the handler's vertex buffer for the passes that follow.
    glBindBuffer(GL_ARRAY_BUFFER, handler->vertexBuffer());
}

}  // namespace ZAV
