// Tests of the colour-mapping filter: the tile each cell shows, single tiles and cells, pass-through and
// refused modes.

#include <memory>

#include "source/filters/zavColorMappingFilter.h"
#include "tests/engine/zavFilterRunner.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Checks a colour-mapping filter built in mode 0 by rendering images through a FilterRunner and
// comparing the pixels with values the test works out itself. makeFilter adds tiles that each
// cover one sixteenth of a 16 x 1 texture, uploads that texture and sets the cell grid; the tests
// then read which tile colour fills each cell. Other cases check three things: a filter with no
// tiles or a refused area leaves the image unchanged, modes other than 0 give null, and sortTiles
// orders tiles by their last field while equal values keep the order they were added in.
class ColorMapping : public GLTest {};

using PixelRGBA = std::array<int, 4>;

// Tile t of a 16 x 1 mapping texture has a colour of its own.
PixelRGBA tileColour(int t) { return {t * 16, 255 - t * 16, (t * 80) % 256, 255}; }

std::unique_ptr<ZAVColorMappingFilter> makeFilter(int tiles, int areaW, int areaH) {
    std::unique_ptr<ZAVColorMappingFilter> f(ZAVColorMappingFilter::createWithMode(0));
    EXPECT_TRUE(f);
    if (!f) return f;
    // Tile t covers x from t / 16, one sixteenth wide and full height; its last field t / 15 runs
    // from 0 for tile 0 to 1 for tile 15.
    for (int t = 0; t < tiles; ++t) f->addTile({t / 16.0f, 0.0f, 1.0f / 16, 1.0f, t / 15.0f});
    GLuint tex = uploadRGBA(makeImage(16, 1, [](int x, int) { return tileColour(x); }), 16, 1);
    EXPECT_TRUE(f->configureArea(tex, 16, 1, areaW, areaH));
    return f;
}

TEST_F(ColorMapping, EachCellShowsTheTileOfItsGreenLevel) {
    // A 4 x 2 area over a 32 x 16 image: cells of 8 x 8 pixels, row 0 at the bottom.
    const int w = 32, h = 16;
    const int greens[2][4] = {{255, 128, 16, 0}, {17, 34, 200, 240}};
    const Pixels img = makeImage(w, h, [&](int x, int y) { return PixelRGBA{50, greens[y / 8][x / 8], 90, 255}; });
    FilterRunner runner(img, w, h);
    auto f = makeFilter(16, 4, 2);
    ASSERT_TRUE(f);
    // 48 is the 8 cells of a 4 x 2 area times 6 vertices each.
    EXPECT_EQ(static_cast<ZAVColorMappingFilterBuffered_Area*>(f.get())->vertexCount(), 48);
    const Pixels expected = makeImage(w, h, [&](int x, int y) {
        // The expected tile is the truncation of green scaled to 0..15, e.g. 200 -> 11.76 -> tile
        // 11 and 240 -> 14.1 -> tile 14.
        const int index = static_cast<int>(15.0f / 255.0f * greens[y / 8][x / 8]);
        return tileColour(index);
    });
    EXPECT_TRUE(imagesNear(runner.run(f.get()), expected, w, h, 0));
    // 255 -> tile 15, 128 -> tile 7 (7.53), 16 -> tile 0 (0.94).
    const Pixels out = runner.run(f.get());
    // Pixel (0, 0) lies in cell 0 of row 0, whose green is 255.
    EXPECT_EQ(px(out, w, 0, 0), tileColour(15));
    EXPECT_EQ(px(out, w, 8, 0), tileColour(7));
    EXPECT_EQ(px(out, w, 16, 0), tileColour(0));
}

TEST_F(ColorMapping, OneTileAndOneCell) {
    const int w = 16, h = 16;
    FilterRunner runner(makeImage(w, h, [](int x, int y) { return PixelRGBA{x * 16, y * 16, 0, 255}; }), w, h);
    auto one = makeFilter(1, 3, 5);
    ASSERT_TRUE(one);
    // With a single tile every cell shows tileColour(0) = {0, 255, 0}, so the output is solid
    // green whatever the input.
    EXPECT_TRUE(imagesNear(runner.run(one.get()), solidImage(w, h, 0, 255, 0), w, h, 0));
    // A 1 x 1 area: the whole image is one cell, chosen by the colour at the centre (green 128 -> tile 7).
    auto single = makeFilter(16, 1, 1);
    ASSERT_TRUE(single);
    const PixelRGBA c = tileColour(7);
    EXPECT_TRUE(imagesNear(runner.run(single.get()), solidImage(w, h, c[0], c[1], c[2]), w, h, 0));
}

TEST_F(ColorMapping, NoTilesOrNoAreaPassesThrough) {
    const int w = 16, h = 8;
    const Pixels img = makeImage(w, h, [](int x, int y) { return PixelRGBA{x * 16, y * 32, 7, 255}; });
    FilterRunner runner(img, w, h);
    auto noTiles = makeFilter(0, 4, 4);
    ASSERT_TRUE(noTiles);
    EXPECT_TRUE(imagesNear(runner.run(noTiles.get()), img, w, h, 0));

    const struct {
        int a, b;
    } bad[] = {{0, 4}, {4, 0}, {-3, 2}, {ZAVColorMappingFilter::kMaxAreaSide + 1, 1}, {512, 512}, {1 << 30, 1 << 30}};
    for (const auto& c : bad) {
        std::unique_ptr<ZAVColorMappingFilter> f(ZAVColorMappingFilter::createWithMode(0));
        ASSERT_TRUE(f);
        f->addTile({0, 0, 1, 1, 0});
        GLuint tex = uploadRGBA(solidImage(2, 2, 1, 2, 3), 2, 2);
        EXPECT_FALSE(f->configureArea(tex, 2, 2, c.a, c.b)) << c.a << "x" << c.b;
        // Even though it holds a tile, a filter whose area was refused leaves the image untouched.
        EXPECT_TRUE(imagesNear(runner.run(f.get()), img, w, h, 0));
    }
}

TEST_F(ColorMapping, SortIsStableAndOtherModesAreRefused) {
    EXPECT_EQ(ZAVColorMappingFilter::createWithMode(1), nullptr);
    EXPECT_EQ(ZAVColorMappingFilter::createWithMode(-1), nullptr);
    std::unique_ptr<ZAVColorMappingFilter> f(ZAVColorMappingFilter::createWithMode(0));
    ASSERT_TRUE(f);
    const float values[] = {0.5f, 0.1f, 0.5f, 0.0f, 0.1f};
    // The x field stores the insertion index, so the order after sorting can be read back.
    for (int i = 0; i < 5; ++i) f->addTile({static_cast<float>(i), 0, 0, 0, values[i]});
    f->sortTiles();
    // Ascending values: 0.0 (index 3), 0.1 (indices 1 then 4), 0.5 (indices 0 then 2); equal
    // values keep their insertion order.
    const float order[] = {3, 1, 4, 0, 2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f->tiles()[i].x, order[i]) << i;
}

}  // namespace
