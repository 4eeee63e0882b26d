// The filter interface: every filter draws its effect from a source texture into the image handler's target.

#include "zavImageFilter.h"

#include "zavImageHandler.h"

namespace ZAV {

void zavEnableQuadAttribute() {
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

ZAVImageFilterInterface::ZAVImageFilterInterface() {
    glBindAttribLocation(m_program.programID(), 0, "vPosition");
}

ZAVImageFilterInterface::~ZAVImageFilterInterface() {
    delete m_uniformParams;
    m_uniformParams = nullptr;
}

void ZAVImageFilterInterface::setUniformParameters(UniformParameters* params) {
    if (params == m_uniformParams) return;
    delete m_uniformParams;
    m_uniformParams = params;
}

GLuint ZAVImageFilterInterface::pixelSamplerTexture(const char* name) {
    UniformParameters::Uniform* u = m_uniformParams ? m_uniformParams->findUniform(name) : nullptr;
    if (!u || u->type != UniformParameters::kSampler || !u->slot[0].texture) return 0;
    return *u->slot[0].texture;
}

void ZAVImageFilterInterface::prepareDraw(ZAVImageHandler* handler, GLuint srcTexture) {
    handler->bindTarget();
    glUseProgram(m_program.programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    if (m_uniformParams) m_uniformParams->assignUniforms(handler, m_program.programID());
}

void ZAVImageFilterInterface::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVAdvancedEffectOneStepFilterHelper::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
    prepareDraw(handler, srcTexture);
    glUniform2f(glGetUniformLocation(m_program.programID(), "samplerSteps"),
                1.0f / static_cast<float>(handler->width()), 1.0f / static_cast<float>(handler->height()));
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

void ZAVAdvancedEffectTwoStepFilterHelper::renderToTarget(ZAVImageHandler* handler, GLuint srcTexture, GLuint) {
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

    handler->swapBuffers();
    handler->bindTarget();
    zavEnableQuadAttribute();
    glBindTexture(GL_TEXTURE_2D, handler->previousResultTexture());
    glUniform2f(steps, 1.0f / w, 0.0f);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

}  // namespace ZAV
