// The keyword parsers for blends (blend, krblend, tileblend, pixblend, vigblend,
// selfblend) and effects (style, beautify, blur, dynamic, bloom, clarity).

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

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


// The filter is returned whether or not it was appended; with no effect filter, the caller
// receives a filter that nobody else owns.
ZAVImageFilterInterfaceAbstract* append(ZAVImageFilterInterfaceAbstract* filter, ZAVMutipleEffectFilter* fltr) {
    if (fltr && filter) fltr->appendFilter(filter);
    return filter;
}

template <class T>
T* constructAndInit() {
    // Each caller checks for a null result before using the filter.
    return ZAVImageFilterInterface::createFilter<T>();
}

// Only spaces and tabs are skipped, not newlines; the text must not be null, which is why its
// callers check args first.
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
    // False for a borrowed "[t,w,h]" texture, so the blend filter leaves that texture to its
    // owner.
    bool owned = false;
};

// For example, "[12,256,256]" borrows texture 12 at 256×256 if GL reports it to be a texture. A
// first value of 0 does not take this branch, so "[0,1,1]" is loaded as a resource name. A
// negative id, a non-positive size, or a resource word with no effect filter all fail.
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
    // The tile form also needs a canvas width and height after the intensity, each preceded by one
    // separator, such as "80,1024,768". The buffer sizes of 32 and 256 follow the width + 1 rule.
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
    // The mode is checked before any texture is loaded, so a bad mode leaves nothing to release;
    // the unique_ptr deletes the filter.
    if (!filter->initWithModeName(mode)) return nullptr;
    BlendTexture tex;
    if (!obtainBlendTexture(word, fltr, tex)) {
        ZAV_LOG_ERROR("blend - %s : loadResources failed: %s", mode, word);
        return nullptr;
    }
    // The owned flag travels with the texture, so only textures loaded through the effect filter
    // count as the filter's own.
    filter->setBlendTexture(tex.texture, true, tex.owned);
    filter->setTexSize(tex.width, tex.height);
    // Intensity is written in percent, so 80 becomes 0.8.
    filter->setIntensity(intensity / 100.0f);
    // The cast holds because kind Tile always creates a ZAVBlendTileFilter in the switch above.
    if (kind == TextureBlendKind::Tile) static_cast<ZAVBlendTileFilter*>(filter.get())->setTileCanvasSize(canvasW, canvasH);
    return append(filter.release(), fltr);
}

template <class T>
ZAVImageFilterInterfaceAbstract* appendIfInit(T* filter, ZAVMutipleEffectFilter* fltr) {
    return filter ? append(filter, fltr) : nullptr;
}

// The values are read as "name areaW areaH columns rows". The tile count is computed in size_t so
// the product cannot overflow int before it is compared with 4096. With zero columns or rows, no
// tiles are added and the divisions below never run.
ZAVImageFilterInterfaceAbstract* colorMappingStep(const char* values, ZAVMutipleEffectFilter* fltr) {
    char name[256] = {0};
    int areaW = 0, areaH = 0, columns = 0, rows = 0;
    if (zavScanArgs(values, "%255s%*c%d%*c%d%*c%d%*c%d", name, &areaW, &areaH, &columns, &rows) != 5 ||
        !ZAVColorMappingFilter::isValidArea(areaW, areaH) || columns < 0 || rows < 0 ||
        static_cast<size_t>(columns) * static_cast<size_t>(rows) > kMaxMappingTiles) {
        ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
        return nullptr;
    }
    GLint texW = 0, texH = 0;
    const GLuint texture = fltr ? fltr->loadResources(name, &texW, &texH) : 0;
    if (texture == 0) {
        ZAV_LOG_ERROR("Load texture %s failed!", name);
        return nullptr;
    }
    ZAVColorMappingFilter* filter = ZAVColorMappingFilter::createWithMode(0);
    if (!filter) {
        // The texture came from loadResources and no filter took it, so it is deleted here.
        glDeleteTextures(1, &texture);
        return nullptr;
    }
    const size_t n = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    size_t k = 0;
    for (int j = 0; j < rows; ++j) {
        for (int i = 0; i < columns; ++i, ++k) {
            // A single tile has the value 0 (k / (n - 1) would be 0 / 0).
            const float value = n > 1 ? static_cast<float>(k) / static_cast<float>(n - 1) : 0.0f;
            // Tiles are laid out row by row. For example, 2 columns and 2 rows give n = 4 tiles of
            // size 0.5×0.5 at (0,0), (0.5,0), (0,0.5), (0.5,0.5), with values 0, 1/3, 2/3 and 1.
            filter->addTile({static_cast<float>(i) / columns, static_cast<float>(j) / rows, 1.0f / columns,
                             1.0f / rows, value});
        }
    }
    filter->sortTiles();
    filter->configureArea(texture, texW, texH, areaW, areaH);
    return append(filter, fltr);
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

// This takes a mode, an r g b a colour and a percent intensity. For example, "multiply 255 128 0
// 255 50" has a = 255 above 1.00001, so the colour becomes (1, 128/255, 0, 1) and the intensity
// 0.5.
ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::pixblendParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    char mode[1024] = {0};
    float r = 0, g = 0, b = 0, a = 0, intensity = 0;
    if (zavScanArgs(args, "%1023s%f%f%f%f%f", mode, &r, &g, &b, &a, &intensity) != 6) {
        ZAV_LOG_ERROR("pixblendParser - Invalid parameters: %s", ZAV_ECHO(args));
        return nullptr;
    }
    std::unique_ptr<ZAVPixblendFilter> filter(new ZAVPixblendFilter);
    if (!filter->initWithModeName(mode)) return nullptr;
    zavNormalizeRuleColor(r, g, b, a);
    filter->setBlendColor(r, g, b, a);
    filter->setIntensity(intensity / 100.0f);
    return append(filter.release(), fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::vignetteBlendParser(const char* args,
                                                                           ZAVMutipleEffectFilter* fltr) {
    char mode[1024] = {0};
    float r = 0, g = 0, b = 0, a = 0, intensity = 0, start = 0, range = 0, cx = 0, cy = 0;
    int kind = 0;
    const int read =
        zavScanArgs(args, "%1023s%f%f%f%f%f%f%f%f%f%d", mode, &r, &g, &b, &a, &intensity, &start, &range, &cx, &cy, &kind);
    // Ten values are required: mode, colour, intensity, vignette start and range, and the centre.
    // An 11th value, when present, chooses among the four vignette classes, and 0 is the default.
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
        // An unknown kind is rejected before any filter is allocated.
        default: ZAV_LOG_ERROR_TIGHT("vignetteBlendParser - Invalid vignette kind %d", kind); return nullptr;
    }
    if (!zavInitBlendByModeName(mode, filter.get())) return nullptr;
    filter->setVignette(start, range);
    filter->setVignetteCenter(cx, cy);
    zavNormalizeRuleColor(r, g, b, a);
    filter->setBlendColor(r, g, b, a);
    filter->setIntensity(intensity / 100.0f);
    return append(filter.release(), fltr);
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
    return append(filter.release(), fltr);
}

// The sub-keyword is matched case-sensitively, so "Edge" or "colormapping" is rejected. Each
// branch requires its exact value count, and the message echoes the values after the sub-keyword.
ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::styleParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub);
    float v[5] = {0, 0, 0, 0, 0};
    auto invalid = [&]() -> ZAVImageFilterInterfaceAbstract* {
        ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
        return nullptr;
    };
    if (sub == "crosshatch") {
        if (zavScanArgs(values, "%f%*c%f", &v[0], &v[1]) != 2) return invalid();
        ZAVCrosshatchFilter* f = constructAndInit<ZAVCrosshatchFilter>();
        if (!f) return nullptr;
        f->setCrossHatchSpacing(v[0]);
        f->setLineWidth(v[1]);
        return append(f, fltr);
    }
    if (sub == "edge") {
        if (zavScanArgs(values, "%f%*c%f", &v[0], &v[1]) != 2) return invalid();
        ZAVEdgeSobelFilter* f = constructAndInit<ZAVEdgeSobelFilter>();
        if (!f) return nullptr;
        f->setIntensity(v[0]);
        f->setStride(v[1]);
        return append(f, fltr);
    }
    if (sub == "emboss") {
        if (zavScanArgs(values, "%f%*c%f%*c%f", &v[0], &v[1], &v[2]) != 3) return invalid();
        ZAVEmbossFilter* f = constructAndInit<ZAVEmbossFilter>();
        if (!f) return nullptr;
        f->setIntensity(v[0]);
        f->setStride(v[1]);
        f->setNormAngle(v[2]);
        return append(f, fltr);
    }
    if (sub == "halftone") {
        if (zavScanArgs(values, "%f", &v[0]) != 1) return invalid();
        ZAVHalftoneFilter* f = constructAndInit<ZAVHalftoneFilter>();
        if (!f) return nullptr;
        f->setDotSize(v[0]);
        return append(f, fltr);
    }
    if (sub == "haze") {
        if (zavScanArgs(values, "%f%*c%f%*c%f%*c%f%*c%f", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return invalid();
        ZAVHazeFilter* f = createHazeFilter();
        if (!f) return nullptr;
        f->setHazeDistance(v[0]);
        f->setHazeSlope(v[1]);
        f->setHazeColor(v[2], v[3], v[4]);
        return append(f, fltr);
    }
    if (sub == "polkadot") {
        if (zavScanArgs(values, "%f", &v[0]) != 1) return invalid();
        ZAVPolkaDotFilter* f = constructAndInit<ZAVPolkaDotFilter>();
        if (!f) return nullptr;
        f->setDotScaling(v[0]);
        return append(f, fltr);
    }
    if (sub == "sketch") {
        if (zavScanArgs(values, "%f", &v[0]) != 1) return invalid();
        ZAVSketchFilter* f = constructAndInit<ZAVSketchFilter>();
        if (!f) return nullptr;
        f->setIntensity(v[0]);
        return append(f, fltr);
    }
    if (sub == "max") return appendIfInit(constructAndInit<ZAVMaxValueFilter3x3>(), fltr);
    if (sub == "min") return appendIfInit(constructAndInit<ZAVMinValueFilter3x3>(), fltr);
    if (sub == "mid") {
        // "mid" is recognised but always rejected with its own message, and no filter is made.
        ZAV_LOG_ERROR_TIGHT("中值濾波暂无");
        return nullptr;
    }
    if (sub == "cm" || sub == "colorMapping") return colorMappingStep(values, fltr);
    return invalid();
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::beautifyParser(const char* args,
                                                                      ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    const char* values = zavReadSubKeyword(args, sub);
    if (sub == "bilateral") {
        float scale = 0, tolerance = 0;
        int repeat = 1;
        // The repeat count is optional and stays 1, but scale and tolerance are both required.
        if (zavScanArgs(values, "%f%*c%f%*c%d", &scale, &tolerance, &repeat) < 2) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        std::unique_ptr<ZAVBilateralWrapperFilter> f(new ZAVBilateralWrapperFilter);
        if (!f->init()) {
            // An init failure echoes the whole argument text rather than the values alone.
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(args));
            return nullptr;
        }
        f->setBlurScale(scale);
        f->bilateralFilter()->setDistanceNormalizationFactor(tolerance);
        f->setRepeatCount(repeat);
        return append(f.release(), fltr);
    }
    if (sub == "face") {
        // Width and height default to -1, so the image step is set only when both are given and
        // positive.
        float intensity = 0, width = -1.0f, height = -1.0f;
        if (zavScanArgs(values, "%f%*c%f%*c%f", &intensity, &width, &height) < 1) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        ZAVBeautifyFilter* f = createBeautifyFilter();
        if (!f) return nullptr;
        f->setIntensity(intensity);
        if (width > 0 && height > 0) f->setImageStep(width, height, 1.5f);
        return append(f, fltr);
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
        // With two values, the first sets the level count and the second the sampling scale; with
        // one, it is the intensity. For example, a = 0.99 gives 11.88 and a count of 11, a = 2
        // gives 12, and a = -3 or NaN gives -1, since !(NaN > -1) is true.
        if (read >= 2) {
            // a x 12 truncated; kept within int range (the filter keeps at most 12 levels).
            const float levels = a * 12.0f;
            const int count = !(levels > -1.0f) ? -1 : levels > 12.0f ? 12 : static_cast<int>(levels);
            f->setLevelCount(count);
            f->setSampleScaling(b);
        } else {
            f->setIntensity(a);
        }
        return append(f, fltr);
    }
    ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
    return nullptr;
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::dynamicParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string sub;
    // Sub-keywords are folded to lower case here, so "Wave" and "MF" are accepted.
    const char* values = zavReadSubKeyword(args, sub, true);
    if (sub == "wave") {
        float a = 0, b = 0, c = 0, d = 0;
        const int read = zavScanArgs(values, "%f%*c%f%*c%f%*c%f", &a, &b, &c, &d);
        // Four, three, or one positive value are accepted, and two values are rejected. Four
        // values set auto speed, angle, strength and motion; three set motion, angle and strength;
        // a single value is the auto-motion speed.
        if (!(read == 4 || read == 3 || (read == 1 && a > 0))) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        ZAVDynamicWaveFilter* f = createDynamicWaveFilter();
        if (!f) return nullptr;
        if (read == 4) {
            f->setAutoMotionSpeed(d);
            f->setAngle(b);
            f->setStrength(c);
            f->setMotion(a);
        } else if (read == 3) {
            f->setMotion(a);
            f->setAngle(b);
            f->setStrength(c);
        } else {
            f->setAutoMotionSpeed(a);
        }
        return append(f, fltr);
    }
    const bool flow = sub == "mf" || sub == "motionflow";
    const bool flow2 = sub == "mf2" || sub == "motionflow2";
    if (flow || flow2) {
        int frames = 0, delay = 0;
        // Both the frame count and the delay are required integers.
        if (zavScanArgs(values, "%d%*c%d", &frames, &delay) != 2) {
            ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
            return nullptr;
        }
        ZAVMotionFlowFilter* f = flow ? createMotionFlowFilter() : createMotionFlow2Filter();
        if (!f) return nullptr;
        f->setTotalFrames(frames);
        f->setFrameDelay(delay);
        return append(f, fltr);
    }
    if (sub == "ss" || sub == "soulstuff") {
        // The filter is created before its arguments are read. If the position cannot be read,
        // null is returned without a message and the unique_ptr deletes the filter.
        std::unique_ptr<ZAVSoulStuffFilter> f(createSoulStuffFilter());
        if (!f) return nullptr;
        f->setLoop(true);
        float x = 0, y = 0;
        if (zavScanArgs(values, "%f%*c%f", &x, &y) != 2) return nullptr;
        f->setPosition(x, y);
        return append(f.release(), fltr);
    }
    ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(values));
    return nullptr;
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::bloomParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    float v[5] = {0, 0, 0, 0, 0};
    // Null or malformed arguments give null without any message; leading spaces and tabs are
    // skipped before the five values are read.
    if (!args || zavScanArgs(skipBlanks(args), "%f%*c%f%*c%f%*c%f%*c%f", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5)
        return nullptr;
    ZAVBloomFilter* f = constructAndInit<ZAVBloomFilter>();
    // Creation is tried a second time, and a message is logged only if both attempts fail.
    if (!f) f = constructAndInit<ZAVBloomFilter>();
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::bloomParser Create filter Failed!");
        return nullptr;
    }
    f->setBlurSize(v[0]);
    f->setThreshold(v[1]);
    f->setIntensity(v[2]);
    f->setQuality(v[3]);
    f->setDirection(v[4]);
    return append(f, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::clarityParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    float v[3] = {0, 0, 0};
    // Three values are required, with the same silent null and retry handling as bloom.
    if (!args || zavScanArgs(skipBlanks(args), "%f%*c%f%*c%f", &v[0], &v[1], &v[2]) != 3) return nullptr;
    ZAVClarityFilter* f = constructAndInit<ZAVClarityFilter>();
    if (!f) f = constructAndInit<ZAVClarityFilter>();
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::clarityParser Create filter Failed!");
        return nullptr;
    }
    f->setIntensity(v[0]);
    f->setQuality(v[1]);
    f->setDirection(v[2]);
    return append(f, fltr);
}

}  // namespace ZAV
