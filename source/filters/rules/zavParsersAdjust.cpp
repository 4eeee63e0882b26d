// The keyword parsers for adjustments, curves and colour: curve, lomo, cvlomo,
// adjust, colorscale, vignette, colormul and selcolor.

#include "zavParsersAdjust.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "zavBlurFilters.h"
#include "zavColorFilters.h"
#include "zavCurveFilters.h"
#include "zavDataParsingEngine.h"
#include "zavEngineSettings.h"
#include "zavLog.h"
#include "zavLomoFilters.h"
#include "zavMutipleEffectFilter.h"
#include "zavParserArgs.h"
#include "zavToneFilters.h"

namespace ZAV {

namespace {

bool endsCurveSpan(char c) {
    const char l = zavLowerAscii(c);
    return c == '@' || l == 'r' || l == 'g' || l == 'b';
}

// The five lomo values and the optional linear flag. Reading starts at the first
// digit, so a leading sign or point before the first value is lost with the blanks.
struct LomoArgs {
    float v[5] = {};
    int linear = 0;
    const char* start = nullptr;  // the first digit
    bool ok = false;
};

LomoArgs readLomoArgs(const char* args) {
    LomoArgs a;
    const char* p = args;
    while (*p && !(*p >= '0' && *p <= '9')) ++p;
    a.start = p;
    const int n =
        zavScanArgs(p, "%f%*c%f%*c%f%*c%f%*c%f%*c%d", &a.v[0], &a.v[1], &a.v[2], &a.v[3], &a.v[4], &a.linear);
    if (n < 6) a.linear = 0;
    a.ok = n >= 5;
    return a;
}

template <class Lomo>
void configureLomo(Lomo* f, const LomoArgs& a) {
    f->setVignette(a.v[0], a.v[1]);
    f->setColorScale(a.v[2], a.v[3]);
    f->setSaturation(a.v[4]);
}

}  // namespace

// Curve points and groups

void parseCurvePoints(std::vector<ZAVCurvePoint>& points, const char* text, size_t length) {
    if (!text) return;
    size_t pos = 0;
    while (pos < length && text[pos] != '\0') {
        const void* open = std::memchr(text + pos, '(', length - pos);
        if (!open) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(open) - text);
        int x = 0, y = 0;
        if (zavScanArgs(text + at + 1, "%d%*c%d", &x, &y) == 2)
            points.push_back({static_cast<float>(x) / 255.0f, static_cast<float>(y) / 255.0f});
        const void* close = std::memchr(text + at + 1, ')', length - (at + 1));
        if (!close) break;
        pos = static_cast<size_t>(static_cast<const char*>(close) - text) + 1;
    }
}

std::vector<ZAVCurveGroup> zavReadCurveGroups(const char* text) {
    std::vector<ZAVCurveGroup> groups;
    if (!text) return groups;
    const char* p = text;
    while (*p && *p != '@') {
        const char l = zavLowerAscii(*p);
        ZAVCurveGroupChannel channel;
        const char* begin;
        if (l == 'r' && zavLowerAscii(p[1]) == 'g' && zavLowerAscii(p[2]) == 'b') {
            channel = ZAVCurveGroupChannel::kRGB;
            begin = p + 3;
        } else if (l == 'r' || l == 'g' || l == 'b') {
            channel = l == 'r' ? ZAVCurveGroupChannel::kR : l == 'g' ? ZAVCurveGroupChannel::kG : ZAVCurveGroupChannel::kB;
            begin = p + 1;
        } else {
            ++p;
            continue;
        }
        const char* end = begin;
        while (*end && !endsCurveSpan(*end)) ++end;
        ZAVCurveGroup group{channel, {}};
        parseCurvePoints(group.points, begin, static_cast<size_t>(end - begin));
        groups.push_back(std::move(group));
        p = end;
    }
    return groups;
}

// curve

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::curveParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    args = zavOrEmpty(args);
    std::unique_ptr<ZAVMoreCurveTexFilter> filter(ZAVMoreCurveTexFilter::create());
    if (!filter) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::curveParser Create Curve filter Failed!");
        return nullptr;
    }
    // Whether any group read a point: a later empty group does not undo earlier curves.
    bool anyPoint = false;
    for (const ZAVCurveGroup& g : zavReadCurveGroups(args)) {
        if (!g.points.empty()) anyPoint = true;
        const int n = static_cast<int>(g.points.size());
        if (n >= 2) {
            switch (g.channel) {
                case ZAVCurveGroupChannel::kRGB: filter->pushPoints(g.points.data(), n); break;
                case ZAVCurveGroupChannel::kR: filter->pushPointsR(g.points.data(), n); break;
                case ZAVCurveGroupChannel::kG: filter->pushPointsG(g.points.data(), n); break;
                case ZAVCurveGroupChannel::kB: filter->pushPointsB(g.points.data(), n); break;
            }
            continue;
        }
        switch (g.channel) {
            case ZAVCurveGroupChannel::kRGB: ZAV_LOG_ERROR("Not enough RGB curve points: %s", ZAV_ECHO(args)); break;
            case ZAVCurveGroupChannel::kR: ZAV_LOG_ERROR("Not enough R curve points: %s", ZAV_ECHO(args)); break;
            case ZAVCurveGroupChannel::kG: ZAV_LOG_ERROR("Not enough G curve points: %s", ZAV_ECHO(args)); break;
            case ZAVCurveGroupChannel::kB: ZAV_LOG_ERROR("Not enough B curve points: %s", ZAV_ECHO(args)); break;
        }
    }
    if (!anyPoint) {
        ZAV_LOG_ERROR("curveParser - Empty Curve!!");
        return nullptr;
    }
    filter->flush();
    return zavAppendFilter(filter.release(), fltr);
}

// lomo

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::lomoParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    const LomoArgs a = readLomoArgs(zavOrEmpty(args));
    if (!a.ok) return nullptr;
    if (a.linear != 0) {
        ZAVLomoLinearFilter* f = ZAVLomoLinearFilter::create();
        if (!f) return nullptr;
        configureLomo(f, a);
        return zavAppendFilter(f, fltr);
    }
    ZAVLomoFilter* f = ZAVLomoFilter::create();
    if (!f) return nullptr;
    configureLomo(f, a);
    return zavAppendFilter(f, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::lomoWithCurveParser(const char* args,
                                                                           ZAVMutipleEffectFilter* fltr) {
    const LomoArgs a = readLomoArgs(zavOrEmpty(args));
    if (!a.ok) return nullptr;
    ZAVLomoWithCurveFilter* f = nullptr;
    if (!zavUseShaderAdjustVariants) {
        f = a.linear != 0 ? ZAVLomoWithCurveLinearFilter::create() : ZAVLomoWithCurveFilter::create();
    }
    if (!f) {
        f = a.linear != 0 ? static_cast<ZAVLomoWithCurveFilter*>(ZAVLomoWithCurveTexLinearFilter::create())
                          : ZAVLomoWithCurveTexFilter::create();
    }
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::lomoWithCurveParser Create filter Failed!");
        return nullptr;
    }
    configureLomo(f, a);

    std::vector<ZAVCurvePoint> lists[4];  // RGB, R, G, B
    for (ZAVCurveGroup& g : zavReadCurveGroups(a.start)) {
        auto& list = lists[static_cast<int>(g.channel)];
        list.insert(list.end(), g.points.begin(), g.points.end());
    }
    if (lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty())
        ZAV_LOG_ERROR("lomoParser - Warning: Empty Curve!!");
    auto count = [](const std::vector<ZAVCurvePoint>& l) { return static_cast<int>(l.size()); };
    f->pushPoints(lists[0].data(), count(lists[0]));
    f->pushPointsRGB(lists[1].data(), count(lists[1]), lists[2].data(), count(lists[2]), lists[3].data(),
                     count(lists[3]));
    f->flush();
    return zavAppendFilter(f, fltr);
}

// adjust

namespace {

// The brightness, white-balance and shadow-highlight steps take the fast variant
// unless the shader variants are asked for (or the fast one cannot be made). The fast
// one takes all values in one setter, the shader one a value a setter.
template <class Fast, auto FastSetter, class Shader, auto... ShaderSetters, size_t... I>
ZAVImageFilterInterfaceAbstract* fastOrShader(const ZAVSubKeywordValues& v, const char* name,
                                              std::index_sequence<I...>) {
    if (!zavUseShaderAdjustVariants) {
        if (Fast* fast = Fast::create()) {
            (fast->*FastSetter)(v.f[I]...);
            return fast;
        }
    }
    if (ZAVImageFilterInterfaceAbstract* shader = zavSetEachValue<Shader, ShaderSetters...>(v, nullptr)) return shader;
    ZAV_LOG_ERROR("ZAVDataParsingEngine::adjustParser Create %s filter Failed", name);
    return nullptr;
}

template <class Fast, auto FastSetter, class Shader, auto... ShaderSetters>
ZAVImageFilterInterfaceAbstract* fastOrShader(const ZAVSubKeywordValues& v, const char* name) {
    return fastOrShader<Fast, FastSetter, Shader, ShaderSetters...>(
        v, name, std::make_index_sequence<sizeof...(ShaderSetters)>());
}

ZAVImageFilterInterfaceAbstract* brightness(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    return fastOrShader<ZAVBrightnessFastFilter, &ZAVBrightnessFastFilter::setIntensity, ZAVBrightnessFilter,
                        &ZAVBrightnessFilter::setIntensity>(v, "Brightness");
}

ZAVImageFilterInterfaceAbstract* whiteBalance(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    return fastOrShader<ZAVWhiteBalanceFastFilter, &ZAVWhiteBalanceFastFilter::setTemperatureAndTint,
                        ZAVWhiteBalanceFilter, &ZAVWhiteBalanceFilter::setTemperature,
                        &ZAVWhiteBalanceFilter::setTint>(v, "WhiteBalance");
}

ZAVImageFilterInterfaceAbstract* shadowHighlight(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) {
    return fastOrShader<ZAVShadowHighlightFastFilter, &ZAVShadowHighlightFastFilter::setShadowsAndHighlights,
                        ZAVShadowHighlightFilter, &ZAVShadowHighlightFilter::setShadows,
                        &ZAVShadowHighlightFilter::setHighlights>(v, "ShadowHighlight");
}

// A lookup texture named by the step ("%255s"), loaded through the effect filter,
// handed to the filter Filter makes with setter; the texture is deleted when no
// filter takes it.
template <class Filter>
ZAVImageFilterInterfaceAbstract* lookupStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr,
                                            void (Filter::*setter)(GLuint)) {
    char name[256] = {};
    if (zavScanArgs(v.text, "%255s", name) != 1) return ZAV_LOG_ERROR("Invalid Parameters: %s", ZAV_ECHO(v.text)), nullptr;
    GLTexture texture(fltr ? fltr->loadResources(name, nullptr, nullptr) : 0);
    if (!texture) {
        ZAV_LOG_ERROR("Load resource %s failed!", name);
        return nullptr;
    }
    Filter* f = Filter::create();
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::adjustParser Create Lookup filter Failed");
        return nullptr;  // the texture goes with its handle: nobody else owns it
    }
    (f->*setter)(texture.release());
    return f;
}

// One row a sub-keyword: the word, the format of its values, how many it needs,
// the message for too few, and what it builds.
const ZAVSubKeyword kAdjustKeywords[] = {
    {"brightness", "%f", 1, nullptr, brightness, "AMOUNT (-1 to 1)"},
    {"contrast", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVContrastFilter, &ZAVContrastFilter::setIntensity>,
     "FACTOR (1 keeps)"},
    {"saturation", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSaturationFilter, &ZAVSaturationFilter::setIntensity>,
     "FACTOR (1 keeps, 0 grey)"},
    {"sharpen", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSharpenBlurSimpleBetterFilter, &ZAVSharpenBlurSimpleBetterFilter::setSharpen>,
     "AMOUNT"},
    {"blur", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSharpenBlurSimpleBetterFilter, &ZAVSharpenBlurSimpleBetterFilter::setBlur>,
     "AMOUNT"},
    {"whitebalance", "%f%*c%f", 2, kZAVInvalidParameters, whiteBalance, "TEMPERATURE, TINT"},
    {"monochrome", "%f%*c%f%*c%f%*c%f%*c%f%*c%f", 6, "adjust hsv - Invalid Parameters: %s",
     zavSetEachValue<ZAVMonochromeFilter, &ZAVMonochromeFilter::setRed, &ZAVMonochromeFilter::setGreen,
                     &ZAVMonochromeFilter::setBlue, &ZAVMonochromeFilter::setCyan, &ZAVMonochromeFilter::setMagenta,
                     &ZAVMonochromeFilter::setYellow>,
     "RED, GREEN, BLUE, CYAN, MAGENTA, YELLOW"},
    {"shl", "%f%*c%f", 2, kZAVInvalidParameters, shadowHighlight, "SHADOWS, HIGHLIGHTS"},
    {"shadowhighlight", "%f%*c%f", 2, kZAVInvalidParameters, shadowHighlight, kZAVOtherSpelling},
    {"hsv", "%f%*c%f%*c%f%*c%f%*c%f%*c%f", 6, "adjust hsv - Invalid Parameters: %s",
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVSaturationHSVFilter* f = zavConstructAndInit<ZAVSaturationHSVFilter>();
         if (f) f->setAdjustColors(v.f[0], v.f[1], v.f[2], v.f[3], v.f[4], v.f[5]);
         return f;
     },
     "RED, GREEN, BLUE, MAGENTA, YELLOW, CYAN"},
    {"hsl", "%f%*c%f%*c%f", 3, "adjust hsl - Invalid Parameters: %s",
     zavSetEachValue<ZAVSaturationHSLFilter, &ZAVSaturationHSLFilter::setHue, &ZAVSaturationHSLFilter::setSaturation,
                     &ZAVSaturationHSLFilter::setLuminance>,
     "HUE, SATURATION, LUMINANCE"},
    {"level", "%f%*c%f%*c%f", 3, "adjust color level - Invalid Parameters: %s",
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVColorLevelFilter* f = ZAVColorLevelFilter::create();
         if (!f) return nullptr;
         f->setLevel(v.f[0], v.f[1]);
         f->setGamma(v.f[2]);
         return f;
     },
     "DARK, LIGHT, GAMMA"},
    {"exposure", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVExposureFilter, &ZAVExposureFilter::setIntensity>,
     "EV"},
    {"hue", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVHueAdjustFilter, &ZAVHueAdjustFilter::setHue>,
     "RADIANS (3.14159 is half a turn)"},
    {"colorbalance", "%f%*c%f%*c%f", 3, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVColorBalanceFilter* f = ZAVColorBalanceFilter::create();
         if (!f) {
             ZAV_LOG_ERROR("ZAVDataParsingEngine::adjustParser Create ColorBalance filter Failed");
             return nullptr;
         }
         f->setRedShift(v.f[0]);
         f->setGreenShift(v.f[1]);
         f->setBlueShift(v.f[2]);
         return f;
     },
     "RED, GREEN, BLUE"},
    {"lut", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
         return lookupStep(v, fltr, &ZAVLookupFilter::setLookupTexture);
     },
     "TEXTURE (512x512 lookup table)"},
    {"lut2", nullptr, 0, nullptr,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
         return lookupStep(v, fltr, &ZAVCurveTexFilter::setCurveTexture);
     },
     "TEXTURE (curve texture)"},
};

}  // namespace

std::vector<ZAVRuleWordHelp> ZAVDataParsingEngine::adjustWords() { return zavSubKeywordHelp(kAdjustKeywords); }

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::adjustParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    std::string word;
    const char* values = zavReadSubKeyword(zavOrEmpty(args), word);
    return zavRunSubKeyword(kAdjustKeywords, word, values, fltr);
}

// colorscale, vignette

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::colorScaleParser(const char* args,
                                                                        ZAVMutipleEffectFilter* fltr) {
    args = zavOrEmpty(args);
    float low = 0, range = 0, saturation = 0;
    if (zavScanArgs(args, "%f%*c%f%*c%f", &low, &range, &saturation) != 3) {
        ZAV_LOG_ERROR("colorScaleParser - Invalid Parameters: %s", ZAV_ECHO(args));
        return nullptr;
    }
    ZAVColorScaleFilter* f = zavConstructAndInit<ZAVColorScaleFilter>();
    if (!f) return nullptr;
    f->setColorScale(low, range);
    f->setSaturation(saturation);
    return zavAppendFilter(f, fltr);
}

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::vignetteParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    args = zavOrEmpty(args);
    float start = 0, range = 0, x = 0, y = 0;
    const int n = zavScanArgs(args, "%f%*c%f%*c%f%*c%f", &start, &range, &x, &y);
    if (n < 2) {
        ZAV_LOG_ERROR("vignetteParser - Invalid Param: %s", ZAV_ECHO(args));
        return nullptr;
    }
    ZAVVignetteFilter* f = zavConstructAndInit<ZAVVignetteFilter>();
    if (!f) return nullptr;
    f->setVignette(start, range);
    if (n == 4) f->setVignetteCenter(x, y);
    return zavAppendFilter(f, fltr);
}

// colormul

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::colorMulParser(const char* args, ZAVMutipleEffectFilter* fltr) {
    args = zavOrEmpty(args);
    char mode[32] = {};
    if (zavScanArgs(args, "%31s", mode) != 1) {
        ZAV_LOG_ERROR_TIGHT("colorMulParser - Invalid Param: %s", ZAV_ECHO(args));
        return nullptr;
    }
    float m[9] = {};
    int kind;
    if (std::strncmp(mode, "flt", 3) == 0) {
        kind = ZAVColorMulFilter::kFloat;
        if (zavScanArgs(args, "%*s%f", &m[0]) != 1) {
            ZAV_LOG_ERROR("colorMulParser - flt - Invalid Param:%s", ZAV_ECHO(args));
            return nullptr;
        }
    } else if (std::strncmp(mode, "vec", 3) == 0) {
        kind = ZAVColorMulFilter::kVec3;
        if (zavScanArgs(args, "%*s%f%*c%f%*c%f", &m[0], &m[1], &m[2]) != 3) {
            ZAV_LOG_ERROR("colorMulParser - vec - Invalid Param:%s", ZAV_ECHO(args));
            return nullptr;
        }
    } else if (std::strncmp(mode, "mat", 3) == 0) {
        kind = ZAVColorMulFilter::kMat3;
        if (zavScanArgs(args, "%*s%f%*c%f%*c%f%*c%f%*c%f%*c%f%*c%f%*c%f%*c%f", &m[0], &m[1], &m[2], &m[3], &m[4],
                        &m[5], &m[6], &m[7], &m[8]) != 9) {
            ZAV_LOG_ERROR("colorMulParser - mat - Invalid Param:%s", ZAV_ECHO(args));
            return nullptr;
        }
    } else {
        ZAV_LOG_ERROR("colorMulParser - Invalid Param:%s", ZAV_ECHO(args));
        return nullptr;
    }
    auto f = std::make_unique<ZAVColorMulFilter>();
    // A filter whose program did not build would draw nothing useful: drop the step.
    if (!f->initWithMode(kind)) return nullptr;
    if (kind == ZAVColorMulFilter::kFloat)
        f->setFLT(m[0]);
    else if (kind == ZAVColorMulFilter::kVec3)
        f->setVEC(m[0], m[1], m[2]);
    else
        f->setMAT(m);
    return zavAppendFilter(f.release(), fltr);
}

// selcolor

ZAVImageFilterInterfaceAbstract* ZAVDataParsingEngine::selectiveColorParser(const char* args,
                                                                            ZAVMutipleEffectFilter* fltr) {
    args = zavOrEmpty(args);
    ZAVSelectiveColorFilter* f = ZAVSelectiveColorFilter::create();
    if (!f) {
        ZAV_LOG_ERROR("selectiveColorParser - init processor failed!");
        return nullptr;
    }
    using Setter = void (ZAVSelectiveColorFilter::*)(float, float, float, float);
    static const struct {
        const char* name;
        Setter setter;
    } kRanges[] = {
        {"red", &ZAVSelectiveColorFilter::setRed},         {"green", &ZAVSelectiveColorFilter::setGreen},
        {"blue", &ZAVSelectiveColorFilter::setBlue},       {"cyan", &ZAVSelectiveColorFilter::setCyan},
        {"magenta", &ZAVSelectiveColorFilter::setMagenta}, {"yellow", &ZAVSelectiveColorFilter::setYellow},
        {"white", &ZAVSelectiveColorFilter::setWhite},     {"gray", &ZAVSelectiveColorFilter::setGray},
        {"black", &ZAVSelectiveColorFilter::setBlack},
    };
    const char* p = args;
    for (;;) {
        while (zavIsArgSpace(*p) || *p == ',') ++p;
        if (*p == '\0' || *p == '@') break;
        char name[32] = {};
        float v[4] = {};
        if (zavScanArgs(p, "%31[^( \t\n]%*[^-0-9.]%f%*c%f%*c%f%*c%f", name, &v[0], &v[1], &v[2], &v[3]) != 5) {
            ZAV_LOG_ERROR("selectiveColorParser - Invalid Param %s!", ZAV_ECHO(p));
            break;
        }
        const char* close = std::strchr(p, ')');
        p = close ? close + 1 : p + std::strlen(p);
        if (std::fabs(v[0]) > 1.0f || std::fabs(v[1]) > 1.0f || std::fabs(v[2]) > 1.0f || std::fabs(v[3]) > 1.0f)
            for (float& x : v) x /= 100.0f;
        bool known = false;
        for (const auto& r : kRanges) {
            if (std::strcmp(r.name, name) == 0) {
                (f->*r.setter)(v[0], v[1], v[2], v[3]);
                known = true;
                break;
            }
        }
        if (!known) ZAV_LOG_ERROR("Unknown funcName: %s!", name);
    }
    return zavAppendFilter(f, fltr);
}

}  // namespace ZAV
