// The words of the effect-rule language as the command-line tools list and check them: the engine's keyword
// table with the argument help beside each row, and the tools' own diagnostic marks.

#include "tools/zavRuleVocabulary.h"

#include <algorithm>
#include <cctype>

#include "source/filters/zavBlendModes.h"
#include "source/filters/rules/zavDataParsingEngine.h"

namespace zavtools {

// The engine's keyword table with its argument help, and what the tools add for their
// diagnostics: which word is a blend mode or names a texture, and which sub-keywords
// ignore case.
const std::vector<RuleKeyword>& ruleKeywords() {
    static const std::vector<RuleKeyword> kKeywords = [] {
        std::vector<RuleKeyword> k;
        for (const ZAV::ZAVKeywordHelp& help : ZAV::ZAVDataParsingEngine::keywordHelp()) {
            RuleKeyword w;
            w.name = help.keyword;
            w.arguments = help.arguments;
            for (const ZAV::ZAVRuleWordHelp& sub : help.subKeywords) w.subKeywords.push_back({sub.names, sub.arguments});
            w.firstWordIsBlendMode = w.arguments.compare(0, 5, "MODE ") == 0;
            const bool namesTexture = w.name == "blend" || w.name == "krblend" || w.name == "tileblend";
            w.textureWordIndex = namesTexture ? 1 : -1;
            w.subKeywordIgnoresCase = w.name == "dynamic";
            k.push_back(std::move(w));
        }
        return k;
    }();
    return kKeywords;
}

const RuleKeyword* findRuleKeyword(const std::string& name) {
    for (const RuleKeyword& k : ruleKeywords())
        if (k.name == name) return &k;
    return nullptr;
}

const RuleSubKeyword* findRuleSubKeyword(const RuleKeyword& keyword, const std::string& word) {
    std::string w = word;
    if (keyword.subKeywordIgnoresCase)
        std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const RuleSubKeyword& s : keyword.subKeywords)
        for (const std::string& n : s.names)
            if (n == w) return &s;
    return nullptr;
}

std::vector<BlendModeWords> blendModeWords() {
    std::vector<BlendModeWords> out;
    for (int m = 0; m < ZAV::kZAVBlendModeCount; ++m) {
        const char* abbreviation = ZAV::zavBlendModeAbbreviation(m);
        out.push_back({ZAV::zavBlendModeName(m), abbreviation ? abbreviation : ""});
    }
    return out;
}

bool isBlendModeWord(const std::string& word) {
    for (const BlendModeWords& m : blendModeWords())
        if (m.name == word || (!m.abbreviation.empty() && m.abbreviation == word)) return true;
    return false;
}

std::string ruleVocabularyListing() {
    std::string s = "Keywords (each step is @KEYWORD ARGUMENTS):\n";
    for (const RuleKeyword& k : ruleKeywords()) {
        if (k.subKeywords.empty()) {
            s += "  @" + k.name + " " + k.arguments + "\n";
            continue;
        }
        for (const RuleSubKeyword& sub : k.subKeywords) {
            std::string names;
            for (const std::string& n : sub.names) names += (names.empty() ? "" : "|") + n;
            s += "  @" + k.name + " " + names + " " + sub.arguments + "\n";
        }
    }
    s += "Blend modes (MODE: name or abbreviation):\n";
    int i = 0;
    for (const BlendModeWords& m : blendModeWords()) {
        s += "  " + std::to_string(i++) + " " + m.name;
        if (!m.abbreviation.empty()) s += " (" + m.abbreviation + ")";
        s += "\n";
    }
    return s;
}

}  // namespace zavtools
