// The keyword parsers for blends (blend, krblend, tileblend, pixblend, vigblend,
// selfblend) and effects (style, beautify, blur, dynamic, bloom, clarity).

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "zavBlendFilters.h"
#include "zavBlurFilters.h"
#include "zavColorMappingFilter.h"
#include "zavDataParsingEngine.h"
#include "zavDynamicFilters.h"
#include "zavLog.h"
#include "zavMutipleEffectFilter.h"
#include "zavParserArgs.h"
#include "zavStylizeFilters.h"

namespace ZAV {

namespace {

// Most tiles a colour-mapping step may ask for (columns x rows).
constexpr size_t kMaxMappingTiles = 4096;

const char* skipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

// The blend texture of a word: "[t,w,h]" names an existing texture (borrowed, never
// deleted by the filter); any other word is a resource loaded through the effect filter.
struct BlendTexture {
    GLuint texture = 0;
    GLint width = 0;
    GLint height = 0;
    bool owned = false;
};

bool obtainBlendTexture(const char* word, ZAVMutipleEffectFilter* fltr, BlendTexture& out) {
    int t = 0, w = 0, h = 0;
    if (zavScanArgs(word, "[%d%*c%d%*c%d]", &t, &w, &h) == 3 && t != 0) {
        if (t < 0 || w <= 0 || h <= 0 || !glIsTexture(static_cast<GLuint>(t))) return false;
        out.texture = static_cast<GLuint>(t);
        out.width = w;
        out.height = h;
        out.owned = false;
        return true;
    }
    if (!fltr) return false;
    out.texture = fltr->loadResources(word, &out.width, &out.height);
    out.owned = true;
    return out.texture != 0;
}

enum class TextureBlendKind { Stretch, KeepRatio, Tile };

ZAVImageFilterInterfaceAbstract* textureBlendParser(const char* args, ZAVMutipleEffectFilter* fltr,
                                                    TextureBlendKind kind, const char* name) {
    char mode[32] = {0};
    char word[256] = {0};
    float intensity = 0.0f;
    int canvasW = 0, canvasH = 0;
    const bool read = kind == TextureBlendKind::Tile
                          ? zavScanArgs(args, "%31s%255s%f%*c%d%*c%d", mode, word, &intensity, &canvasW, &canvasH) == 5
                          : zavScanArgs(args, "%31s%255s%f", mode, word, &intensity) == 3;
    if (!read) {
        ZAV_LOG_ERROR("%s - Invalid Param: %s", name, ZAV_ECHO(args));
        return nullptr;
    }
    std::unique_ptr<ZAVBlendWithResourceFilter> filter;
    switch (kind) {
        case TextureBlendKind::Stretch: filter.reset(new ZAVBlendWithResourceFilter); break;
        case TextureBlendKind::KeepRatio: filter.reset(new ZAVBlendKeepRatioFilter); break;
        case TextureBlendKind::Tile: filter.reset(new ZAVBlendTileFilter); break;
    }
    if (!filter->initWithModeName(mode)) return nullptr;
    BlendTexture tex;
    if (!obtainBlendTexture(word, fltr, tex)) {
        ZAV_LOG_ERROR("blend - %s : loadResources failed: %s", mode, word);
        return nullptr;
    }
    filter->setBlendTexture(tex.texture, true, tex.owned);
    filter->setTexSize(tex.width, tex.height);
    filter->setIntensity(intensity / 100.0f);
    if (kind == TextureBlendKind::Tile) static_cast<ZAVBlendTileFilter*>(filter.get())->setTileCanvasSize(canvasW, canvasH);
    return zavAppendFilter(filter.release(), fltr);
}

// Gives a colour blend its colour (a rule colour) and intensity (in percent) and
// appends it to the effect filter.
template <class Filter>
ZAVImageFilterInterfaceAbstract* appendColorBlend(std::unique_ptr<Filter> filter, float r, float g, float b, float a,
                                                  float intensity, ZAVMutipleEffectFilter* fltr) {
    zavNormalizeRuleColor(r, g, b, a);
    filter->setBlendColor(r, g, b, a);
    filter->setIntensity(intensity / 100.0f);
    return zavAppendFilter(filter.release(), fltr);
}

// The colour-mapping step: "name w h columns rows".
ZAVImageFilterInterfaceAbstract* colorMappingStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
    const char* values = v.text;
    char name[256] = {0};
    int areaW = 0, areaH = 0, columns = 0, rows = 0;
    if (zavScanArgs(values, "%255s%*c%d%*c%d%*c%d%*c%d", name, &areaW, &areaH, &columns, &rows) != 5 ||
        !ZAVColorMappingFilter::isValidArea(areaW, areaH) || columns < 0 || rows < 0 ||
        static_cast<size_t>(columns) * static_cast<size_t>(rows) > kMaxMappingTiles) {
        ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
        return nullptr;
    }
    GLint texW = 0, texH = 0;
    GLTexture texture(fltr ? fltr->loadResources(name, &texW, &texH) : 0);
    if (!texture) {
        ZAV_LOG_ERROR("Load texture %s failed!", name);
        return nullptr;
    }
    ZAVColorMappingFilter* filter = ZAVColorMappingFilter::createWithMode(0);
    if (!filter) return nullptr;
    const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    size_t k = 0;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i, ++k) {
            // A single tile has the value 0 (k / (n - 1) would be 0 / 0).
            const float value = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
            filter->addTile({static_cast<float>(i) / columns, static_cast<float>(j) / rows, 1.0f / columns,
                             1.0f / rows, value});
        }
    }
    filter->sortTiles();
    filter->configureArea(texture.release(), texW, texH, areaW, areaH);
    return filter;
}

}  // namespace

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::blendParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    return textureBlendParser(args, fltr, TextureBlendKind::Stretch, "blendParser");
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::krblendParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    return textureBlendParser(args, fltr, TextureBlendKind::KeepRatio, "krblendParser");
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::blendTileParser(const char* args,
                                                                       ZAVMutipleEffectFilter* fltr) {
    return textureBlendParser(args, fltr, TextureBlendKind::Tile, "blendTileParser");
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::pixblendParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    char mode[1024] = {0};
    float r = 0, g = 0, b = 0, a = 0, intensity = 0;
    if (zavScanArgs(args, "%1023s%f%f%f%f%f", mode, &r, &g, &b, &a, &intensity) != 6) {
        ZAV_LOG_ERROR("pixblendParser - Invalid parameters: %s", ZAV_ECHO(args));
        return nullptr;
    }
    std::unique_ptr<ZAVPixblendFilter> filter(new ZAVPixblendFilter);
    if (!filter->initWithModeName(mode)) return nullptr;
    return appendColorBlend(std::move(filter), r, g, b, a, intensity, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::vignetteBlendParser(const char* args,
                                                                           ZAVMutipleEffectFilter* fltr) {
    char mode[1024] = {0};
    float r = 0, g = 0, b = 0, a = 0, intensity = 0, start = 0, range = 0, cx = 0, cy = 0;
    int kind = 0;
    const int read =
        zavScanArgs(args, "%1023s%f%f%f%f%f%f%f%f%f%d", mode, &r, &g, &b, &a, &intensity, &start, &range, &cx, &cy, &kind);
    if (read < 10) {
        ZAV_LOG_ERROR("vignetteBlendParser - Invalid parameters: %s", ZAV_ECHO(args));
        return nullptr;
    }
    if (read < 11) kind = 0;
    std::unique_ptr<ZAVBlendVignetteFilter> filter;
    switch (kind) {
        case 0: filter.reset(new ZAVBlendVignetteNoAlphaFilter); break;
        case 1: filter.reset(new ZAVBlendVignetteFilter); break;
        case 2: filter.reset(new ZAVBlendVignette2NoAlphaFilter); break;
        case 3: filter.reset(new ZAVBlendVignette2Filter); break;
        default: ZAV_LOG_ERROR_TIGHT("vignetteBlendParser - Invalid vignette kind %d", kind); return nullptr;
    }
    if (!zavInitBlendByModeName(mode, filter.get())) return nullptr;
    filter->setVignette(start, range);
    filter->setVignetteCenter(cx, cy);
    return appendColorBlend(std::move(filter), r, g, b, a, intensity, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::selfblendParser(const char* args,
                                                                       ZAVMutipleEffectFilter* fltr) {
    char mode[32] = {0};
    float intensity = 0;
    if (zavScanArgs(args, "%31s%f", mode, &intensity) != 2) {
        ZAV_LOG_ERROR("selfblendParser - Invalid Param: %s", ZAV_ECHO(args));
        return nullptr;
    }
    std::unique_ptr<ZAVBlendWithSelfFilter> filter(new ZAVBlendWithSelfFilter);
    if (!filter->initWithModeName(mode)) return nullptr;
    filter->setIntensity(intensity / 100.0f);
    return zavAppendFilter(filter.release(), fltr);
}

namespace {

// One row a sub-keyword: the word, the format of its values, how many it needs,
// the message for too few, and what it builds.
const ZAVSubKeyword kStyleKeywords[] = {
    {"crosshatch", "%f%*c%f", 2, kZAVInvalidParameters,
     zavSetEachValue<ZAVCrosshatchFilter, &ZAVCrosshatchFilter::setCrossHatchSpacing,
                     &ZAVCrosshatchFilter::setLineWidth>,
     "SPACING, LINE-WIDTH"},
    {"edge", "%f%*c%f", 2, kZAVInvalidParameters,
     zavSetEachValue<ZAVEdgeSobelFilter, &ZAVEdgeSobelFilter::setIntensity, &ZAVEdgeSobelFilter::setStride>,
     "INTENSITY, STRIDE"},
    {"emboss", "%f%*c%f%*c%f", 3, kZAVInvalidParameters,
     zavSetEachValue<ZAVEmbossFilter, &ZAVEmbossFilter::setIntensity, &ZAVEmbossFilter::setStride,
                     &ZAVEmbossFilter::setNormAngle>,
     "INTENSITY, STRIDE, ANGLE"},
    {"halftone", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVHalftoneFilter, &ZAVHalftoneFilter::setDotSize>,
     "DOT-SIZE"},
    {"haze", "%f%*c%f%*c%f%*c%f%*c%f", 5, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVHazeFilter* f = createHazeFilter();
         if (!f) return nullptr;
         f->setHazeDistance(v.f[0]);
         f->setHazeSlope(v.f[1]);
         f->setHazeColor(v.f[2], v.f[3], v.f[4]);
         return f;
     },
     "DISTANCE, SLOPE, R, G, B"},
    {"polkadot", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVPolkaDotFilter, &ZAVPolkaDotFilter::setDotScaling>,
     "DOT-SCALING"},
    {"sketch", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVSketchFilter, &ZAVSketchFilter::setIntensity>,
     "INTENSITY"},
    {"max", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues&, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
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
         ZAV_LOG_ERROR_TIGHT("中值濾波暂无");
         return nullptr;
     },
     nullptr},
    {"cm", nullptr, 0, nullptr, colorMappingStep, "TEXTURE AREA-WIDTH AREA-HEIGHT COLUMNS ROWS"},
    {"colorMapping", nullptr, 0, nullptr, colorMappingStep, kZAVOtherSpelling},
};

}  // namespace

std::vector<ZAVRuleWordHelp> ZAVDataParsingEngine::styleWords() { return zavSubKeywordHelp(kStyleKeywords); }

// The sub-keywords beautify and blur read themselves, with what their values are.
std::vector<ZAVRuleWordHelp> ZAVDataParsingEngine::beautifyWords() {
    return {{{"bilateral"}, "BLUR-SCALE, COLOUR-TOLERANCE[, REPEAT]"}, {{"face"}, "INTENSITY[, WIDTH, HEIGHT]"}};
}
std::vector<ZAVRuleWordHelp> ZAVDataParsingEngine::blurWords() {
    return {{{"lerp"}, "INTENSITY | LEVEL, SAMPLE-SCALING"}};
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::styleParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub);
    return zavRunSubKeyword(kStyleKeywords, sub, values, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::beautifyParser(const char* args,
                                                                      ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub);
    if (sub == "bilateral") {
        float scale = 0, tolerance = 0;
        int repeat = 1;
        if (zavScanArgs(values, "%f%*c%f%*c%d", &scale, &tolerance, &repeat) < 2) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        std::unique_ptr<ZAVBilateralWrapperFilter> f(new ZAVBilateralWrapperFilter);
        if (!f->init()) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(args));
            return nullptr;
        }
        f->setBlurScale(scale);
        f->bilateralFilter()->setDistanceNormalizationFactor(tolerance);
        f->setRepeatCount(repeat);
        return zavAppendFilter(f.release(), fltr);
    }
    if (sub == "face") {
        float intensity = 0, width = -1.0f, height = -1.0f;
        if (zavScanArgs(values, "%f%*c%f%*c%f", &intensity, &width, &height) < 1) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        ZAVBeautifyFilter* f = createBeautifyFilter();
        if (!f) return nullptr;
        f->setIntensity(intensity);
        if (width > 0 && height > 0) f->setImageStep(width, height, 1.5f);
        return zavAppendFilter(f, fltr);
    }
    ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
    return nullptr;
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::blurParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub);
    if (sub == "lerp") {
        float a = 0, b = 0;
        const int read = zavScanArgs(values, "%f%*c%f", &a, &b);
        if (read < 1) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        ZAVLerpblurFilter* f = createLerpblurFilter();
        if (!f) return nullptr;
        if (read >= 2) {
            // a x 12 truncated; kept within int range (the filter keeps at most 12 levels).
            const float levels = a * 12.0f;
            const int count = !(levels > -1.0f) ? -1 : levels > 12.0f ? 12 : static_cast<int>(levels);
            f->setLevelCount(count);
            f->setSampleScaling(b);
        } else {
            f->setIntensity(a);
        }
        return zavAppendFilter(f, fltr);
    }
    ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
    return nullptr;
}

namespace {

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
    ZAVSoulStuffFilter* f = createSoulStuffFilter();
    if (!f) return nullptr;
    f->setLoop(true);
    f->setPosition(v.f[0], v.f[1]);
    return f;
}

// One row a sub-keyword (matched in lower case): the word, the format of its values,
// how many it needs, the message for too few, and what it builds.
const ZAVSubKeyword kDynamicKeywords[] = {
    {"wave", "%f%*c%f%*c%f%*c%f", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // Four values (motion, angle, strength, speed), three (no speed) or one speed above 0.
         if (!(v.read == 4 || v.read == 3 || (v.read == 1 && v.f[0] > 0))) {
             ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(v.text));
             return nullptr;
         }
         ZAVDynamicWaveFilter* f = createDynamicWaveFilter();
         if (!f) return nullptr;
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
             f->setAutoMotionSpeed(v.f[0]);
         }
         return f;
     },
     "SPEED | MOTION, ANGLE, STRENGTH[, SPEED]"},
    {"mf", "%d%*c%d", 2, kZAVInvalidParameters, motionFlowStep, "TOTAL-FRAMES, FRAME-DELAY"},
    {"motionflow", "%d%*c%d", 2, kZAVInvalidParameters, motionFlowStep, kZAVOtherSpelling},
    {"mf2", "%d%*c%d", 2, kZAVInvalidParameters, motionFlow2Step, "TOTAL-FRAMES, FRAME-DELAY"},
    {"motionflow2", "%d%*c%d", 2, kZAVInvalidParameters, motionFlow2Step, kZAVOtherSpelling},
    {"ss", "%f%*c%f", 2, nullptr, soulStuffStep, "CENTRE-X, CENTRE-Y (pixels)"},
    {"soulstuff", "%f%*c%f", 2, nullptr, soulStuffStep, kZAVOtherSpelling},
};

}  // namespace

std::vector<ZAVRuleWordHelp> ZAVDataParsingEngine::dynamicWords() { return zavSubKeywordHelp(kDynamicKeywords); }

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::dynamicParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub, true);
    return zavRunSubKeyword(kDynamicKeywords, sub, values, fltr);
}

namespace {

// Bloom and clarity: exactly one value a setter, in order, after any spaces and tabs.
// A filter that cannot be made is tried once more before the step is dropped.
template <class Filter, auto... Setters>
ZAVImageFilterInterfaceAbstract* valuesStep(const char* args, const char* format, const char* parserName,
                                            ZAVMutipleEffectFilter* fltr) {
    ZAVSubKeywordValues v;
    if (!args) return nullptr;
    v.read = zavScanArgs(skipBlanks(args), format, &v.f[0], &v.f[1], &v.f[2], &v.f[3], &v.f[4], &v.f[5], &v.f[6],
                         &v.f[7], &v.f[8]);
    if (v.read != static_cast<int>(sizeof...(Setters))) return nullptr;
    ZAVImageFilterInterfaceAbstract* f = zavSetEachValue<Filter, Setters...>(v, fltr);
    if (!f) f = zavSetEachValue<Filter, Setters...>(v, fltr);
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::%s Create filter Failed!", parserName);
        return nullptr;
    }
    return zavAppendFilter(f, fltr);
}

}  // namespace

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::bloomParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    return valuesStep<ZAVBloomFilter, &ZAVBloomFilter::setBlurSize, &ZAVBloomFilter::setThreshold,
                      &ZAVBloomFilter::setIntensity, &ZAVBloomFilter::setQuality, &ZAVBloomFilter::setDirection>(
        args, "%f%*c%f%*c%f%*c%f%*c%f", "bloomParser", fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::clarityParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    return valuesStep<ZAVClarityFilter, &ZAVClarityFilter::setIntensity, &ZAVClarityFilter::setQuality,
                      &ZAVClarityFilter::setDirection>(args, "%f%*c%f%*c%f", "clarityParser", fltr);
}

}  // namespace ZAV
