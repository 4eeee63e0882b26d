// The words of the effect-rule language as the command-line tools list and check them: every keyword, the
// sub-keywords of those that take one, and the arguments each expects.

#include "zavRuleVocabulary.h"

#include <algorithm>
#include <cctype>

#include "zavBlendModes.h"

namespace zavtools {

const std::vector<RuleKeyword>& ruleKeywords() {
    static const std::vector<RuleKeyword> kKeywords = [] {
        std::vector<RuleKeyword> k;
        auto add = [&k](std::string name, std::string args) {
            RuleKeyword w;
            w.name = std::move(name);
            w.arguments = std::move(args);
            k.push_back(w);
            return &k.back();
        };
        RuleKeyword* w = add("blend", "MODE TEXTURE INTENSITY%");
        w->firstWordIsBlendMode = true;
        w->textureWordIndex = 1;
        add("curve", "CHANNEL(x, y)(x, y)... with CHANNEL one of RGB, R, G, B; x and y 0-255");
        w = add("adjust", "");
        w->subKeywords = {
            {{"brightness"}, "AMOUNT (-1 to 1)"},
            {{"contrast"}, "FACTOR (1 keeps)"},
            {{"saturation"}, "FACTOR (1 keeps, 0 grey)"},
            {{"sharpen"}, "AMOUNT"},
            {{"blur"}, "AMOUNT"},
            {{"whitebalance"}, "TEMPERATURE, TINT"},
            {{"monochrome"}, "RED, GREEN, BLUE, CYAN, MAGENTA, YELLOW"},
            {{"shl", "shadowhighlight"}, "SHADOWS, HIGHLIGHTS"},
            {{"hsv"}, "RED, GREEN, BLUE, MAGENTA, YELLOW, CYAN"},
            {{"hsl"}, "HUE, SATURATION, LUMINANCE"},
            {{"level"}, "DARK, LIGHT, GAMMA"},
            {{"exposure"}, "EV"},
            {{"hue"}, "RADIANS (3.14159 is half a turn)"},
            {{"colorbalance"}, "RED, GREEN, BLUE"},
            {{"lut"}, "TEXTURE (512x512 lookup table)"},
            {{"lut2"}, "TEXTURE (curve texture)"},
        };
        add("cvlomo", "START, RANGE, LOW, SPAN, SATURATION[, LINEAR] CHANNEL(x, y)(x, y)...");
        add("lomo", "START, RANGE, LOW, SPAN, SATURATION[, LINEAR]");
        add("colorscale", "LOW, SPAN, SATURATION");
        w = add("pixblend", "MODE R G B A INTENSITY%");
        w->firstWordIsBlendMode = true;
        w = add("krblend", "MODE TEXTURE INTENSITY%");
        w->firstWordIsBlendMode = true;
        w->textureWordIndex = 1;
        add("vignette", "START, RANGE[, CENTRE-X, CENTRE-Y]");
        w = add("selfblend", "MODE INTENSITY%");
        w->firstWordIsBlendMode = true;
        add("colormul", "flt FACTOR | vec R G B | mat M11 M12 M13 M21 M22 M23 M31 M32 M33");
        w = add("vigblend", "MODE R G B A INTENSITY% START RANGE CENTRE-X CENTRE-Y [KIND 0-3]");
        w->firstWordIsBlendMode = true;
        add("selcolor",
            "NAME(CYAN, MAGENTA, YELLOW, BLACK)... with NAME one of red, green, blue, cyan, magenta, yellow, white, "
            "gray, black");
        w = add("tileblend", "MODE TEXTURE INTENSITY%,COLUMNS,ROWS");
        w->firstWordIsBlendMode = true;
        w->textureWordIndex = 1;
        w = add("style", "");
        w->subKeywords = {
            {{"crosshatch"}, "SPACING, LINE-WIDTH"},
            {{"edge"}, "INTENSITY, STRIDE"},
            {{"emboss"}, "INTENSITY, STRIDE, ANGLE"},
            {{"halftone"}, "DOT-SIZE"},
            {{"haze"}, "DISTANCE, SLOPE, R, G, B"},
            {{"polkadot"}, "DOT-SCALING"},
            {{"sketch"}, "INTENSITY"},
            {{"max"}, "(none)"},
            {{"min"}, "(none)"},
            {{"cm", "colorMapping"}, "TEXTURE AREA-WIDTH AREA-HEIGHT COLUMNS ROWS"},
        };
        w = add("beautify", "");
        w->subKeywords = {
            {{"bilateral"}, "BLUR-SCALE, COLOUR-TOLERANCE[, REPEAT]"},
            {{"face"}, "INTENSITY[, WIDTH, HEIGHT]"},
        };
        add("bloom", "BLUR-SIZE, THRESHOLD, INTENSITY, QUALITY, DIRECTION");
        add("clarity", "INTENSITY, QUALITY, DIRECTION");
        w = add("blur", "");
        w->subKeywords = {{{"lerp"}, "INTENSITY | LEVEL, SAMPLE-SCALING"}};
        w = add("dynamic", "");
        w->subKeywordIgnoresCase = true;
        w->subKeywords = {
            {{"wave"}, "SPEED | MOTION, ANGLE, STRENGTH[, SPEED]"},
            {{"mf", "motionflow"}, "TOTAL-FRAMES, FRAME-DELAY"},
            {{"mf2", "motionflow2"}, "TOTAL-FRAMES, FRAME-DELAY"},
            {{"ss", "soulstuff"}, "CENTRE-X, CENTRE-Y (pixels)"},
        };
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
