#pragma once
// Shader objects, program objects and per-filter uniform parameter lists.

#include <GLES2/gl2.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "source/common/zavGLName.h"

namespace ZAV {

class ZAVImageHandlerInterface;

// The default vertex shader shared by most filters.
extern const char* const zavDefaultVertexShader;

class ShaderObject {
public:
    ShaderObject() = default;
    ~ShaderObject();
    ShaderObject(const ShaderObject&) = delete;
    ShaderObject& operator=(const ShaderObject&) = delete;

    bool init(GLenum type);
    bool compile(const char* text);
    void clear();  // deletes the GL shader and empties the object

    GLenum type() const { return m_type; }
    GLuint shaderID() const { return m_shader.get(); }

private:
    GLenum m_type = 0;
    GLShader m_shader;
};

class ProgramObject {
public:
    ProgramObject();  // creates the GL program: needs a current context
    ~ProgramObject();
    ProgramObject(const ProgramObject&) = delete;
    ProgramObject& operator=(const ProgramObject&) = delete;

    bool initShaders(const char* vertexText, const char* fragmentText);
    bool useProgram(ShaderObject& vertex, ShaderObject& fragment, bool deleteShadersAfterLink);

    GLuint programID() const { return m_program.get(); }
    ShaderObject& vertexShader() { return m_vertex; }
    ShaderObject& fragmentShader() { return m_fragment; }

private:
    void detachAll();

    ShaderObject m_vertex;
    ShaderObject m_fragment;
    GLProgram m_program;
};

class UniformParameters {
public:
    enum Type : int {
        kInt1 = 4,
        kInt2 = 5,
        kInt3 = 6,
        kInt4 = 7,
        kFloat1 = 8,
        kFloat2 = 9,
        kFloat3 = 10,
        kFloat4 = 11,
        kPlaceholder = 12,
        kSampler = 13,
        kSteps = 14,
        kKeepRatio = 15,
        kAspectOverValue = 16,
    };

    union Slot {
        GLint i;
        GLfloat f;
        const GLuint* texture;
    };

    struct Uniform {
        char name[32];
        int type;
        Slot slot[4];
    };

    UniformParameters() = default;
    ~UniformParameters();
    UniformParameters(const UniformParameters&) = delete;
    UniformParameters& operator=(const UniformParameters&) = delete;

    void addSamplerUniform(const char* name, const GLuint* texture, int unitOffset);
    void addStepsUniform(const char* name);
    void addKeepRatioUniform(const char* name, float ratio);
    // Appends an entry of any type with its slots; the typed adders above are the usual way.
    Uniform* addUniform(const char* name, int type);

    Uniform* findUniform(const char* name);
    void clearUniforms();
    void assignUniforms(ZAVImageHandlerInterface* handler, GLuint programID);

    size_t size() const { return m_uniforms.size(); }

private:
    std::vector<std::unique_ptr<Uniform>> m_uniforms;
};

}  // namespace ZAV
