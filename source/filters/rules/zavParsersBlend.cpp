// The builders of the blend keywords that need more than a line (blend, krblend,
// tileblend, pixblend, vigblend) and the sub-keyword tables of the effects (style,
// beautify, blur, dynamic). Their rows are in the keyword table (zavDataParsingEngine.cpp).

#include "source/filters/rules/zavParsersBlend.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "source/filters/zavBlendFilters.h"
#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorMappingFilter.h"
#include "source/filters/zavDynamicFilters.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParserArgs.h"
#include "source/filters/rules/zavRuleRows.h"
#include "source/filters/zavStylizeFilters.h"

namespace ZAV {

namespace {

// Most tiles a colour-mapping step may ask for (columns x rows).
constexpr size_t kMaxMappingTiles = 4096;

// The blend texture of a word: "[t,w,h]" names an existing texture (borrowed, never
// deleted by the filter); any other word is a resource loaded through the effect filter.
struct BlendTexture {
    GLuint texture = 0;
    GLint width = 0;
    GLint height = 0;
    bool owned = false;
};

// A word that reads as three integers with a nonzero first, such as "[5,640,480]", is taken as
// texture 5 of 640 x 480, not owned; a word that does not read that way, or whose first value is
// 0, goes to the effect filter as a resource name.
bool obtainBlendTexture(const char* word, ZAVMutipleEffectFilter* fltr, BlendTexture& out) {
    int t = 0, w = 0, h = 0;
    if (zavScanArgs(word, "[%d%*c%d%*c%d]", &t, &w, &h) == 3 && t != 0) {
        // A word in the bracket form with a negative name, a side not above 0, or a name
        // glIsTexture rejects is refused here; it does not fall through to loading a resource.
        if (t < 0 || w <= 0 || h <= 0 || !glIsTexture(static_cast<GLuint>(t))) return false;
        out.texture = static_cast<GLuint>(t);
        out.width = w;
        out.height = h;
        out.owned = false;
        return true;
    }
    // Without an effect filter there is nothing to load a resource through, so the step fails.
    if (!fltr) return false;
    // loadResources fills in the size; a return of 0 is taken as failure below.
    out.texture = fltr->loadResources(word, &out.width, &out.height);
    out.owned = true;
    return out.texture != 0;
}

// Picks the filter class made in textureBlend; the three keywords differ in nothing else.
enum class TextureBlendKind { Stretch, KeepRatio, Tile };

// Mode and texture words, the intensity, and for a tile blend the columns and rows.
ZAVImageFilterInterfaceAbstract* textureBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr,
                                              TextureBlendKind kind) {
    // word[0] is the blend mode name and word[1] the texture word, as the row's format reads them.
    const char* mode = v.word[0];
    const char* word = v.word[1];
    // Held in a unique_ptr so that each early return below destroys the half-built filter.
    std::unique_ptr<ZAVBlendWithResourceFilter> filter;
    switch (kind) {
        case TextureBlendKind::Stretch: filter.reset(new ZAVBlendWithResourceFilter); break;
        case TextureBlendKind::KeepRatio: filter.reset(new ZAVBlendKeepRatioFilter); break;
        case TextureBlendKind::Tile: filter.reset(new ZAVBlendTileFilter); break;
    }
    // The mode is checked before any texture is obtained, so a bad mode name loads no resource.
    if (!filter->initWithModeName(mode)) return nullptr;
    BlendTexture tex;
    if (!obtainBlendTexture(word, fltr, tex)) {
        ZAV_LOG_ERROR("blend - %s : loadResources failed: %s", mode, word);
        return nullptr;
    }
    filter->setBlendTexture(tex.texture, true, tex.owned);
    filter->setTexSize(tex.width, tex.height);
    // The intensity is given in percent: 50 becomes 0.5.
    filter->setIntensity(v.f[0] / 100.0f);
    // The cast matches the Tile case of the switch above; i[0] and i[1] are the columns and rows.
    if (kind == TextureBlendKind::Tile) static_cast<ZAVBlendTileFilter*>(filter.get())->setTileCanvasSize(v.i[0], v.i[1]);
    // The caller takes ownership of the filter.
    return filter.release();
}

// Gives a colour blend its colour (a rule colour: the first four floats) and intensity
// (in percent: the fifth).
template <class Filter>
ZAVImageFilterInterfaceAbstract* colorBlend(std::unique_ptr<Filter> filter, const ZAVRuleValues& v) {
    // zavNormalizeRuleColor adjusts these four copies in place before they reach the filter.
    float r = v.f[0], g = v.f[1], b = v.f[2], a = v.f[3];
    zavNormalizeRuleColor(r, g, b, a);
    filter->setBlendColor(r, g, b, a);
    // f[4] is in percent, as in textureBlend: 100 becomes 1.0.
    filter->setIntensity(v.f[4] / 100.0f);
    return filter.release();
}

// The colour-mapping step: "name w h columns rows".
// The colour-mapping step's values: a texture, the area (each side 1 to the filter's
// largest) and the columns and rows of tiles (not below 0).
constexpr const char* kColorMappingFormat = "%255s%*c%d%*c%d%*c%d%*c%d";
// A fresh list for each of the two rows that share this step. The TEXTURE entry stands for the
// %255s word, so that the four ranges line up with the four ints after it.
std::vector<ZAVRuleValue> colorMappingValues() {
    const auto side = [](const char* name) {
        return ZAVRuleValue{.name = name, .low = 1, .high = ZAVColorMappingFilter::kMaxAreaSide,
                            .outside = ZAVOutOfRange::kRefused};
    };
    const auto count = [](const char* name) {
        return ZAVRuleValue{.name = name, .low = 0, .outside = ZAVOutOfRange::kRefused};
    };
    return {{"TEXTURE"}, side("AREA-WIDTH"), side("AREA-HEIGHT"), count("COLUMNS"), count("ROWS")};
}

// Its row refuses areas and counts out of range; the area's cells and the tiles are
// bounded here.
ZAVImageFilterInterfaceAbstract* colorMappingStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
    // The whole value text, kept for the message.
    const char* values = v.text;
    const char* name = v.word[0];
    // The four ints follow the texture word in the format's order.
    const int areaW = v.i[0], areaH = v.i[1], columns = v.i[2], rows = v.i[3];
    // The product is taken in size_t so that large counts cannot overflow int. For example, 64 x
    // 64 = 4096 tiles passes, while 65 x 64 is refused. Zero columns or rows passes, and then no
    // tile is added.
    if (!ZAVColorMappingFilter::isValidArea(areaW, areaH) ||
        static_cast<size_t>(columns) * static_cast<size_t>(rows) > kMaxMappingTiles) {
        ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
        return nullptr;
    }
    GLint texW = 0, texH = 0;
    // A texture is loaded only when an effect filter is given; otherwise the name is 0 and the
    // step fails below.
    GLTexture texture(fltr ? fltr->loadResources(name, &texW, &texH) : 0);
    if (!texture) {
        ZAV_LOG_ERROR("Load texture %s failed!", name);
        return nullptr;
    }
    ZAVColorMappingFilter* filter = ZAVColorMappingFilter::createWithMode(0);
    if (!filter) return nullptr;
    // The tiles are numbered in row order, and k counts them through both loops.
    const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    size_t k = 0;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i, ++k) {
            // A single tile has the value 0 (k / (n - 1) would be 0 / 0).
            const float value = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
            // Each tile is a cell of the unit square. For example, column 1 of 4 has x 0.25 and
            // width 0.25; with 2 x 2 tiles the values run 0, 1/3, 2/3, 1.
            filter->addTile({static_cast<float>(i) / columns, static_cast<float>(j) / rows, 1.0f / columns,
                             1.0f / rows, value});
        }
    }
    // Sorted once, after all tiles are added and before the area is configured.
    filter->sortTiles();
    // release() hands the texture name over to the filter, so the wrapper no longer holds it.
    filter->configureArea(texture.release(), texW, texH, areaW, areaH);
    return filter;
}

}  // namespace

ZAVImageFilterInterfaceAbstract* zavBuildBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr) {
    return textureBlend(v, fltr, TextureBlendKind::Stretch);
}

ZAVImageFilterInterfaceAbstract* zavBuildKeepRatioBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr) {
    return textureBlend(v, fltr, TextureBlendKind::KeepRatio);
}

ZAVImageFilterInterfaceAbstract* zavBuildTileBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter* fltr) {
    return textureBlend(v, fltr, TextureBlendKind::Tile);
}

// An unknown mode name gives null before any colour is set; the effect filter is not used.
ZAVImageFilterInterfaceAbstract* zavBuildPixblend(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    std::unique_ptr<ZAVPixblendFilter> filter(new ZAVPixblendFilter);
    if (!filter->initWithModeName(v.word[0])) return nullptr;
    return colorBlend(std::move(filter), v);
}

ZAVImageFilterInterfaceAbstract* zavBuildVignetteBlend(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    // The row refuses any other kind.
    std::unique_ptr<ZAVBlendVignetteFilter> filter;
    // i[0] picks the class: 0 and 2 are the no-alpha kinds, 1 and 3 the ones with alpha, and 2 and
    // 3 are the "2" variants.
    switch (v.i[0]) {
        case 0: filter.reset(new ZAVBlendVignetteNoAlphaFilter); break;
        case 1: filter.reset(new ZAVBlendVignetteFilter); break;
        case 2: filter.reset(new ZAVBlendVignette2NoAlphaFilter); break;
        case 3: filter.reset(new ZAVBlendVignette2Filter); break;
        default: return nullptr;
    }
    if (!zavInitBlendByModeName(v.word[0], filter.get())) return nullptr;
    // f[0] to f[4] are the colour and intensity that colorBlend reads, so the vignette takes f[5]
    // to f[8]; all nine float slots of ZAVRuleValues are used.
    filter->setVignette(v.f[5], v.f[6]);
    filter->setVignetteCenter(v.f[7], v.f[8]);
    return colorBlend(std::move(filter), v);
}

namespace {

// One row a sub-keyword: the word, the format of its values, how many it needs, the
// message for too few, what it builds, what its values are, and each value.
const ZAVSubKeyword kStyleKeywords[] = {
    {"crosshatch", "%f%*c%f", 2, kZAVInvalidParameters,
     zavSetEachValue<ZAVCrosshatchFilter, &ZAVCrosshatchFilter::setCrossHatchSpacing,
                     &ZAVCrosshatchFilter::setLineWidth>,
     "SPACING, LINE-WIDTH", {{"SPACING"}, {"LINE-WIDTH"}}},
    {"edge", "%f%*c%f", 2, kZAVInvalidParameters,
     zavSetEachValue<ZAVEdgeSobelFilter, &ZAVEdgeSobelFilter::setIntensity, &ZAVEdgeSobelFilter::setStride>,
     "INTENSITY, STRIDE", {{"INTENSITY"}, {"STRIDE"}}},
    {"emboss", "%f%*c%f%*c%f", 3, kZAVInvalidParameters,
     zavSetEachValue<ZAVEmbossFilter, &ZAVEmbossFilter::setIntensity, &ZAVEmbossFilter::setStride,
                     &ZAVEmbossFilter::setNormAngle>,
     "INTENSITY, STRIDE, ANGLE", {{"INTENSITY"}, {"STRIDE"}, {"ANGLE"}}},
    {"halftone", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVHalftoneFilter, &ZAVHalftoneFilter::setDotSize>,
     "DOT-SIZE", {{"DOT-SIZE"}}},
    {"haze", "%f%*c%f%*c%f%*c%f%*c%f", 5, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // The row needs all five values, so f[0] to f[4] are all read; a failed creation gives
         // null.
         ZAVHazeFilter* f = createHazeFilter();
         if (!f) return nullptr;
         // f[0] is the distance, f[1] the slope, and f[2] to f[4] the haze colour.
         f->setHazeDistance(v.f[0]);
         f->setHazeSlope(v.f[1]);
         f->setHazeColor(v.f[2], v.f[3], v.f[4]);
         return f;
     },
     "DISTANCE, SLOPE, R, G, B", {{"DISTANCE"}, {"SLOPE"}, {"R"}, {"G"}, {"B"}}},
    {"polkadot", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVPolkaDotFilter, &ZAVPolkaDotFilter::setDotScaling>,
     "DOT-SCALING", {{"DOT-SCALING"}}},
    {"sketch", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVSketchFilter, &ZAVSketchFilter::setIntensity>,
     "INTENSITY", {{"INTENSITY"}}},
    {"max", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues&, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // These rows have no format, so the builder runs without reading any values; the result
         // is null when init fails.
         return zavConstructAndInit<ZAVMaxValueFilter3x3>();
     },
     "(none)"},
    {"min", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues&, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         return zavConstructAndInit<ZAVMinValueFilter3x3>();
     },
     "(none)"},
    {"mid", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues&, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // The row has no arguments, so it is left out of listings; it builds nothing.
         ZAV_LOG_ERROR_TIGHT("中值濾波暂无");
         return nullptr;
     },
     nullptr},
    {"cm", kColorMappingFormat, 5, kZAVInvalidParameters, colorMappingStep,
     "TEXTURE AREA-WIDTH AREA-HEIGHT COLUMNS ROWS", colorMappingValues()},
    {"colorMapping", kColorMappingFormat, 5, kZAVInvalidParameters, colorMappingStep, kZAVOtherSpelling,
     colorMappingValues()},
};

// The sub-keywords of beautify.
const ZAVSubKeyword kBeautifyKeywords[] = {
    {"bilateral", "%f%*c%f%*c%d", 2, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // REPEAT defaults to 1, so "4, 8" builds with one repeat.
         std::unique_ptr<ZAVBilateralWrapperFilter> f(new ZAVBilateralWrapperFilter);
         // A failed init gives the message with the whole step text, not just the values.
         if (!f->init()) {
             ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(v.step));
             return nullptr;
         }
         f->setBlurScale(v.f[0]);
         // The colour tolerance goes to the wrapped bilateral filter, not to the wrapper itself.
         f->bilateralFilter()->setDistanceNormalizationFactor(v.f[1]);
         f->setRepeatCount(v.i[0]);
         return f.release();
     },
     "BLUR-SCALE, COLOUR-TOLERANCE[, REPEAT]",
     {{"BLUR-SCALE"}, {"COLOUR-TOLERANCE"}, {.name = "REPEAT", .defaultValue = 1}}},
    {"face", "%f%*c%f%*c%f", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // WIDTH and HEIGHT default to -1, so "0.8" sets only the intensity; both must be above 0
         // for the image step to be set.
         ZAVBeautifyFilter* f = createBeautifyFilter();
         if (!f) return nullptr;
         f->setIntensity(v.f[0]);
         if (v.f[1] > 0 && v.f[2] > 0) f->setImageStep(v.f[1], v.f[2], 1.5f);
         return f;
     },
     "INTENSITY[, WIDTH, HEIGHT]",
     {{"INTENSITY"}, {.name = "WIDTH", .defaultValue = -1.0}, {.name = "HEIGHT", .defaultValue = -1.0}}},
};

// The sub-keywords of blur.
const ZAVSubKeyword kBlurKeywords[] = {
    {"lerp", "%f%*c%f", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVLerpblurFilter* f = createLerpblurFilter();
         if (!f) return nullptr;
         // Two values select the level form; one value is taken as an intensity.
         if (v.read >= 2) {
             // a x 12 truncated; kept within int range (the filter keeps at most 12 levels).
             const float levels = v.f[0] * 12.0f;
             // Values are truncated toward zero: 0.5 gives 6 levels, 1.5 gives 18 and is capped at
             // 12, and -0.05 gives 0. NaN, or anything at or below -1, gives -1.
             const int count = !(levels > -1.0f) ? -1 : levels > 12.0f ? 12 : static_cast<int>(levels);
             f->setLevelCount(count);
             f->setSampleScaling(v.f[1]);
         } else {
             f->setIntensity(v.f[0]);
         }
         return f;
     },
     "INTENSITY | LEVEL, SAMPLE-SCALING", {{"INTENSITY | LEVEL"}, {"SAMPLE-SCALING"}}},
};

// Shared by both motion-flow builders; i[0] is the total frame count and i[1] the frame delay. A
// failed creation gives null.
ZAVImageFilterInterfaceAbstract* motionFlow(ZAVMotionFlowFilter* f, const ZAVSubKeywordValues& v) {
    if (!f) return nullptr;
    f->setTotalFrames(v.i[0]);
    f->setFrameDelay(v.i[1]);
    return f;
}

ZAVImageFilterInterfaceAbstract* motionFlowStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    return motionFlow(createMotionFlowFilter(), v);
}

ZAVImageFilterInterfaceAbstract* motionFlow2Step(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    return motionFlow(createMotionFlow2Filter(), v);
}

ZAVImageFilterInterfaceAbstract* soulStuffStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    // The ss rows have no invalid message, so too few values give null with no message.
    ZAVSoulStuffFilter* f = createSoulStuffFilter();
    if (!f) return nullptr;
    // Looping is always switched on; f[0] and f[1] are the centre in pixels.
    f->setLoop(true);
    f->setPosition(v.f[0], v.f[1]);
    return f;
}

// A wave's values: one speed (above 0), or motion, angle, strength and an optional speed.
const std::vector<ZAVRuleValue> kWaveValues = {
    {.name = "SPEED | MOTION",
     .low = std::numeric_limits<float>::denorm_min(),  // above 0
     .outside = ZAVOutOfRange::kRefused,
     .onlyWhenRead = 1},
    {"ANGLE"},
    {"STRENGTH"},
    {"SPEED"},
};

// Matched in lower case.
const ZAVSubKeyword kDynamicKeywords[] = {
    {"wave", "%f%*c%f%*c%f%*c%f", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // Four values (motion, angle, strength, speed), three (no speed) or one speed (its row
         // refuses one that is not above 0).
         if (v.read == 2) {
             // The row's minRead of 1 lets two values through, but they match neither form, so
             // they are refused here.
             ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(v.text));
             return nullptr;
         }
         ZAVDynamicWaveFilter* f = createDynamicWaveFilter();
         if (!f) return nullptr;
         // With four values, the speed is f[3] and the motion f[0].
         if (v.read == 4) {
             f->setAutoMotionSpeed(v.f[3]);
             f->setAngle(v.f[1]);
             f->setStrength(v.f[2]);
             f->setMotion(v.f[0]);
         } else if (v.read == 3) {
             f->setMotion(v.f[0]);
             f->setAngle(v.f[1]);
             f->setStrength(v.f[2]);
         } else {
             // With one value, only the speed is set; its row has already refused a value not
             // above 0.
             f->setAutoMotionSpeed(v.f[0]);
         }
         return f;
     },
     "SPEED | MOTION, ANGLE, STRENGTH[, SPEED]", kWaveValues},
    {"mf", "%d%*c%d", 2, kZAVInvalidParameters, motionFlowStep, "TOTAL-FRAMES, FRAME-DELAY",
     {{"TOTAL-FRAMES"}, {"FRAME-DELAY"}}},
    {"motionflow", "%d%*c%d", 2, kZAVInvalidParameters, motionFlowStep, kZAVOtherSpelling,
     {{"TOTAL-FRAMES"}, {"FRAME-DELAY"}}},
    {"mf2", "%d%*c%d", 2, kZAVInvalidParameters, motionFlow2Step, "TOTAL-FRAMES, FRAME-DELAY",
     {{"TOTAL-FRAMES"}, {"FRAME-DELAY"}}},
    {"motionflow2", "%d%*c%d", 2, kZAVInvalidParameters, motionFlow2Step, kZAVOtherSpelling,
     {{"TOTAL-FRAMES"}, {"FRAME-DELAY"}}},
    {"ss", "%f%*c%f", 2, nullptr, soulStuffStep, "CENTRE-X, CENTRE-Y (pixels)", {{"CENTRE-X"}, {"CENTRE-Y"}}},
    {"soulstuff", "%f%*c%f", 2, nullptr, soulStuffStep, kZAVOtherSpelling, {{"CENTRE-X"}, {"CENTRE-Y"}}},
};

}  // namespace

// The static arrays outlive every caller, so the spans stay valid; ZAVSubKeyword is ZAVRuleRow, so
// each array converts directly.
std::span<const ZAVRuleRow> zavStyleWords() { return kStyleKeywords; }
std::span<const ZAVRuleRow> zavBeautifyWords() { return kBeautifyKeywords; }
std::span<const ZAVRuleRow> zavBlurWords() { return kBlurKeywords; }
std::span<const ZAVRuleRow> zavDynamicWords() { return kDynamicKeywords; }

}  // namespace ZAV
