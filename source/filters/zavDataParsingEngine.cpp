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
};

// Tested in this order.
const KeywordEntry kKeywords[] = {
    {"blend", &ZAVDataParsingEngine::blendParser},
    {"curve", &ZAVDataParsingEngine::curveParser},
    {"adjust", &ZAVDataParsingEngine::adjustParser},
    {"cvlomo", &ZAVDataParsingEngine::lomoWithCurveParser},
    {"lomo", &ZAVDataParsingEngine::lomoParser},
    {"colorscale", &ZAVDataParsingEngine::colorScaleParser},
    {"pixblend", &ZAVDataParsingEngine::pixblendParser},
    {"krblend", &ZAVDataParsingEngine::krblendParser},
    {"vignette", &ZAVDataParsingEngine::vignetteParser},
    {"selfblend", &ZAVDataParsingEngine::selfblendParser},
    {"colormul", &ZAVDataParsingEngine::colorMulParser},
    {"vigblend", &ZAVDataParsingEngine::vignetteBlendParser},
    {"selcolor", &ZAVDataParsingEngine::selectiveColorParser},
    {"tileblend", &ZAVDataParsingEngine::blendTileParser},
    {"style", &ZAVDataParsingEngine::styleParser},
    {"beautify", &ZAVDataParsingEngine::beautifyParser},
    {"bloom", &ZAVDataParsingEngine::bloomParser},
    {"clarity", &ZAVDataParsingEngine::clarityParser},
    {"blur", &ZAVDataParsingEngine::blurParser},
    {"dynamic", &ZAVDataParsingEngine::dynamicParser},
};

}  // namespace

// Logs the arguments of a rule whose keyword matched no parser.
void ZAVDataParsingEngine::reportUnparsed(const char* args) {
    ZAV_LOG_ERROR_TIGHT("指令未被解析(Invalid parameters):%s", ZAV_ECHO(args));
}

// Compares whole keywords with strcmp, so the match is exact and case-sensitive: "cvlomo" never
// matches the "lomo" entry and vice versa. Returns the first entry's parser, or null for a null or
// unknown keyword.
ZAVDataParsingEngine::Parser ZAVDataParsingEngine::parserFor(const char* keyword) {
    if (!keyword) return nullptr;
    for (const KeywordEntry& e : kKeywords)
        if (std::strcmp(e.keyword, keyword) == 0) return e.parser;
    return nullptr;
}

// Runs the keyword's parser on the arguments and the filter. An unknown or null keyword is logged
// with its arguments, nothing is applied and false is returned; true only means that a parser ran,
// not that it accepted its arguments.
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
