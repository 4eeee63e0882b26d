#pragma once
// The thirty blend modes: names, abbreviations and their GLSL `blend` functions.
//
// Every mode text defines
//   vec3 blend(vec3 src1, vec3 src2, float alpha)
// where src1 is the image colour, src2 the blend colour and alpha the blend
// strength. The texts expect `textureCoordinate` (dissolve uses it) and the
// helpers of zavBlendHelperText() to be declared before them.

namespace ZAV {

constexpr int kZAVBlendModeCount = 30;

// True for 0..29.
inline bool zavIsValidBlendMode(int mode) { return mode >= 0 && mode < kZAVBlendModeCount; }

// The mode number of a long name or abbreviation (exact, case-sensitive). An unknown
// name is logged ("Invalid mode name: %s") and gives 0 ("mix").
int zavGetBlendModeByName(const char* name);

// The long name of a mode, or null when the mode is out of range.
const char* zavBlendModeName(int mode);
// The abbreviation of a mode, or null when it has none or the mode is out of range.
const char* zavBlendModeAbbreviation(int mode);

// GLSL shared by the mode texts: luma and the HSL conversions.
const char* zavBlendHelperText();

// The GLSL `blend` function of a mode, or null when the mode is out of range.
const char* zavBlendModeFunctionText(int mode);

}  // namespace ZAV
