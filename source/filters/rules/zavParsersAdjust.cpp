// The builders of the keywords for adjustments, curves and colour that need more
// than a line (curve, lomo, cvlomo, colormul and selcolor) and the sub-keyword table
// of adjust. Their rows are in the keyword table (zavDataParsingEngine.cpp).

#include "source/filters/rules/zavParsersAdjust.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "source/filters/zavBlurFilters.h"
#include "source/filters/zavColorFilters.h"
#include "source/filters/zavCurveFilters.h"
#include "source/filters/zavEngineSettings.h"
#include "source/common/zavLog.h"
#include "source/filters/zavLomoFilters.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParserArgs.h"
#include "source/filters/rules/zavRuleRows.h"
#include "source/filters/zavToneFilters.h"

namespace ZAV {

namespace {

// A span of curve points runs until the next channel letter (r, g or b in either case) or an "@"
// that starts another step. So in "RGB(0,0)(255,255)R(0,10)(255,240)" the RGB span stops at the
// "R".
bool endsCurveSpan(char c) {
    const char l = zavLowerAscii(c);
    return c == '@' || l == 'r' || l == 'g' || l == 'b';
}

// The five lomo values come first: lomo rows begin reading at the first digit.
template <class Lomo>
void configureLomo(Lomo* f, const ZAVRuleValues& v) {
    // The five values go in a fixed order: two for the vignette, two for the colour scale and one
    // for the saturation. The template lets each lomo class share this code because they all offer
    // the same three setters.
    f->setVignette(v.f[0], v.f[1]);
    f->setColorScale(v.f[2], v.f[3]);
    f->setSaturation(v.f[4]);
}

}  // namespace

// Curve points and groups

void parseCurvePoints(std::vector<ZAVCurvePoint>& points, const char* text, size_t length) {
    // A null text adds nothing. Otherwise the scan stops at the span's length or at an earlier
    // NUL, whichever comes first.
    if (!text) return;
    size_t pos = 0;
    while (pos < length && text[pos] != '\0') {
        // The search is bounded by the span's length, so it cannot reach the points of the next
        // channel's group.
        const void* open = std::memchr(text + pos, '(', length - pos);
        if (!open) break;
        const size_t at = static_cast<size_t>(static_cast<const char*>(open) - text);
        int x = 0, y = 0;
        // Each point is x, exactly one separator, then y, read as ints on a 0..255 scale and
        // divided by 255. For example, (128,64) becomes 0.502, 0.251. A pair that does not scan is
        // skipped, but the walk still moves on past its ")".
        if (zavScanArgs(text + at + 1, "%d%*c%d", &x, &y) == 2)
            points.push_back({static_cast<float>(x) / 255.0f, static_cast<float>(y) / 255.0f});
        // The ")" is searched after the "(". A point with no closing bracket ends the span,
        // although its values may already have been kept.
        const void* close = std::memchr(text + at + 1, ')', length - (at + 1));
        if (!close) break;
        // The next search starts just past the ")", so each "(" begins exactly one point.
        pos = static_cast<size_t>(static_cast<const char*>(close) - text) + 1;
    }
}

// Splits the text before any "@" into one group per channel letter, in order of appearance. A
// channel that appears twice gives two separate groups. Characters that start no channel are
// skipped one at a time.
std::vector<ZAVCurveGroup> zavReadCurveGroups(const char* text) {
    std::vector<ZAVCurveGroup> groups;
    if (!text) return groups;
    const char* p = text;
    while (*p && *p != '@') {
        const char l = zavLowerAscii(*p);
        ZAVCurveGroupChannel channel;
        const char* begin;
        // "rgb" is tested before the single letters, so "RGB" is not read as R followed by junk.
        // If p[1] is the NUL, the second test fails and p[2] is never read.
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
        // Resumes at the letter or "@" that ended the span. At "@" the loop stops.
        p = end;
    }
    return groups;
}

// curve

ZAVImageFilterInterfaceAbstract* zavBuildCurve(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    const char* args = v.text;
    // The unique_ptr frees the filter on every early return.
    std::unique_ptr<ZAVMoreCurveTexFilter> filter(ZAVMoreCurveTexFilter::create());
    if (!filter) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::curveParser Create Curve filter Failed!");
        return nullptr;
    }
    // Whether any group read a point: a later empty group does not undo earlier curves.
    bool anyPoint = false;
    // A group with fewer than two points is logged and left out. The remaining groups are still
    // pushed.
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
    // The step is dropped only when no group read any point at all.
    if (!anyPoint) {
        ZAV_LOG_ERROR("curveParser - Empty Curve!!");
        return nullptr;
    }
    // flush runs once, after the points of every channel have been pushed.
    filter->flush();
    return filter.release();
}

// lomo

const char* zavLomoValuesStart(const char* text) {
    while (*text && !(*text >= '0' && *text <= '9')) ++text;
    // Skips everything up to the first decimal digit, including a "-" or "." in front of it. For
    // example, "-0.5" is read from "0.5". A text with no digit gives its terminating NUL.
    return text;
}

ZAVImageFilterInterfaceAbstract* zavBuildLomo(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    // A nonzero first int value selects the linear variant.
    const bool linear = v.i[0] != 0;
    if (linear) {
        ZAVLomoLinearFilter* f = ZAVLomoLinearFilter::create();
        if (!f) return nullptr;
        configureLomo(f, v);
        return f;
    }
    ZAVLomoFilter* f = ZAVLomoFilter::create();
    if (!f) return nullptr;
    configureLomo(f, v);
    return f;
}

ZAVImageFilterInterfaceAbstract* zavBuildLomoWithCurve(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    const bool linear = v.i[0] != 0;
    ZAVLomoWithCurveFilter* f = nullptr;
    // When the shader variants are asked for, the plain classes are not tried. Their texture
    // counterparts are also the fallback when a plain class cannot be made.
    if (!zavUseShaderAdjustVariants) {
        f = linear ? ZAVLomoWithCurveLinearFilter::create() : ZAVLomoWithCurveFilter::create();
    }
    if (!f) {
        // Both arms of the conditional must have one type, so the linear texture filter is cast to
        // the shared base.
        f = linear ? static_cast<ZAVLomoWithCurveFilter*>(ZAVLomoWithCurveTexLinearFilter::create())
                   : ZAVLomoWithCurveTexFilter::create();
    }
    if (!f) {
        ZAV_LOG_ERROR("ZAVDataParsingEngine::lomoWithCurveParser Create filter Failed!");
        return nullptr;
    }
    // The lomo values are set before the curves are pushed and flushed.
    configureLomo(f, v);

    std::vector<ZAVCurvePoint> lists[4];  // RGB, R, G, B
    // Unlike curve, groups of the same channel are joined into one list in order of appearance,
    // and no minimum point count is checked here.
    for (ZAVCurveGroup& g : zavReadCurveGroups(v.text)) {
        auto& list = lists[static_cast<int>(g.channel)];
        list.insert(list.end(), g.points.begin(), g.points.end());
    }
    // With no points at all, this only logs a warning. The filter is still returned with empty
    // curves.
    if (lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty())
        ZAV_LOG_ERROR("lomoParser - Warning: Empty Curve!!");
    auto count = [](const std::vector<ZAVCurvePoint>& l) { return static_cast<int>(l.size()); };
    f->pushPoints(lists[0].data(), count(lists[0]));
    // The R, G and B lists go in one call. An empty list is passed as a count of 0.
    f->pushPointsRGB(lists[1].data(), count(lists[1]), lists[2].data(), count(lists[2]), lists[3].data(),
                     count(lists[3]));
    f->flush();
    return f;
}

// adjust

namespace {

// The brightness, white-balance and shadow-highlight steps take the fast variant
// unless the shader variants are asked for (or the fast one cannot be made). The fast
// one takes all values in one setter, the shader one a value a setter.
template <class Fast, auto FastSetter, class Shader, auto... ShaderSetters, size_t... I>
ZAVImageFilterInterfaceAbstract* fastOrShader(const ZAVSubKeywordValues& v, const char* name,
                                              std::index_sequence<I...>) {
    // The fast variant receives v.f[0] to v.f[N-1] in one setter call, where N is the number of
    // shader setters. For white balance that is setTemperatureAndTint(v.f[0], v.f[1]).
    if (!zavUseShaderAdjustVariants) {
        if (Fast* fast = Fast::create()) {
            (fast->*FastSetter)(v.f[I]...);
            return fast;
        }
    }
    // The shader variant is tried when the fast one is not wanted or could not be made. The name
    // only appears in the log when both fail.
    if (ZAVImageFilterInterfaceAbstract* shader = zavSetEachValue<Shader, ShaderSetters...>(v, nullptr)) return shader;
    ZAV_LOG_ERROR("ZAVDataParsingEngine::adjustParser Create %s filter Failed", name);
    return nullptr;
}

template <class Fast, auto FastSetter, class Shader, auto... ShaderSetters>
ZAVImageFilterInterfaceAbstract* fastOrShader(const ZAVSubKeywordValues& v, const char* name) {
    // The index sequence counts the shader setters, so the fast setter gets exactly that many
    // values.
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

// A lookup texture named by the step (its row reads the name), loaded through the
// effect filter, handed to the filter Filter makes with setter; the texture is deleted
// when no filter takes it.
template <class Filter>
ZAVImageFilterInterfaceAbstract* lookupStep(const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr,
                                            void (Filter::*setter)(GLuint)) {
    // The name is the word the row read with "%255s".
    const char* name = v.word[0];
    // Without an effect filter there is nothing to load through, so the handle stays 0 and the
    // step fails below.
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
    {"brightness", "%f", 1, nullptr, brightness, "AMOUNT (-1 to 1)", {{"AMOUNT"}}},
    {"contrast", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVContrastFilter, &ZAVContrastFilter::setIntensity>,
     "FACTOR (1 keeps)", {{"FACTOR"}}},
    {"saturation", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSaturationFilter, &ZAVSaturationFilter::setIntensity>,
     "FACTOR (1 keeps, 0 grey)", {{"FACTOR"}}},
    {"sharpen", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSharpenBlurSimpleBetterFilter, &ZAVSharpenBlurSimpleBetterFilter::setSharpen>,
     "AMOUNT", {{"AMOUNT"}}},
    {"blur", "%f", 1, kZAVInvalidParameters,
     zavSetEachValue<ZAVSharpenBlurSimpleBetterFilter, &ZAVSharpenBlurSimpleBetterFilter::setBlur>,
     "AMOUNT", {{"AMOUNT"}}},
    {"whitebalance", "%f%*c%f", 2, kZAVInvalidParameters, whiteBalance, "TEMPERATURE, TINT", {{"TEMPERATURE"}, {"TINT"}}},
    {"monochrome", "%f%*c%f%*c%f%*c%f%*c%f%*c%f", 6, "adjust hsv - Invalid Parameters: %s",
     zavSetEachValue<ZAVMonochromeFilter, &ZAVMonochromeFilter::setRed, &ZAVMonochromeFilter::setGreen,
                     &ZAVMonochromeFilter::setBlue, &ZAVMonochromeFilter::setCyan, &ZAVMonochromeFilter::setMagenta,
                     &ZAVMonochromeFilter::setYellow>,
     "RED, GREEN, BLUE, CYAN, MAGENTA, YELLOW",
     {{"RED"}, {"GREEN"}, {"BLUE"}, {"CYAN"}, {"MAGENTA"}, {"YELLOW"}}},
    {"shl", "%f%*c%f", 2, kZAVInvalidParameters, shadowHighlight, "SHADOWS, HIGHLIGHTS",
     {{"SHADOWS"}, {"HIGHLIGHTS"}}},
    {"shadowhighlight", "%f%*c%f", 2, kZAVInvalidParameters, shadowHighlight, kZAVOtherSpelling,
     {{"SHADOWS"}, {"HIGHLIGHTS"}}},
    {"hsv", "%f%*c%f%*c%f%*c%f%*c%f%*c%f", 6, "adjust hsv - Invalid Parameters: %s",
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         // The six values follow this row's order: red, green, blue, magenta, yellow, cyan. That
         // differs from monochrome, which takes cyan before magenta.
         ZAVSaturationHSVFilter* f = zavConstructAndInit<ZAVSaturationHSVFilter>();
         if (f) f->setAdjustColors(v.f[0], v.f[1], v.f[2], v.f[3], v.f[4], v.f[5]);
         return f;
     },
     "RED, GREEN, BLUE, MAGENTA, YELLOW, CYAN",
     {{"RED"}, {"GREEN"}, {"BLUE"}, {"MAGENTA"}, {"YELLOW"}, {"CYAN"}}},
    {"hsl", "%f%*c%f%*c%f", 3, "adjust hsl - Invalid Parameters: %s",
     zavSetEachValue<ZAVSaturationHSLFilter, &ZAVSaturationHSLFilter::setHue, &ZAVSaturationHSLFilter::setSaturation,
                     &ZAVSaturationHSLFilter::setLuminance>,
     "HUE, SATURATION, LUMINANCE", {{"HUE"}, {"SATURATION"}, {"LUMINANCE"}}},
    {"level", "%f%*c%f%*c%f", 3, "adjust color level - Invalid Parameters: %s",
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter*) -> ZAVImageFilterInterfaceAbstract* {
         ZAVColorLevelFilter* f = ZAVColorLevelFilter::create();
         if (!f) return nullptr;
         // The first two values are the dark and light levels, and the third is the gamma.
         f->setLevel(v.f[0], v.f[1]);
         f->setGamma(v.f[2]);
         return f;
     },
     "DARK, LIGHT, GAMMA", {{"DARK"}, {"LIGHT"}, {"GAMMA"}}},
    {"exposure", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVExposureFilter, &ZAVExposureFilter::setIntensity>,
     "EV", {{"EV"}}},
    {"hue", "%f", 1, kZAVInvalidParameters, zavSetEachValue<ZAVHueAdjustFilter, &ZAVHueAdjustFilter::setHue>,
     "RADIANS (3.14159 is half a turn)", {{"RADIANS"}}},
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
     "RED, GREEN, BLUE", {{"RED"}, {"GREEN"}, {"BLUE"}}},
    {"lut", "%255s", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
         // lut and lut2 differ only in the filter made and the setter that receives the texture.
         return lookupStep(v, fltr, &ZAVLookupFilter::setLookupTexture);
     },
     "TEXTURE (512x512 lookup table)", {{"TEXTURE"}}},
    {"lut2", "%255s", 1, kZAVInvalidParameters,
     [](const ZAVSubKeywordValues& v, ZAVMutipleEffectFilter* fltr) {
         return lookupStep(v, fltr, &ZAVCurveTexFilter::setCurveTexture);
     },
     "TEXTURE (curve texture)", {{"TEXTURE"}}},
};

}  // namespace

// The adjust table is exposed as a span of rows, so the sub-keyword reader can search it.
std::span<const ZAVRuleRow> zavAdjustWords() { return kAdjustKeywords; }

// colormul

ZAVImageFilterInterfaceAbstract* zavBuildColorMul(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    const char* args = v.text;
    // 32 chars hold the at most 31 that "%31s" stores, plus the NUL.
    char mode[32] = {};
    if (zavScanArgs(args, "%31s", mode) != 1) {
        ZAV_LOG_ERROR_TIGHT("colorMulParser - Invalid Param: %s", ZAV_ECHO(args));
        return nullptr;
    }
    float m[9] = {};
    int kind;
    // Only the first three characters are compared, so a mode such as "float" or "matrix" is
    // accepted too.
    if (std::strncmp(mode, "flt", 3) == 0) {
        kind = ZAVColorMulFilter::kFloat;
        // "%*s" skips the mode word without storing it, and the values follow with one separator
        // after each.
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
        // A mat mode needs all nine values. Eight or fewer drop the step.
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
    return f.release();
}

// selcolor

ZAVImageFilterInterfaceAbstract* zavBuildSelectiveColor(const ZAVRuleValues& v, ZAVMutipleEffectFilter*) {
    const char* args = v.text;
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
    // Reads groups such as "red(0.1, 0.2, 0.3, 0.4)". Blanks and commas between groups are
    // skipped, and the walk ends at the text's end or at an "@".
    const char* p = args;
    for (;;) {
        while (zavIsArgSpace(*p) || *p == ',') ++p;
        if (*p == '\0' || *p == '@') break;
        char name[32] = {};
        float v[4] = {};
        // The name runs up to "(" or a blank, at most 31 chars. Then everything that is not a
        // digit, "-" or "." is skipped before four floats, each followed by one separator. A
        // malformed group stops the walk, but the filter still keeps the ranges already set.
        if (zavScanArgs(p, "%31[^( \t\n]%*[^-0-9.]%f%*c%f%*c%f%*c%f", name, &v[0], &v[1], &v[2], &v[3]) != 5) {
            ZAV_LOG_ERROR("selectiveColorParser - Invalid Param %s!", ZAV_ECHO(p));
            break;
        }
        const char* close = std::strchr(p, ')');
        // The next group starts after the first ")". If there is none, the walk ends.
        p = close ? close + 1 : p + std::strlen(p);
        // If any value's magnitude exceeds 1, all four are taken as percentages. For example, (10,
        // -20, 0, 0) becomes 0.1, -0.2, 0, 0, while (0.5, 0, 0, 0) is kept as written.
        if (std::fabs(v[0]) > 1.0f || std::fabs(v[1]) > 1.0f || std::fabs(v[2]) > 1.0f || std::fabs(v[3]) > 1.0f)
            for (float& x : v) x /= 100.0f;
        bool known = false;
        for (const auto& r : kRanges) {
            // Names are matched exactly and are case-sensitive. A name that appears again calls
            // its setter again.
            if (std::strcmp(r.name, name) == 0) {
                (f->*r.setter)(v[0], v[1], v[2], v[3]);
                known = true;
                break;
            }
        }
        // An unknown name is only logged, and the groups after it are still read.
        if (!known) ZAV_LOG_ERROR("Unknown funcName: %s!", name);
    }
    return f;
}

}  // namespace ZAV
