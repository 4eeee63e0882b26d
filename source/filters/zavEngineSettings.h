#pragma once
// Engine-wide settings, fixed for the life of the process.

namespace ZAV {

// true: the parsers build the shader variants of brightness, shadows and
// highlights and white balance, and the texture variants of the curve-lomo
// filters; false would make them try the CPU-curve ("Fast") and uniform-array
// variants first.
inline constexpr bool zavUseShaderAdjustVariants = true;

// Above 0: the lomo and colour-scale filters measure their contrast stretch
// from the image histogram on every render; 0 or below: the stretch is (0, 1).
inline constexpr int zavAutoColorScale = 1;

}  // namespace ZAV
