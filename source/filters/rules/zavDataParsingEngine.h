#pragma once
// The keyword parsers of the effect-rule language. Each takes the step's
// argument text and the effect filter (or null), builds its filter, appends it
// to the effect filter when one is given, and returns it (null when nothing
// was made).

#include <string>
#include <vector>

#include "zavImageFilter.h"
#include "zavParserArgs.h"

namespace ZAV {

class ZAVMutipleEffectFilter;

// A keyword as listings of the rule language show it: what its values are, or its
// sub-keywords with theirs. The text lives beside the keyword's row in the table.
struct ZAVKeywordHelp {
    std::string keyword;
    std::string arguments;                    // for a keyword without sub-keywords
    std::vector<ZAVRuleWordHelp> subKeywords;  // empty when it takes none
};

class ZAVDataParsingEngine {
public:
    using Parser = ZAVImageFilterInterfaceAbstract* (*)(const char* args, ZAVMutipleEffectFilter* fltr);

    // Runs the parser of a keyword; an unknown keyword is logged with the text after it.
    // Returns whether the keyword is known.
    static bool dispatch(const char* keyword, const char* args, ZAVMutipleEffectFilter* fltr);
    // The parser of a keyword (exact, case-sensitive match), or null.
    static Parser parserFor(const char* keyword);
    // The message of an unrecognised keyword.
    static void reportUnparsed(const char* args);
    // Every keyword in the table's order, with the argument help of its row.
    static std::vector<ZAVKeywordHelp> keywordHelp();
    // The sub-keywords of the keywords that take one, from their parsers' tables.
    static std::vector<ZAVRuleWordHelp> adjustWords();
    static std::vector<ZAVRuleWordHelp> styleWords();
    static std::vector<ZAVRuleWordHelp> beautifyWords();
    static std::vector<ZAVRuleWordHelp> blurWords();
    static std::vector<ZAVRuleWordHelp> dynamicWords();

    // Adjustments, curves and colour.
    static ZAVImageFilterInterfaceAbstract* curveParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* adjustParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* lomoWithCurveParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* lomoParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* colorScaleParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* vignetteParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* colorMulParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* selectiveColorParser(const char* args, ZAVMutipleEffectFilter* fltr);

    // Blends and effects.
    static ZAVImageFilterInterfaceAbstract* blendParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* pixblendParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* krblendParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* selfblendParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* vignetteBlendParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* blendTileParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* styleParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* beautifyParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* bloomParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* clarityParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* blurParser(const char* args, ZAVMutipleEffectFilter* fltr);
    static ZAVImageFilterInterfaceAbstract* dynamicParser(const char* args, ZAVMutipleEffectFilter* fltr);
};

}  // namespace ZAV
