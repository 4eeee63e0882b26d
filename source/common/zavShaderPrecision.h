#pragma once
// The precision preambles every fragment shader of the engine starts with
// (OpenGL ES needs a default float precision in fragment shaders; desktop GL
// has none and skips the line).
//
//   const char* const kFragment = ZAV_SHADER_MEDIUMP
//       "varying vec2 textureCoordinate;\n"
//       ...

#define ZAV_SHADER_HIGHP "#ifdef GL_ES\nprecision highp float;\n#endif\n"
#define ZAV_SHADER_MEDIUMP "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
#define ZAV_SHADER_LOWP "#ifdef GL_ES\nprecision lowp float;\n#endif\n"
