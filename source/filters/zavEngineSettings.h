#pragma once
// Engine-wide settings, fixed for the life of the process.

namespace ZAV {

// Which variant of a few adjust filters the rule parsers pick: true keeps the
// GPU forms (shader brightness, shadow/highlight and white balance, textured
// curve-lomo); false prefers the CPU-curve ("Fast") and uniform-array forms.
inline constexpr bool zavUseShaderAdjustVariants = true;

// Above 0: filters with an automatic colour scale (lomo, colour scale) take
// their stretch from a fresh histogram each frame; otherwise they use (0, 1).
inline constexpr int zavAutoColorScale = 1;

}  // namespace ZAV
