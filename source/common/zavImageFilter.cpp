// The filter interface: every filter draws its effect from a source texture into the image handler's target.

#include "source/common/zavImageFilter.h"

#include "source/common/zavImageHandlerInterface.h"

namespace ZAV {

// Attribute 0 reads from whichever array buffer is bound when this is called. The zero offset
// starts at that buffer's first vertex, and each vertex is two floats. The handler binds its quad
// buffer before each filter runs.
void zavEnableQuadAttribute() {
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

// The list keeps ownership, so the returned pointers stay valid only while the list still holds
// those filters.
std::vector<ZAVImageFilterInterfaceAbstract*> zavFilterPointers(const ZAVFilterList& list) {
    std::vector<ZAVImageFilterInterfaceAbstract*> pointers;
    pointers.reserve(list.size());
    for (const std::unique_ptr<ZAVImageFilterInterfaceAbstract>& f : list) pointers.push_back(f.get());
    return pointers;
}

// Each unique_ptr is released before clear(), so clearing destroys nothing. The caller must delete
// every returned pointer.
std::vector<ZAVImageFilterInterfaceAbstract*> zavReleaseFilters(ZAVFilterList& list) {
    std::vector<ZAVImageFilterInterfaceAbstract*> pointers;
    pointers.reserve(list.size());
    for (std::unique_ptr<ZAVImageFilterInterfaceAbstract>& f : list) pointers.push_back(f.release());
    list.clear();
    return pointers;
}

ZAVImageFilterInterface::ZAVImageFilterInterface() {
    // An attribute binding takes effect at the program's next link, so this must come before
    // initShaders. It ties "vPosition" to attribute 0, the slot zavEnableQuadAttribute feeds.
    glBindAttribLocation(m_program.programID(), 0, "vPosition");
}

void ZAVImageFilterInterface::setUniformParameters(UniformParameters* params) {
    // Handing in the list already held does nothing. Without this check, reset would delete the
    // very object it is asked to keep.
    if (params == m_uniformParams.get()) return;
    m_uniformParams.reset(params);
}

void ZAVImageFilterInterface::setUniformParameters(std::unique_ptr<UniformParameters> params) {
    setUniformParameters(params.release());
}

// Returns 0 in any of these cases: there is no list, no uniform has that name, the uniform is not
// a sampler, or its first slot has no texture.
GLuint ZAVImageFilterInterface::pixelSamplerTexture(const char* name) {
    UniformParameters::Uniform* u = m_uniformParams ? m_uniformParams->findUniform(name) : nullptr;
    if (!u || u->type != UniformParameters::kSampler || !u->slot[0].texture) return 0;
    return *u->slot[0].texture;
}

void ZAVImageFilterInterface::prepareDraw(ZAVImageHandlerInterface* handler, GLuint srcTexture) {
    handler->bindTarget();
    glUseProgram(m_program.programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    // glUniform calls act on the program in use, so the list is sent only after glUseProgram.
    if (m_uniformParams) m_uniformParams->assignUniforms(handler, m_program.programID());
}

void ZAVImageFilterInterface::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    // Four vertices drawn as a fan make the full quad from two triangles.
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVAdvancedEffectOneStepFilterHelper::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    // This is one texel in each direction. For a 640×480 target it is (1/640, 1/480), about
    // (0.00156, 0.00208).
    glUniform2f(glGetUniformLocation(m_program.programID(), "samplerSteps"),
                1.0f / static_cast<float>(handler->width()), 1.0f / static_cast<float>(handler->height()));
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// This sends no uniform list, only "samplerSteps", once per pass.
void ZAVAdvancedEffectTwoStepFilterHelper::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    const float w = static_cast<float>(handler->width());
    const float h = static_cast<float>(handler->height());
    const GLuint program = m_program.programID();
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    handler->bindTarget();
    zavEnableQuadAttribute();
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    const GLint steps = glGetUniformLocation(program, "samplerSteps");
    glUniform2f(steps, 0.0f, 1.0f / h);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    // swapBuffers turns the texture just written into the previous result and attaches the other
    // texture as the target. The horizontal pass therefore reads the vertical result, and the
    // result ends in the target. The program stays in use, so "steps" is still a valid location.
    handler->swapBuffers();
    handler->bindTarget();
    zavEnableQuadAttribute();
    glBindTexture(GL_TEXTURE_2D, handler->previousResultTexture());
    glUniform2f(steps, 1.0f / w, 0.0f);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace ZAV
