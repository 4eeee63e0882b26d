#pragma once
// The words of the effect-rule language as the command-line tools list and
// check them: every keyword, the sub-keywords of those that take one, and the
// arguments each expects, read from the engine's keyword tables (the help text
// lives beside each row there). The parsers remain what decides; this serves
// `--list` and plain-word diagnostics.

#include <string>
#include <vector>

namespace zavtools {

struct RuleSubKeyword {
    std::vector<std::string> names;  // a name and its other spellings
    std::string arguments;
};

struct RuleKeyword {
    std::string name;
    std::string arguments;                   // for keywords without sub-keywords
    std::vector<RuleSubKeyword> subKeywords;  // empty when the keyword takes none
    bool subKeywordIgnoresCase = false;
    bool firstWordIsBlendMode = false;
    int textureWordIndex = -1;  // which argument word names a texture, -1 none
};

const std::vector<RuleKeyword>& ruleKeywords();
const RuleKeyword* findRuleKeyword(const std::string& name);
// The sub-keyword entry of a keyword that names `word`, or null.
const RuleSubKeyword* findRuleSubKeyword(const RuleKeyword& keyword, const std::string& word);

// The thirty blend modes: long name and abbreviation (empty when none).
struct BlendModeWords {
    std::string name;
    std::string abbreviation;
};
std::vector<BlendModeWords> blendModeWords();
bool isBlendModeWord(const std::string& word);

// The listing printed by `zav-filter --list`.
std::string ruleVocabularyListing();

}  // namespace zavtools
