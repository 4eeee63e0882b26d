// The keyword parsers of the effect-rule language.

#include "zavDataParsingEngine.h"

#include <cstring>

#include "zavLog.h"
#include "zavMutipleEffectFilter.h"

namespace ZAV {

namespace {

struct KeywordEntry {
    const char* keyword;
    ZAVDataParsingEngine::Parser parser;
    const char* arguments;  // what the values are (listings); "" for a keyword with sub-keywords
    std::vector<ZAVRuleWordHelp> (*subKeywords)() = nullptr;
};

using E = ZAVDataParsingEngine;

// Tested in this order.
const KeywordEntry kKeywords[] = {
    {"blend", &E::blendParser, "MODE TEXTURE INTENSITY%"},
    {"curve", &E::curveParser, "CHANNEL(x, y)(x, y)... with CHANNEL one of RGB, R, G, B; x and y 0-255"},
    {"adjust", &E::adjustParser, "", &E::adjustWords},
    {"cvlomo", &E::lomoWithCurveParser, "START, RANGE, LOW, SPAN, SATURATION[, LINEAR] CHANNEL(x, y)(x, y)..."},
    {"lomo", &E::lomoParser, "START, RANGE, LOW, SPAN, SATURATION[, LINEAR]"},
    {"colorscale", &E::colorScaleParser, "LOW, SPAN, SATURATION"},
    {"pixblend", &E::pixblendParser, "MODE R G B A INTENSITY%"},
    {"krblend", &E::krblendParser, "MODE TEXTURE INTENSITY%"},
    {"vignette", &E::vignetteParser, "START, RANGE[, CENTRE-X, CENTRE-Y]"},
    {"selfblend", &E::selfblendParser, "MODE INTENSITY%"},
    {"colormul", &E::colorMulParser, "flt FACTOR | vec R G B | mat M11 M12 M13 M21 M22 M23 M31 M32 M33"},
    {"vigblend", &E::vignetteBlendParser, "MODE R G B A INTENSITY% START RANGE CENTRE-X CENTRE-Y [KIND 0-3]"},
    {"selcolor", &E::selectiveColorParser,
     "NAME(CYAN, MAGENTA, YELLOW, BLACK)... with NAME one of red, green, blue, cyan, magenta, yellow, white, gray, "
     "black"},
    {"tileblend", &E::blendTileParser, "MODE TEXTURE INTENSITY%,COLUMNS,ROWS"},
    {"style", &E::styleParser, "", &E::styleWords},
    {"beautify", &E::beautifyParser, "", &E::beautifyWords},
    {"bloom", &E::bloomParser, "BLUR-SIZE, THRESHOLD, INTENSITY, QUALITY, DIRECTION"},
    {"clarity", &E::clarityParser, "INTENSITY, QUALITY, DIRECTION"},
    {"blur", &E::blurParser, "", &E::blurWords},
    {"dynamic", &E::dynamicParser, "", &E::dynamicWords},
};

}  // namespace

void ZAVDataParsingEngine::reportUnparsed(const char* args) {
    ZAV_LOG_ERROR_TIGHT("指令未被解析(Invalid parameters):%s", ZAV_ECHO(args));
}

std::vector<ZAVKeywordHelp> ZAVDataParsingEngine::keywordHelp() {
    std::vector<ZAVKeywordHelp> help;
    for (const KeywordEntry& e : kKeywords)
        help.push_back({e.keyword, e.arguments, e.subKeywords ? e.subKeywords() : std::vector<ZAVRuleWordHelp>{}});
    return help;
}

ZAVDataParsingEngine::Parser ZAVDataParsingEngine::parserFor(const char* keyword) {
    if (!keyword) return nullptr;
    for (const KeywordEntry& e : kKeywords)
        if (std::strcmp(e.keyword, keyword) == 0) return e.parser;
    return nullptr;
}

bool ZAVDataParsingEngine::dispatch(const char* keyword, const char* args, ZAVMutipleEffectFilter* fltr) {
    Parser parser = parserFor(keyword);
    if (!parser) {
        reportUnparsed(args);
        return false;
    }
    parser(args, fltr);
    return true;
}

}  // namespace ZAV
