// The thirty blend modes: names, abbreviations and their GLSL `blend` functions.

#include "source/filters/zavBlendModes.h"

#include <cstring>

#include "source/common/zavLog.h"

namespace ZAV {

namespace {

// One row of kModes: the long name and optional abbreviation that zavGetBlendModeByName matches,
// and the GLSL text of the mode's blend function.
struct BlendModeEntry {
    const char* name;
    const char* abbreviation;  // null when the mode has none
    const char* function;
};

// Divisions by a blend channel are kept finite: a divisor is never below this, which
// changes nothing for 8-bit colours (the smallest non-zero channel is 1/255).
#define ZAV_BLEND_EPS "0.00001"

// The modes returning mix(src1, d, alpha) for a colour d; the body sets d.
#define ZAV_MIX_MODE(body)                              \
    "vec3 blend(vec3 src1, vec3 src2, float alpha) {\n" \
    body                                                \
    "  return mix(src1, d, alpha);\n"                   \
    "}\n"

// Any other mode: the body returns the blended colour.
#define ZAV_BLEND_FUNCTION(body)                        \
    "vec3 blend(vec3 src1, vec3 src2, float alpha) {\n" \
    body                                                \
    "}\n"

// Rows are in mode-number order: the index is the number that filters store and that the name
// lookup returns, so inserting or moving a row renumbers every later mode. Dissolve shows the
// blend colour where a hash of coordinate and colours is below alpha, so about that fraction of
// pixels switch. Overlay picks its branch by the image colour, hardlight by the blend colour.
// Pinlight: image 0.8 with blend 0.3 gives 0.6. Hardmix is 1 where both sum to 1 or more. The last
// three modes do not use mix, and add and addrev can exceed 1.
const BlendModeEntry kModes[kZAVBlendModeCount] = {
    {"mix", nullptr, ZAV_BLEND_FUNCTION("  return mix(src1, src2, alpha);\n")},
    {"dissolve", "dsv",
     ZAV_BLEND_FUNCTION("  vec2 seed = textureCoordinate + (src1.rg + src2.rg + vec2(src1.b, src2.b)) * 10.0;\n"
                        "  float r = fract(sin(dot(seed, vec2(12.9898, 78.233))) * 43758.5453);\n"
                        "  return mix(src2, src1, step(alpha, r));\n")},
    {"darken", "dk", ZAV_MIX_MODE("  vec3 d = min(src1, src2);\n")},
    {"multiply", "mp", ZAV_MIX_MODE("  vec3 d = src1 * src2;\n")},
    {"colorburn", "cb", ZAV_MIX_MODE("  vec3 d = 1.0 - min((1.0 - src1) / (src2 + 0.001), 1.0);\n")},
    {"linearburn", "lb", ZAV_MIX_MODE("  vec3 d = max(src1 + src2 - 1.0, 0.0);\n")},
    {"darkercolor", "dc", ZAV_MIX_MODE("  vec3 d = blendLuma(src1) < blendLuma(src2) ? src1 : src2;\n")},
    {"lighten", "lt", ZAV_MIX_MODE("  vec3 d = max(src1, src2);\n")},
    {"screen", "sr", ZAV_MIX_MODE("  vec3 d = src1 + src2 - src1 * src2;\n")},
    {"colordodge", "cd", ZAV_MIX_MODE("  vec3 d = min(src1 / max(1.0 - src2, " ZAV_BLEND_EPS "), 1.0);\n")},
    {"lineardodge", "ld", ZAV_MIX_MODE("  vec3 d = min(src1 + src2, 1.0);\n")},
    {"lightercolor", "lc", ZAV_MIX_MODE("  vec3 d = blendLuma(src1) > blendLuma(src2) ? src1 : src2;\n")},
    {"overlay", "ol",
     ZAV_MIX_MODE("  vec3 lo = 2.0 * src1 * src2;\n"
                  "  vec3 hi = 2.0 * (src1 + src2) - 2.0 * src1 * src2 - 1.0;\n"
                  "  vec3 d = mix(lo, hi, step(0.5, src1));\n")},
    {"softlight", "sl",
     ZAV_MIX_MODE("  vec3 lo = (2.0 * src2 - 1.0) * (src1 - src1 * src1) + src1;\n"
                  "  vec3 hi = (2.0 * src2 - 1.0) * (sqrt(src1) - src1) + src1;\n"
                  "  vec3 d = mix(lo, hi, step(0.5, src2));\n")},
    {"hardlight", "hl",
     ZAV_MIX_MODE("  vec3 lo = 2.0 * src1 * src2;\n"
                  "  vec3 hi = 2.0 * (src1 + src2) - 2.0 * src1 * src2 - 1.0;\n"
                  "  vec3 d = mix(lo, hi, step(0.5, src2));\n")},
    {"vividlight", "vvl",
     ZAV_MIX_MODE("  vec3 lo = 1.0 - (1.0 - src1) / max(2.0 * src2, " ZAV_BLEND_EPS
         ");\n"
         "  vec3 hi = src1 / max(1.0 - src2,\n" ZAV_BLEND_EPS ") * 0.5;\n"
                  "  vec3 d = clamp(mix(lo, hi, step(0.5, src2)), 0.0, 1.0);\n")},
    {"linearlight", "ll", ZAV_MIX_MODE("  vec3 d = clamp(src1 + 2.0 * src2 - 1.0, 0.0, 1.0);\n")},
    {"pinlight", "pl",
     ZAV_MIX_MODE("  vec3 t = 2.0 * src2;\n"
                  "  vec3 d = mix(max(t - 1.0, src1), t, step(t, src1));\n")},
    {"hardmix", "hm", ZAV_MIX_MODE("  vec3 d = step(1.0 - src1, src2);\n")},
    {"difference", "dif", ZAV_MIX_MODE("  vec3 d = abs(src1 - src2);\n")},
    {"exclude", "ec", ZAV_MIX_MODE("  vec3 d = src1 + src2 - 2.0 * src1 * src2;\n")},
    {"subtract", "sub", ZAV_MIX_MODE("  vec3 d = max(src1 - src2, 0.0);\n")},
    {"divide", "div", ZAV_MIX_MODE("  vec3 d = min(src1 / max(src2, " ZAV_BLEND_EPS "), 1.0);\n")},
    {"hue", nullptr, ZAV_MIX_MODE("  vec3 d = blendFromHSL(vec3(blendToHSL(src2).x, blendToHSL(src1).yz));\n")},
    {"saturation", "sat",
     ZAV_MIX_MODE("  vec3 h1 = blendToHSL(src1);\n"
                  "  vec3 d = blendFromHSL(vec3(h1.x, blendToHSL(src2).y, h1.z));\n")},
    {"color", "cl", ZAV_MIX_MODE("  vec3 d = blendLuma(src1) - blendLuma(src2) + src2;\n")},
    {"luminosity", "lum", ZAV_MIX_MODE("  vec3 d = blendLuma(src2) - blendLuma(src1) + src1;\n")},
    {"add", nullptr, ZAV_BLEND_FUNCTION("  return src1 + src2 * alpha;\n")},
    {"addrev", nullptr, ZAV_BLEND_FUNCTION("  return src1 * (1.0 - alpha) + src2;\n")},
    {"colorbw", nullptr, ZAV_BLEND_FUNCTION("  return src1 * (1.0 - alpha) + vec3(blendLuma(src1)) * alpha;\n")},
};

#undef ZAV_BLEND_FUNCTION
#undef ZAV_MIX_MODE
#undef ZAV_BLEND_EPS

// blendLuma uses the Rec. 601 weights. blendToHSL returns hue, saturation and lightness, each in
// 0..1 (hue as degrees / 360), and a grey colour gives hue and saturation 0. blendFromHSL inverts
// it, with blendHueChannel evaluating one channel at hue offsets of about plus and minus one
// third. Example: pure red (1, 0, 0) gives (0, 1, 0.5).
const char* const kHelpers =
    "float blendLuma(vec3 c) {\n"
    "  return dot(c, vec3(0.299, 0.587, 0.114));\n"
    "}\n"
    "vec3 blendToHSL(vec3 c) {\n"
    "  float mx = max(max(c.r, c.g), c.b);\n"
    "  float mn = min(min(c.r, c.g), c.b);\n"
    "  float l = (mx + mn) * 0.5;\n"
    "  if (mx == mn) return vec3(0.0, 0.0, l);\n"
    "  float dd = mx - mn;\n"
    "  float s = l < 0.5 ? dd / (mx + mn) : dd / (2.0 - mx - mn);\n"
    "  float h;\n"
    "  if (mx == c.r) h = (c.g - c.b) / dd;\n"
    "  else if (mx == c.g) h = 2.0 + (c.b - c.r) / dd;\n"
    "  else h = 4.0 + (c.r - c.g) / dd;\n"
    "  h *= 60.0;\n"
    "  if (h < 0.0) h += 360.0;\n"
    "  return vec3(h / 360.0, s, l);\n"
    "}\n"
    "float blendHueChannel(float p, float q, float t) {\n"
    "  if (t < 0.0) t += 1.0;\n"
    "  if (t > 1.0) t -= 1.0;\n"
    "  if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;\n"
    "  if (t < 0.5) return q;\n"
    "  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;\n"
    "  return p;\n"
    "}\n"
    "vec3 blendFromHSL(vec3 hsl) {\n"
    "  if (hsl.y <= 0.0) return vec3(hsl.z);\n"
    "  float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.y * hsl.z;\n"
    "  float p = 2.0 * hsl.z - q;\n"
    "  return vec3(blendHueChannel(p, q, hsl.x + 0.333), blendHueChannel(p, q, hsl.x),\n"
    "              blendHueChannel(p, q, hsl.x - 0.333));\n"
    "}\n";

}  // namespace

// Each row is tried by long name and then by abbreviation, and the first match wins: "mp" gives 3.
// A null or unmatched name falls through to the log and mode 0, so the result alone does not tell
// a bad name from "mix".
int zavGetBlendModeByName(const char* name) {
    if (name) {
        for (int i = 0; i < kZAVBlendModeCount; ++i) {
            if (std::strcmp(kModes[i].name, name) == 0) return i;
            if (kModes[i].abbreviation && std::strcmp(kModes[i].abbreviation, name) == 0) return i;
        }
    }
    // A null name is logged as an empty string rather than passed to the format.
    ZAV_LOG_ERROR("Invalid mode name: %s", name ? name : "");
    return 0;
}

// An out-of-range number gives null rather than indexing past kModes.
const char* zavBlendModeName(int mode) { return zavIsValidBlendMode(mode) ? kModes[mode].name : nullptr; }

const char* zavBlendModeAbbreviation(int mode) {
    // Null is ambiguous here: either the mode has no abbreviation (mix, hue, add, addrev, colorbw)
    // or the number is out of range.
    return zavIsValidBlendMode(mode) ? kModes[mode].abbreviation : nullptr;
}

// The same text serves every mode; buildBlendProgram places it before the mode function because
// several modes call its functions.
const char* zavBlendHelperText() { return kHelpers; }

const char* zavBlendModeFunctionText(int mode) {
    // Null when out of range; buildBlendProgram's callers check validity first because the text is
    // appended to a std::string.
    return zavIsValidBlendMode(mode) ? kModes[mode].function : nullptr;
}

}  // namespace ZAV
