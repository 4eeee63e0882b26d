// The keyword table of the effect-rule language, and its dispatch.

#include "source/filters/rules/zavDataParsingEngine.h"

#include <cstring>
#include <memory>

#include "source/filters/zavBlendFilters.h"
#include "source/filters/zavBlurFilters.h"
#include "source/common/zavLog.h"
#include "source/filters/zavLomoFilters.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "source/filters/rules/zavParsersAdjust.h"
#include "source/filters/rules/zavParsersBlend.h"
#include "source/filters/zavToneFilters.h"

namespace ZAV {

namespace {

using V = ZAVRuleValues;
using Built = ZAVImageFilterInterfaceAbstract*;

// A filter that cannot be made is tried once more before the step is dropped (bloom, clarity).
Built madeTwice(Built (*build)(const V&, ZAVMutipleEffectFilter*), const V& v, const char* parserName) {
    // Both attempts call build with the same values and no effect filter, so the filter is only
    // returned from here. The failure is logged under parserName only after the second attempt
    // also gives null.
    Built f = build(v, nullptr);
    if (!f) f = build(v, nullptr);
    if (!f) ZAV_LOG_ERROR("ZAVDataParsingEngine::%s Create filter Failed!", parserName);
    return f;
}

// lomo and cvlomo: five values read from the first digit on, and whether the vignette is linear.
constexpr const char* kLomoFormat = "%f%*c%f%*c%f%*c%f%*c%f%*c%d";
// A fresh vector is built for each of the two lomo rows. Only LINEAR carries its own default, 0.
// That fits the format, which reads six values while the row needs only five, so LINEAR may be
// left out.
std::vector<ZAVRuleValue> lomoValues() {
    return {{"START"}, {"RANGE"}, {"LOW"}, {"SPAN"}, {"SATURATION"}, {.name = "LINEAR", .defaultValue = 0}};
}

// One row a keyword, in the order in which keywords are tested: the word; the format of
// its values, how many it needs and the message for too few; what it builds; what its
// values are (for listings); each value, with its range and default; where reading
// begins; and the sub-keywords of a keyword that takes one. Each keyword is described
// in docs/looks.md.
const ZAVRuleRow kKeywords[] = {
    {"blend", "%31s%255s%f", 3, "blendParser - Invalid Param: %s", zavBuildBlend, "MODE TEXTURE INTENSITY%",
     {{"MODE"}, {"TEXTURE"}, {"INTENSITY%"}}},
    {"curve", nullptr, 0, nullptr, zavBuildCurve,
     "CHANNEL(x, y)(x, y)... with CHANNEL one of RGB, R, G, B; x and y 0-255"},
    {"adjust", nullptr, 0, nullptr, nullptr, nullptr, {}, nullptr, zavAdjustWords},
    {"cvlomo", kLomoFormat, 5, nullptr, zavBuildLomoWithCurve,
     "START, RANGE, LOW, SPAN, SATURATION[, LINEAR] CHANNEL(x, y)(x, y)...", lomoValues(), zavLomoValuesStart},
    {"lomo", kLomoFormat, 5, nullptr, zavBuildLomo, "START, RANGE, LOW, SPAN, SATURATION[, LINEAR]", lomoValues(),
     zavLomoValuesStart},
    {"colorscale", "%f%*c%f%*c%f", 3, "colorScaleParser - Invalid Parameters: %s",
     [](const V& v, ZAVMutipleEffectFilter*) -> Built {
         // Construction and init can fail, and null then drops the step. The first two values go
         // to setColorScale and the third to saturation: "colorscale 0.1, 0.8, 1.2" gives
         // setColorScale(0.1, 0.8) and setSaturation(1.2). Each %*c consumes the comma after a
         // number, and the next %f skips the space.
         ZAVColorScaleFilter* f = zavConstructAndInit<ZAVColorScaleFilter>();
         if (!f) return nullptr;
         f->setColorScale(v.f[0], v.f[1]);
         f->setSaturation(v.f[2]);
         return f;
     },
     "LOW, SPAN, SATURATION", {{"LOW"}, {"SPAN"}, {"SATURATION"}}},
    {"pixblend", "%1023s%f%f%f%f%f", 6, "pixblendParser - Invalid parameters: %s", zavBuildPixblend,
     "MODE R G B A INTENSITY%", {{"MODE"}, {"R"}, {"G"}, {"B"}, {"A"}, {"INTENSITY%"}}},
    {"krblend", "%31s%255s%f", 3, "krblendParser - Invalid Param: %s", zavBuildKeepRatioBlend,
     "MODE TEXTURE INTENSITY%", {{"MODE"}, {"TEXTURE"}, {"INTENSITY%"}}},
    {"vignette", "%f%*c%f%*c%f%*c%f", 2, "vignetteParser - Invalid Param: %s",
     [](const V& v, ZAVMutipleEffectFilter*) -> Built {
         // The format can read four numbers, but the row needs only two, so v.read tells how many
         // arrived. For example, "vignette 0.2, 0.8, 0.4" reads 3, so the centre is never set.
         ZAVVignetteFilter* f = zavConstructAndInit<ZAVVignetteFilter>();
         if (!f) return nullptr;
         f->setVignette(v.f[0], v.f[1]);
         // The centre only with both of its values: a third value alone is ignored.
         if (v.read == 4) f->setVignetteCenter(v.f[2], v.f[3]);
         return f;
     },
     "START, RANGE[, CENTRE-X, CENTRE-Y]",
     // A RANGE of 0 would divide by zero in the shader: the step is refused.
     {{"START"},
      {.name = "RANGE", .outside = ZAVOutOfRange::kRefused, .zeroOutside = true},
      {.name = "CENTRE-X", .defaultValue = 0.5},
      {.name = "CENTRE-Y", .defaultValue = 0.5}}},
    {"selfblend", "%31s%f", 2, "selfblendParser - Invalid Param: %s",
     [](const V& v, ZAVMutipleEffectFilter*) -> Built {
         // The unique_ptr frees the filter when the mode name is not accepted. INTENSITY is given
         // in percent, so 80 becomes 0.8.
         std::unique_ptr<ZAVBlendWithSelfFilter> filter(new ZAVBlendWithSelfFilter);
         if (!filter->initWithModeName(v.word[0])) return nullptr;
         filter->setIntensity(v.f[0] / 100.0f);
         return filter.release();
     },
     "MODE INTENSITY%", {{"MODE"}, {"INTENSITY%"}}},
    {"colormul", nullptr, 0, nullptr, zavBuildColorMul,
     "flt FACTOR | vec R G B | mat M11 M12 M13 M21 M22 M23 M31 M32 M33"},
    {"vigblend", "%1023s%f%f%f%f%f%f%f%f%f%d", 10, "vignetteBlendParser - Invalid parameters: %s",
     zavBuildVignetteBlend, "MODE R G B A INTENSITY% START RANGE CENTRE-X CENTRE-Y [KIND 0-3]",
     {{"MODE"},
      {"R"},
      {"G"},
      {"B"},
      {"A"},
      {"INTENSITY%"},
      {"START"},
      {"RANGE"},
      {"CENTRE-X"},
      {"CENTRE-Y"},
      {.name = "KIND",
       .low = 0,
       .high = 3,
       .outside = ZAVOutOfRange::kRefused,
       .defaultValue = 0,
       .refusedMessage = "vignetteBlendParser - Invalid vignette kind %d",
       .refusedTight = true}}},
    {"selcolor", nullptr, 0, nullptr, zavBuildSelectiveColor,
     "NAME(CYAN, MAGENTA, YELLOW, BLACK)... with NAME one of red, green, blue, cyan, magenta, yellow, white, gray, "
     "black"},
    {"tileblend", "%31s%255s%f%*c%d%*c%d", 5, "blendTileParser - Invalid Param: %s", zavBuildTileBlend,
     "MODE TEXTURE INTENSITY%,COLUMNS,ROWS", {{"MODE"}, {"TEXTURE"}, {"INTENSITY%"}, {"COLUMNS"}, {"ROWS"}}},
    {"style", nullptr, 0, nullptr, nullptr, nullptr, {}, nullptr, zavStyleWords},
    {"beautify", nullptr, 0, nullptr, nullptr, nullptr, {}, nullptr, zavBeautifyWords},
    {"bloom", "%f%*c%f%*c%f%*c%f%*c%f", 5, nullptr,
     [](const V& v, ZAVMutipleEffectFilter*) -> Built {
         // The setters are listed in the order of the row's five values, BLUR-SIZE through
         // DIRECTION. Reordering either the setters or the row's values changes which value each
         // setter receives.
         return madeTwice(zavSetEachValue<ZAVBloomFilter, &ZAVBloomFilter::setBlurSize, &ZAVBloomFilter::setThreshold,
                                          &ZAVBloomFilter::setIntensity, &ZAVBloomFilter::setQuality,
                                          &ZAVBloomFilter::setDirection>,
                          v, "bloomParser");
     },
     "BLUR-SIZE, THRESHOLD, INTENSITY, QUALITY, DIRECTION",
     {{"BLUR-SIZE"}, {"THRESHOLD"}, {"INTENSITY"}, {"QUALITY"}, {"DIRECTION"}}},
    {"clarity", "%f%*c%f%*c%f", 3, nullptr,
     [](const V& v, ZAVMutipleEffectFilter*) -> Built {
         // This works like bloom with three values. A build that fails twice drops the step after
         // the message logged under clarityParser.
         return madeTwice(zavSetEachValue<ZAVClarityFilter, &ZAVClarityFilter::setIntensity,
                                          &ZAVClarityFilter::setQuality, &ZAVClarityFilter::setDirection>,
                          v, "clarityParser");
     },
     "INTENSITY, QUALITY, DIRECTION", {{"INTENSITY"}, {"QUALITY"}, {"DIRECTION"}}},
    {"blur", nullptr, 0, nullptr, nullptr, nullptr, {}, nullptr, zavBlurWords},
    {"dynamic", nullptr, 0, nullptr, nullptr, nullptr, {}, nullptr, zavDynamicWords, true},
};

// The result of parserFor is dereferenced unchecked. Each caller below passes a word that has a
// row in kKeywords, so renaming a row's word means changing its caller as well. The argument text
// is passed as both of zavRunRuleRow's text arguments.
Built runKeyword(const char* keyword, const char* args, ZAVMutipleEffectFilter* fltr) {
    return zavRunRuleRow(*ZAVDataParsingEngine::parserFor(keyword), args, args, fltr);
}

// This calls the sub-keyword table's accessor and hands its rows on as a pointer and a count.
std::vector<ZAVRuleWordHelp> subKeywordHelp(std::span<const ZAVRuleRow> (*table)()) {
    const std::span<const ZAVRuleRow> rows = table();
    return zavSubKeywordHelp(rows.data(), rows.size());
}

}  // namespace

// The span views the static table directly. Its order is the order of testing and of listings.
std::span<const ZAVRuleRow> ZAVDataParsingEngine::keywords() { return kKeywords; }

void ZAVDataParsingEngine::reportUnparsed(const char* args) {
    ZAV_LOG_ERROR_TIGHT("指令未被解析(Invalid parameters):%s", ZAV_ECHO(args));
}

// There is one entry per row, in table order, 20 in all. A row with sub-keywords, such as adjust,
// style, beautify, blur or dynamic, lists its sub-keywords' help with empty arguments. Every other
// row lists its arguments text and no sub-keywords.
std::vector<ZAVKeywordHelp> ZAVDataParsingEngine::keywordHelp() {
    std::vector<ZAVKeywordHelp> help;
    for (const ZAVRuleRow& row : kKeywords)
        help.push_back({row.word, row.subKeywords ? "" : zavOrEmpty(row.arguments),
                        row.subKeywords ? subKeywordHelp(row.subKeywords) : std::vector<ZAVRuleWordHelp>{}});
    return help;
}


// A null keyword returns before the scan. The comparison is exact and case-sensitive, so "Blend"
// or "blend " finds nothing. No two rows share a word, so the first match is the only match.
const ZAVRuleRow* ZAVDataParsingEngine::parserFor(const char* keyword) {
    if (!keyword) return nullptr;
    for (const ZAVRuleRow& row : kKeywords)
        if (std::strcmp(row.word, keyword) == 0) return &row;
    return nullptr;
}

// A known keyword returns true even when its row builds nothing, for example "vignette" given one
// value. The built filter is not returned from here; the effect filter passed in is the one that
// receives it.
bool ZAVDataParsingEngine::dispatch(const char* keyword, const char* args, ZAVMutipleEffectFilter* fltr) {
    const ZAVRuleRow* row = parserFor(keyword);
    if (!row) {
        reportUnparsed(args);
        return false;
    }
    zavRunRuleRow(*row, args, args, fltr);
    return true;
}

using E = ZAVDataParsingEngine;
using F = ZAVMutipleEffectFilter;

// Each parser runs one row by its word. Several words differ from the method names: cvlomo for
// lomoWithCurveParser, vigblend for vignetteBlendParser, selcolor for selectiveColorParser and
// tileblend for blendTileParser.
Built E::blendParser(const char* args, F* fltr) { return runKeyword("blend", args, fltr); }
Built E::curveParser(const char* args, F* fltr) { return runKeyword("curve", args, fltr); }
Built E::adjustParser(const char* args, F* fltr) { return runKeyword("adjust", args, fltr); }
Built E::lomoWithCurveParser(const char* args, F* fltr) { return runKeyword("cvlomo", args, fltr); }
Built E::lomoParser(const char* args, F* fltr) { return runKeyword("lomo", args, fltr); }
Built E::colorScaleParser(const char* args, F* fltr) { return runKeyword("colorscale", args, fltr); }
Built E::pixblendParser(const char* args, F* fltr) { return runKeyword("pixblend", args, fltr); }
Built E::krblendParser(const char* args, F* fltr) { return runKeyword("krblend", args, fltr); }
Built E::vignetteParser(const char* args, F* fltr) { return runKeyword("vignette", args, fltr); }
Built E::selfblendParser(const char* args, F* fltr) { return runKeyword("selfblend", args, fltr); }
Built E::colorMulParser(const char* args, F* fltr) { return runKeyword("colormul", args, fltr); }
Built E::vignetteBlendParser(const char* args, F* fltr) { return runKeyword("vigblend", args, fltr); }
Built E::selectiveColorParser(const char* args, F* fltr) { return runKeyword("selcolor", args, fltr); }
Built E::blendTileParser(const char* args, F* fltr) { return runKeyword("tileblend", args, fltr); }
Built E::styleParser(const char* args, F* fltr) { return runKeyword("style", args, fltr); }
Built E::beautifyParser(const char* args, F* fltr) { return runKeyword("beautify", args, fltr); }
Built E::bloomParser(const char* args, F* fltr) { return runKeyword("bloom", args, fltr); }
Built E::clarityParser(const char* args, F* fltr) { return runKeyword("clarity", args, fltr); }
Built E::blurParser(const char* args, F* fltr) { return runKeyword("blur", args, fltr); }
Built E::dynamicParser(const char* args, F* fltr) { return runKeyword("dynamic", args, fltr); }

}  // namespace ZAV
