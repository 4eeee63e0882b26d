#pragma once
// The keywords of the effect-rule language. Each keyword is one row of the keyword
// table (zavDataParsingEngine.cpp): its word, the format of its values with each
// value's range and default, the builder of its filter and its help; a keyword that
// takes a sub-keyword names the table of its sub-keywords, whose rows are alike. A
// step runs its row on the argument text: the filter built is appended to the effect
// filter when one is given, and returned (null when nothing was made).

#include <span>
#include <string>
#include <vector>

#include "source/common/zavImageFilter.h"
#include "source/filters/rules/zavRuleRows.h"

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
    // The keyword table, in the order in which keywords are tested.
    static std::span<const ZAVRuleRow> keywords();
    // Runs the row of a keyword; an unknown keyword is logged with the text after it.
    // Returns whether the keyword is known.
    static bool dispatch(const char* keyword, const char* args, ZAVMutipleEffectFilter* fltr);
    // The row of a keyword (exact, case-sensitive match), or null.
    static const ZAVRuleRow* parserFor(const char* keyword);
    // The message of an unrecognised keyword.
    static void reportUnparsed(const char* args);
    // Every keyword in the table's order, with the argument help of its row.
    static std::vector<ZAVKeywordHelp> keywordHelp();

    // The parser of each keyword: its row run on the argument text.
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
