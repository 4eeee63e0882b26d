#pragma once
// Colour mapping, a mosaic of pictures: the image is sampled on a coarse grid
// (the area), and every grid cell becomes the tile of a mapping texture that
// its green level selects.

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "source/common/zavImageFilter.h"

namespace ZAV {

class TextureDrawer;

// A rectangle of the mapping texture (texture coordinates) and the level that selects it.
struct MappingTile {
    float x, y, width, height, value;
};

class ZAVColorMappingFilter : public ZAVImageFilterInterface {
public:
    // Largest accepted area: each side, and the number of cells.
    static constexpr int kMaxAreaSide = 512;
    static constexpr size_t kMaxAreaCells = size_t(1) << 16;

    // Mode 0 makes the buffered-area filter; any other mode gives null.
    static ZAVColorMappingFilter* createWithMode(int mode);

    void setIntensity(float) override {}
    virtual void addTile(const MappingTile& tile);
    // Ascending by value; equal values keep their order.
    virtual void sortTiles();
    // Takes the mapping texture (the filter owns it from then on) and the cell grid.
    // False when the area is not 1..kMaxAreaSide on each side or has more than
    // kMaxAreaCells cells: the filter then passes the image through.
    virtual bool configureArea(GLuint texture, int textureWidth, int textureHeight, int areaWidth, int areaHeight);

    const std::vector<MappingTile>& tiles() const { return m_tiles; }
    int areaWidth() const { return m_areaWidth; }
    int areaHeight() const { return m_areaHeight; }

    static bool isValidArea(int areaWidth, int areaHeight);

protected:
    GLTexture m_mappingTexture;
    int m_textureWidth = 0;
    int m_textureHeight = 0;
    int m_areaWidth = 0;
    int m_areaHeight = 0;
    std::vector<MappingTile> m_tiles;
};

// Reads the reduced image back and streams one tile's coordinates per cell.
class ZAVColorMappingFilterBuffered_Area : public ZAVColorMappingFilter {
public:
    ZAVColorMappingFilterBuffered_Area();
    ~ZAVColorMappingFilterBuffered_Area() override;  // the drawer's type is complete only in the source

    bool init() override;
    bool configureArea(GLuint texture, int textureWidth, int textureHeight, int areaWidth, int areaHeight) override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;

    bool hasDrawer() const { return m_drawer != nullptr; }
    GLsizei vertexCount() const { return m_vertexCount; }

private:
    GLBuffer m_positionBuffer;
    GLBuffer m_texCoordBuffer;
    std::vector<uint8_t> m_readBack;
    std::vector<GLfloat> m_texCoords;
    GLsizei m_vertexCount = 0;
    std::unique_ptr<TextureDrawer> m_drawer;
};

}  // namespace ZAV
