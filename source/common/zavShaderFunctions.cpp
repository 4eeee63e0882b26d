// Shader objects, program objects and per-filter uniform parameter lists.

#include "source/common/zavShaderFunctions.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavLog.h"
#include "source/common/zavShaderText.h"

namespace ZAV {

// Quad corners in clip space, -1 to 1, map to texture coordinates 0 to 1 by (p + 1) / 2, so a
// corner at (-1, -1) samples (0, 0) and one at (1, 1) samples (1, 1).
const char* const zavDefaultVertexShader =
    "attribute vec2 vPosition;\n"
    "varying vec2 textureCoordinate;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  textureCoordinate = (vPosition.xy + 1.0) / 2.0;\n"
    "}\n";

namespace {

// A renderer that runs shaders on the CPU computes in 32-bit floats; lower precisions
// are emulated there, converting at every operation, and only cost time. Shaders
// compiled for such a renderer ask for full precision throughout: results as close
// or closer, and a look draws in about half the time.
bool rendererPrefersFullPrecision() {
    // -1 means not yet known, and 0 and 1 are the cached answers. Relaxed order is enough because
    // concurrent first callers compute and store the same value.
    static std::atomic<int> known{-1};
    int prefers = known.load(std::memory_order_relaxed);
    if (prefers < 0) {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // Returning before the store leaves the cache at -1, so a later call made with a current
        // context asks the driver again.
        if (!renderer) return false;  // no current context: the compile fails anyway
        prefers = std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe") ? 1 : 0;
        known.store(prefers, std::memory_order_relaxed);
    }
    return prefers == 1;
}

}  // namespace

// ShaderObject

ShaderObject::~ShaderObject() { clear(); }

// The type is reset as well, so a later init sets it again before compile creates a new shader.
void ShaderObject::clear() {
    m_shader.reset();
    m_type = 0;
}

// An existing shader is kept as it is, and only the stored type changes.
bool ShaderObject::init(GLenum type) {
    m_type = type;
    if (!m_shader) m_shader.reset(glCreateShader(type));
    return bool(m_shader);
}

bool ShaderObject::compile(const char* text) {
    // The shader is created here when init was not called or clear emptied the object, using the
    // stored type.
    if (!m_shader) {
        m_shader.reset(glCreateShader(m_type));
        if (!m_shader) {
            ZAV_LOG_ERROR_TIGHT("glCreateShader Failed!");
            return false;
        }
    }
    const GLuint shader = m_shader.get();
    // Declared at function scope so that the raised text stays alive until glShaderSource has read
    // it.
    std::string raised;
    if (text && rendererPrefersFullPrecision()) {
        raised = zavShaderTextAtFullPrecision(text);
        text = raised.c_str();
    }
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return true;
    GLint logLength = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength >= 1) {
        // The buffer is one byte longer than the reported length and all zero, and the written
        // count is clamped to 0..logLength, so the terminator always lands inside the buffer. For
        // example, logLength 40 and written 39 end the string at index 39.
        std::vector<char> log(static_cast<size_t>(logLength) + 1, '\0');
        GLsizei written = 0;
        glGetShaderInfoLog(shader, logLength, &written, log.data());
        if (written < 0) written = 0;
        if (written > logLength) written = logLength;
        log[static_cast<size_t>(written)] = '\0';
        ZAV_LOG_ERROR("Shader %d compile faild: \n%s", static_cast<int>(shader), log.data());
    }
    return false;
}

// ProgramObject

ProgramObject::ProgramObject() : m_program(glCreateProgram()) {}

ProgramObject::~ProgramObject() {
    if (m_program) detachAll();
}

void ProgramObject::detachAll() {
    // At most 32 attached shaders are read, and the loop also stops at 32 whatever count the
    // driver reports.
    GLuint shaders[32];
    GLsizei count = 0;
    glGetAttachedShaders(m_program.get(), 32, &count, shaders);
    for (GLsizei i = 0; i < count && i < 32; ++i) glDetachShader(m_program.get(), shaders[i]);
}

bool ProgramObject::initShaders(const char* vertexText, const char* fragmentText) {
    // The vertex shader comes first, then the fragment shader, and any failure returns before
    // linking. Passing true clears both shader objects after the link, whether it succeeds or not.
    if (!m_vertex.init(GL_VERTEX_SHADER) || !m_vertex.compile(vertexText)) return false;
    if (!m_fragment.init(GL_FRAGMENT_SHADER) || !m_fragment.compile(fragmentText)) return false;
    return useProgram(m_vertex, m_fragment, true);
}

bool ProgramObject::useProgram(ShaderObject& vertex, ShaderObject& fragment, bool deleteShadersAfterLink) {
    // Detaching first keeps the shaders of an earlier link from staying attached next to the new
    // pair.
    if (m_program) {
        detachAll();
        ZAV_REPORT_GL_ERRORS("Detach Shaders in useProgram");
    } else {
        m_program.reset(glCreateProgram());
    }
    const GLuint program = m_program.get();
    glAttachShader(program, vertex.shaderID());
    glAttachShader(program, fragment.shaderID());
    ZAV_REPORT_GL_ERRORS("Attach Shaders in useProgram");
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    // This runs before the status is checked, so a failed link clears the shader objects too.
    if (deleteShadersAfterLink) {
        vertex.clear();
        fragment.clear();
    }
    if (status == GL_TRUE) {
        ZAV_REPORT_GL_ERRORS("Link Program");
        return true;
    }
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength != 0 && logLength > 0) {
        std::vector<char> log(static_cast<size_t>(logLength) + 1, '\0');
        GLsizei written = 0;
        glGetProgramInfoLog(program, logLength, &written, log.data());
        if (written < 0) written = 0;
        if (written > logLength) written = logLength;
        log[static_cast<size_t>(written)] = '\0';
        // A failed link writes two frames: this one with the driver log, then the generic one
        // below, which is written even when the log is empty.
        ZAV_LOG_ERROR_TIGHT("Failed to link the program!\n%s", log.data());
    }
    ZAV_LOG_ERROR("LINK %d Failed", static_cast<int>(program));
    return false;
}

// UniformParameters

UniformParameters::~UniformParameters() { clearUniforms(); }

UniformParameters::Uniform* UniformParameters::addUniform(const char* name, int type) {
    // Each entry lives in its own heap block, so the returned pointer stays valid while the vector
    // grows, until clearUniforms or destruction.
    auto u = std::make_unique<Uniform>();
    // Zeroing leaves unused slots at 0, so a Float4 entry with only slot 0 set sends zeros for the
    // rest.
    std::memset(u.get(), 0, sizeof(Uniform));
    // At most 31 characters and the terminator.
    std::strncpy(u->name, name ? name : "", sizeof(u->name) - 1);
    // A longer name is cut to 31 bytes, and assignUniforms then looks up the cut name. A null name
    // becomes an empty one.
    u->name[sizeof(u->name) - 1] = '\0';
    u->type = type;
    m_uniforms.push_back(std::move(u));
    return m_uniforms.back().get();
}

void UniformParameters::addSamplerUniform(const char* name, const GLuint* texture, int unitOffset) {
    Uniform* u = addUniform(name, kSampler);
    // The texture is held by address and read at each assignUniforms, so a texture name changed
    // after registration is picked up.
    u->slot[0].texture = texture;
    u->slot[1].i = unitOffset;
}

void UniformParameters::addStepsUniform(const char* name) { addUniform(name, kSteps); }

void UniformParameters::addKeepRatioUniform(const char* name, float ratio) {
    Uniform* u = addUniform(name, kKeepRatio);
    u->slot[0].f = ratio;
}

UniformParameters::Uniform* UniformParameters::findUniform(const char* name) {
    if (!name) return nullptr;
    // The search is linear, and with duplicate names the first entry added wins.
    for (const std::unique_ptr<Uniform>& u : m_uniforms)
        if (std::strcmp(u->name, name) == 0) return u.get();
    return nullptr;
}

void UniformParameters::clearUniforms() { m_uniforms.clear(); }

void UniformParameters::assignUniforms(ZAVImageHandlerInterface* handler, GLuint programID) {
    // A null handler gives a size of 0 by 0, which the Steps, KeepRatio and AspectOverValue
    // entries divide by.
    const float width = handler ? static_cast<float>(handler->width()) : 0.0f;
    const float height = handler ? static_cast<float>(handler->height()) : 0.0f;
    for (const std::unique_ptr<Uniform>& u : m_uniforms) {
        const GLint loc = glGetUniformLocation(programID, u->name);
        if (loc < 0) {
            ZAV_LOG_ERROR("Uniform name %s does not exist!", u->name);
            // This returns instead of skipping, so entries after a missing name are not set on
            // this pass.
            return;
        }
        const Slot* s = u->slot;
        switch (u->type) {
            case kInt1: glUniform1i(loc, s[0].i); break;
            case kInt2: glUniform2i(loc, s[0].i, s[1].i); break;
            case kInt3: glUniform3i(loc, s[0].i, s[1].i, s[2].i); break;
            case kInt4: glUniform4i(loc, s[0].i, s[1].i, s[2].i, s[3].i); break;
            case kFloat1: glUniform1f(loc, s[0].f); break;
            case kFloat2: glUniform2f(loc, s[0].f, s[1].f); break;
            case kFloat3: glUniform3f(loc, s[0].f, s[1].f, s[2].f); break;
            case kFloat4: glUniform4f(loc, s[0].f, s[1].f, s[2].f, s[3].f); break;
            case kPlaceholder: break;
            case kSampler:
                // Units count from 2: offset 1 binds on unit 3 and sets the sampler to 3.
                glActiveTexture(GL_TEXTURE2 + static_cast<GLenum>(s[1].i));
                glBindTexture(GL_TEXTURE_2D, s[0].texture ? *s[0].texture : 0);
                glUniform1i(loc, s[1].i + 2);
                break;
            // This is one texel step in each direction: a 1920 by 1080 image gives (1/1920,
            // 1/1080).
            case kSteps: glUniform2f(loc, 1.0f / width, 1.0f / height); break;
            // Fits ratio r into an image of aspect a = width / height as scale x, scale y, offset
            // x, offset y, centring the leftover. A square image with r = 2 gives (0.5, 1, 0.25,
            // 0), and a 2:1 image with r = 1 gives (1, 0.5, 0, 0.25).
            case kKeepRatio: {
                const float r = s[0].f;
                const float a = width / height;
                if (a <= r)
                    glUniform4f(loc, a / r, 1.0f, (1.0f - a / r) * 0.5f, 0.0f);
                else
                    glUniform4f(loc, 1.0f, r / a, 0.0f, (1.0f - r / a) * 0.5f);
                break;
            }
            // The aspect is divided by the stored value: a 1920 by 1080 image (1.778) with value
            // 1.778 gives about 1.
            case kAspectOverValue: glUniform1f(loc, (width / height) / s[0].f); break;
            default: ZAV_LOG_ERROR_TIGHT("UniformParameters::assignUniforms: Uniform Type Not Supported!"); break;
        }
    }
}

}  // namespace ZAV
