// Tests of shader and program objects and of uniform parameter lists.

#include <cstring>
#include <memory>
#include <string>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandler.h"
#include "source/common/zavShaderFunctions.h"
#include "tests/support/zavTestSupport.h"

using namespace ZAV;
using namespace zavtest;

namespace {

// Needs a current GL context for every shader, program and uniform call.
class Shaders : public GLTest {};

// Every uniform feeds gl_FragColor, so none is inactive; GLSL compilers may drop unused uniforms,
// and glGetUniformLocation would then return -1.
const char* const kAllTypesFragment =
    "precision highp float; precision highp int;\n"
    "uniform int i1; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;\n"
    "uniform float f1; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4;\n"
    "uniform sampler2D tex; uniform vec2 samplerSteps; uniform vec4 ratioAspect; uniform float aspect;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() { gl_FragColor = vec4(float(i1 + i2.x + i3.y + i4.w), f1 + f2.y + f3.z + f4.w, "
    "samplerSteps.x + ratioAspect.z + aspect, 1.0) + texture2D(tex, textureCoordinate); }";

// A black 3-channel image whose size gives the handler the width and height that the step, ratio
// and aspect uniforms use.
struct LoadedHandler {
    ZAVImageHandler handler;
    LoadedHandler(int w, int h) {
        Pixels p = solidImage(w, h, 0, 0, 0);
        EXPECT_TRUE(handler.initWithRawBufferData(p.data(), w, h, 3, false));
    }
};

TEST_F(Shaders, CompileFailureIsLogged) {
    LogCapture log;
    ShaderObject s;
    ASSERT_TRUE(s.init(GL_FRAGMENT_SHADER));
    EXPECT_FALSE(s.compile("void main() { this is not glsl }"));
    // The expected message embeds the shader's id, so it is read from s after the failed compile.
    EXPECT_TRUE(log.contains(zavFormat("Shader %d compile faild: \n", static_cast<int>(s.shaderID()))));
    GLuint id = s.shaderID();
    // clear() deletes the GL shader object, so its saved id no longer names a shader.
    s.clear();
    EXPECT_FALSE(glIsShader(id));
    ProgramObject p;
    // A fragment source that does not compile makes initShaders report failure.
    EXPECT_FALSE(p.initShaders(zavDefaultVertexShader, "garbage"));
}

TEST_F(Shaders, FailedLinkDeletesShadersAndLogs) {
    LogCapture log;
    auto p = std::make_unique<ProgramObject>();
    ShaderObject v, f;
    ASSERT_TRUE(v.init(GL_VERTEX_SHADER));
    ASSERT_TRUE(v.compile(zavDefaultVertexShader));
    ASSERT_TRUE(f.init(GL_FRAGMENT_SHADER));
    // The fragment reads a varying that the vertex shader does not write: the link fails.
    ASSERT_TRUE(f.compile("precision mediump float; varying vec3 missing; void main() { gl_FragColor = vec4(missing, 1.0); }"));
    // The ids are saved first, because the failed link resets both objects to id 0.
    const GLuint vid = v.shaderID(), fid = f.shaderID();
    EXPECT_FALSE(p->useProgram(v, f, true));
    EXPECT_EQ(v.shaderID(), 0u);
    EXPECT_EQ(f.shaderID(), 0u);
    // The message carries the program id, which is still valid at this point.
    EXPECT_TRUE(log.contains(zavFormat("LINK %d Failed", static_cast<int>(p->programID()))));
    p.reset();  // detaches: the shaders, already deleted, are then gone
    EXPECT_FALSE(glIsShader(vid));
    EXPECT_FALSE(glIsShader(fid));
    EXPECT_TRUE(log.contains("Failed to link the program!\n"));
}

// The binding is set before any link; a binding takes effect only at link time, so it must hold
// after the second link as well.
TEST_F(Shaders, RelinkKeepsVPositionBinding) {
    ProgramObject p;
    glBindAttribLocation(p.programID(), 0, "vPosition");
    const char* frag = "precision mediump float; varying vec2 textureCoordinate; void main() { gl_FragColor = vec4(textureCoordinate, 0.0, 1.0); }";
    ASSERT_TRUE(p.initShaders(zavDefaultVertexShader, frag));
    ASSERT_TRUE(p.initShaders(zavDefaultVertexShader, frag));  // second link detaches the first shaders
    GLint attached = -1;
    glGetProgramiv(p.programID(), GL_ATTACHED_SHADERS, &attached);
    // Exactly two: the shaders of the first link are no longer attached.
    EXPECT_EQ(attached, 2);
    EXPECT_EQ(glGetAttribLocation(p.programID(), "vPosition"), 0);
}

TEST_F(Shaders, EveryUniformTypeIsSent) {
    LoadedHandler h(200, 100);
    ProgramObject p;
    ASSERT_TRUE(p.initShaders(zavDefaultVertexShader, kAllTypesFragment));
    GLuint prog = p.programID();
    glUseProgram(prog);

    // Two 1x1 textures show that the sampler entry follows the variable current rather than a
    // copied id.
    GLuint tex1 = uploadRGBA(solidImage(1, 1, 0, 0, 0), 1, 1);
    GLuint tex2 = uploadRGBA(solidImage(1, 1, 0, 0, 0), 1, 1);
    GLuint current = tex1;

    UniformParameters params;
    // Writes the values into slots 0, 1, … in order; each list has as many values as its type has
    // components.
    auto setInts = [](UniformParameters::Uniform* u, std::initializer_list<int> v) {
        int k = 0;
        for (int x : v) u->slot[k++].i = x;
    };
    auto setFloats = [](UniformParameters::Uniform* u, std::initializer_list<float> v) {
        int k = 0;
        for (float x : v) u->slot[k++].f = x;
    };
    setInts(params.addUniform("i1", UniformParameters::kInt1), {3});
    setInts(params.addUniform("i2", UniformParameters::kInt2), {4, 5});
    setInts(params.addUniform("i3", UniformParameters::kInt3), {6, 7, 8});
    setInts(params.addUniform("i4", UniformParameters::kInt4), {9, 10, 11, 12});
    setFloats(params.addUniform("f1", UniformParameters::kFloat1), {0.5f});
    setFloats(params.addUniform("f2", UniformParameters::kFloat2), {1.5f, 2.5f});
    setFloats(params.addUniform("f3", UniformParameters::kFloat3), {3.5f, 4.5f, 5.5f});
    setFloats(params.addUniform("f4", UniformParameters::kFloat4), {6.5f, 7.5f, 8.5f, 9.5f});
    // A placeholder under the name f1 sends nothing, so f1 keeps 0.5.
    params.addUniform("f1", UniformParameters::kPlaceholder);  // sends nothing
    // Passes the address of current, not its value, along with a unit offset of 3.
    params.addSamplerUniform("tex", &current, 3);
    // Steps are 1/width and 1/height of the handler: 1/200 and 1/100.
    params.addStepsUniform("samplerSteps");
    // Checked below: {1, 0.5, 0, 0.25} on 200x100, with the pairs swapped on 100x200.
    params.addKeepRatioUniform("ratioAspect", 1.0f);
    // Aspect is (200 / 100) / 4 = 0.5.
    setFloats(params.addUniform("aspect", UniformParameters::kAspectOverValue), {4.0f});

    LogCapture log;
    // The program is already bound by glUseProgram above, and the glGetUniform reads below query
    // it directly.
    params.assignUniforms(&h.handler, prog);
    EXPECT_EQ(log.text(), "");

    // Reads back only count components; any unused components of the zeroed buffer are cut off.
    auto geti = [&](const char* n, int count) {
        GLint v[4] = {0, 0, 0, 0};
        glGetUniformiv(prog, glGetUniformLocation(prog, n), v);
        return std::vector<int>(v, v + count);
    };
    auto getf = [&](const char* n, int count) {
        GLfloat v[4] = {0, 0, 0, 0};
        glGetUniformfv(prog, glGetUniformLocation(prog, n), v);
        return std::vector<float>(v, v + count);
    };
    EXPECT_EQ(geti("i1", 1), (std::vector<int>{3}));
    EXPECT_EQ(geti("i2", 2), (std::vector<int>{4, 5}));
    EXPECT_EQ(geti("i3", 3), (std::vector<int>{6, 7, 8}));
    EXPECT_EQ(geti("i4", 4), (std::vector<int>{9, 10, 11, 12}));
    EXPECT_EQ(getf("f1", 1), (std::vector<float>{0.5f}));
    EXPECT_EQ(getf("f2", 2), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(getf("f3", 3), (std::vector<float>{3.5f, 4.5f, 5.5f}));
    EXPECT_EQ(getf("f4", 4), (std::vector<float>{6.5f, 7.5f, 8.5f, 9.5f}));
    EXPECT_EQ(geti("tex", 1), (std::vector<int>{5}));  // unit offset 3 -> unit 5
    EXPECT_EQ(getf("samplerSteps", 2), (std::vector<float>{1.0f / 200, 1.0f / 100}));
    EXPECT_EQ(getf("ratioAspect", 4), (std::vector<float>{1.0f, 0.5f, 0.0f, 0.25f}));
    EXPECT_EQ(getf("aspect", 1), (std::vector<float>{0.5f}));  // (200 / 100) / 4

    GLint bound = 0;
    // Selects unit 5 so that GL_TEXTURE_BINDING_2D reports the sampler's texture.
    glActiveTexture(GL_TEXTURE5);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), tex1);
    current = tex2;  // the entry refers to the variable: the next draw binds the new texture
    params.assignUniforms(&h.handler, prog);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), tex2);
    // Restores unit 0 so later GL calls work on the default unit.
    glActiveTexture(GL_TEXTURE0);

    // Keep ratio on a portrait image.
    LoadedHandler tall(100, 200);
    // The same list on a portrait handler recomputes the ratio from the new size.
    params.assignUniforms(&tall.handler, prog);
    EXPECT_EQ(getf("ratioAspect", 4), (std::vector<float>{0.5f, 1.0f, 0.25f, 0.0f}));

    glDeleteTextures(1, &tex1);
    glDeleteTextures(1, &tex2);
}

TEST_F(Shaders, MissingUniformStopsTheList) {
    LoadedHandler h(4, 4);
    ProgramObject p;
    ASSERT_TRUE(p.initShaders(zavDefaultVertexShader,
                              "precision mediump float; uniform float a; uniform float b; void main() { gl_FragColor = vec4(a, b, 0.0, 1.0); }"));
    glUseProgram(p.programID());
    UniformParameters params;
    params.addUniform("a", UniformParameters::kFloat1)->slot[0].f = 0.25f;
    // The unknown name logs and ends the pass, so b after it is never sent.
    params.addUniform("missing", UniformParameters::kFloat1)->slot[0].f = 1.0f;
    params.addUniform("b", UniformParameters::kFloat1)->slot[0].f = 0.75f;
    LogCapture log;
    params.assignUniforms(&h.handler, p.programID());
    EXPECT_TRUE(log.contains("Uniform name missing does not exist!"));
    GLfloat a = -1, b = -1;
    glGetUniformfv(p.programID(), glGetUniformLocation(p.programID(), "a"), &a);
    glGetUniformfv(p.programID(), glGetUniformLocation(p.programID(), "b"), &b);
    EXPECT_EQ(a, 0.25f);
    // b keeps the value 0 that GL gives uniforms after a link, which shows it was not set.
    EXPECT_EQ(b, 0.0f);
}

TEST_F(Shaders, EntryNamesTypesAndLookup) {
    LoadedHandler h(4, 4);
    ProgramObject p;
    ASSERT_TRUE(p.initShaders(zavDefaultVertexShader,
                              "precision mediump float; uniform float a; void main() { gl_FragColor = vec4(a); }"));
    glUseProgram(p.programID());
    UniformParameters params;
    const std::string longName(40, 'x');
    UniformParameters::Uniform* u = params.addUniform(longName.c_str(), UniformParameters::kFloat1);
    // A 40-character name is stored cut to its first 31 characters.
    EXPECT_EQ(std::strlen(u->name), 31u);
    EXPECT_EQ(std::string(u->name), longName.substr(0, 31));

    UniformParameters dup;
    UniformParameters::Uniform* first = dup.addUniform("a", UniformParameters::kFloat1);
    dup.addUniform("a", UniformParameters::kFloat1);
    // With duplicate names, findUniform returns the first entry added; an unknown name gives
    // nullptr.
    EXPECT_EQ(dup.findUniform("a"), first);
    EXPECT_EQ(dup.findUniform("b"), nullptr);

    UniformParameters bad;
    // Neither raw type code is one that assignUniforms sends; each logs the unsupported-type
    // message once, for a count of 2.
    bad.addUniform("a", 3);
    bad.addUniform("a", 17);
    LogCapture log;
    bad.assignUniforms(&h.handler, p.programID());
    EXPECT_EQ(log.count("UniformParameters::assignUniforms: Uniform Type Not Supported!\n❌❌❌"), 2);
    // clearUniforms empties the list completely.
    bad.clearUniforms();
    EXPECT_EQ(bad.size(), 0u);
}

TEST_F(Shaders, OnACpuRendererDefaultPrecisionIsFull) {
    // llvmpipe draws the engine's looks in about half the time at full precision: there a
    // shader's default precision statements are raised, and its qualified declarations kept.
    const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    // On any other renderer the test is skipped, and the renderer name is reported.
    if (renderer.find("llvmpipe") == std::string::npos) GTEST_SKIP() << renderer;
    ShaderObject s;
    ASSERT_TRUE(s.init(GL_FRAGMENT_SHADER));
    ASSERT_TRUE(s.compile("#ifdef GL_ES\nprecision mediump float;\n#endif\nmediump vec4 c;\n"
                          "void main() { c = vec4(0.5); gl_FragColor = c; }"));
    // 256 bytes hold the whole shader source, and the buffer is zeroed so the text is terminated.
    char text[256] = {};
    glGetShaderSource(s.shaderID(), sizeof text, nullptr, text);
    // Only the default precision statement changes; the mediump on the declaration of c is kept.
    EXPECT_STREQ(text, "#ifdef GL_ES\nprecision highp float;\n#endif\nmediump vec4 c;\n"
                       "void main() { c = vec4(0.5); gl_FragColor = c; }");
}

}  // namespace
