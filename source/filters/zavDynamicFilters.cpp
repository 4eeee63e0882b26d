// Dynamic filters: their state advances once per render (each camera or video frame), never by a clock.

#include "source/filters/zavDynamicFilters.h"

#include <cmath>

#include "source/common/zavGLFunctions.h"
#include "source/common/zavImageHandlerInterface.h"
#include "source/common/zavShaderPrecision.h"
#include "source/common/zavTextureDrawer.h"

namespace ZAV {

namespace {

// Each coordinate is shifted along itself by strength * sin(motion + coordinate * angle), x by x
// and y by y. With the defaults (angle 20, strength 0.01) the sample moves by at most 1% of the
// frame.
const char* const kWaveFragment =
    ZAV_SHADER_MEDIUMP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float motion;\n"
    "uniform float angle;\n"
    "uniform float strength;\n"
    "void main() {\n"
    "  vec2 t = textureCoordinate;\n"
    "  vec2 c = vec2(t.x + strength * sin(motion + t.x * angle), t.y + strength * sin(motion + t.y * angle));\n"
    "  gl_FragColor = texture2D(inputImageTexture, c);\n"
    "}\n";

// The source scaled by alpha; drawn several times with additive blending, this sums weighted
// frames.
const char* const kFlowFragment =
    ZAV_SHADER_LOWP
    "varying vec2 textureCoordinate;\n"
    "uniform sampler2D inputImageTexture;\n"
    "uniform float alpha;\n"
    "void main() {\n"
    "  gl_FragColor = texture2D(inputImageTexture, textureCoordinate) * alpha;\n"
    "}\n";

// soulStuffPos is in 0..1, and scaling receives 1 / m_scaling, so m_scaling 1.4 samples a copy
// magnified 1.4 times about that point. Its alpha is 1 - (1.4 - 1) / 0.8 = 0.5; it is 1 at
// magnification 1 and 0 at 1.8.
const char* const kSoulStuffVertex =
    "attribute vec2 vPosition;\n"
    "varying vec2 textureCoordinate;\n"
    "varying vec2 soulStuffCoord;\n"
    "varying float soulStuffAlpha;\n"
    "uniform vec2 soulStuffPos;\n"
    "uniform float scaling;\n"
    "void main() {\n"
    "  gl_Position = vec4(vPosition, 0.0, 1.0);\n"
    "  vec2 coord = (vPosition + 1.0) / 2.0;\n"
    "  textureCoordinate = coord;\n"
    "  soulStuffCoord = (coord - soulStuffPos) * scaling + soulStuffPos;\n"
    "  soulStuffAlpha = 1.0 - ((1.0 / scaling) - 1.0) / 0.8;\n"
    "}\n";

// The output alpha is forced to 1, whatever the source holds.
const char* const kSoulStuffFragment =
    ZAV_SHADER_LOWP
    "varying vec2 textureCoordinate;\n"
    "varying vec2 soulStuffCoord;\n"
    "varying float soulStuffAlpha;\n"
    "uniform sampler2D inputImageTexture;\n"
    "void main() {\n"
    "  vec4 a = texture2D(inputImageTexture, textureCoordinate);\n"
    "  vec4 b = texture2D(inputImageTexture, soulStuffCoord);\n"
    "  gl_FragColor = vec4(mix(a.rgb, b.rgb, soulStuffAlpha), 1.0);\n"
    "}\n";

constexpr float kPi = 3.14159f;

}  // namespace

// ZAVDynamicWaveFilter

bool ZAVDynamicWaveFilter::init() {
    // Angle and strength go through their setters so the uniforms match the fields; the motion
    // uniform keeps the zero it gets when the program links.
    if (!initShaders(zavDefaultVertexShader, kWaveFragment)) return false;
    m_motionLoc = glGetUniformLocation(programID(), "motion");
    m_angleLoc = glGetUniformLocation(programID(), "angle");
    m_strengthLoc = glGetUniformLocation(programID(), "strength");
    setAngle(20.0f);
    setStrength(0.01f);
    m_motion = 0.0f;
    m_autoMotion = false;
    return true;
}

// Makes the program current because glUniform writes to the current program; needs a current
// context and a finished init.
void ZAVDynamicWaveFilter::setMotion(float motion) {
    m_motion = motion;
    glUseProgram(programID());
    glUniform1f(m_motionLoc, motion);
}

void ZAVDynamicWaveFilter::setAngle(float angle) {
    m_angle = angle;
    glUseProgram(programID());
    glUniform1f(m_angleLoc, angle);
}

void ZAVDynamicWaveFilter::setStrength(float strength) {
    m_strength = strength;
    glUseProgram(programID());
    glUniform1f(m_strengthLoc, strength);
}

// A speed of 0 or less stops the advance but keeps the current phase.
void ZAVDynamicWaveFilter::setAutoMotionSpeed(float speed) {
    m_motionSpeed = speed;
    m_autoMotion = speed > 0.0f;
}

void ZAVDynamicWaveFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    handler->bindTarget();
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    // The phase wraps after angle * kPi. For example, with speed 1 and angle 20 it climbs to about
    // 63 and then drops to about 0.17.
    if (m_autoMotion) {
        m_motion += m_motionSpeed;
        glUniform1f(m_motionLoc, m_motion);
        // The wrap shows from the next render on.
        if (m_motion > m_angle * kPi) m_motion -= m_angle * kPi;
    }
    // Assigned after the motion, so a value the list sets for one of these uniforms wins for this
    // draw.
    if (m_uniformParams) m_uniformParams->assignUniforms(handler, programID());
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// ZAVMotionFlowFilter

ZAVMotionFlowFilter::ZAVMotionFlowFilter() : m_framebuffer(GLFramebuffer::generate()) {}

ZAVMotionFlowFilter::~ZAVMotionFlowFilter() = default;

// Re-applying the frame count recomputes the alpha step and empties the history.
bool ZAVMotionFlowFilter::init() {
    if (!initShaders(zavDefaultVertexShader, kFlowFragment)) return false;
    if (!m_drawer) m_drawer.reset(TextureDrawer::create());
    if (!m_drawer) return false;
    setTotalFrames(m_totalFrames);
    m_alphaLoc = glGetUniformLocation(programID(), "alpha");
    return true;
}

// Weights step, 2*step, ... (n + 1)*step sum to step * (n + 1)(n + 2) / 2 = 1. For n = 10 the step
// is 2/132 ≈ 0.015. For n <= 0 the history is still cleared, but the count and step are kept.
void ZAVMotionFlowFilter::setTotalFrames(int n) {
    clearHistory();
    if (n <= 0) return;
    m_totalFrames = n < kMaxTotalFrames ? n : kMaxTotalFrames;
    const float f = static_cast<float>(m_totalFrames);
    m_alphaStep = 2.0f / ((f + 1.0f) * (f + 2.0f));
}

// m_history only names textures in m_created, so both are emptied together.
void ZAVMotionFlowFilter::clearHistory() {
    m_history.clear();
    m_created.clear();
}

// Until the history is full, a texture of the current size is made for each frame; after that the
// oldest is reused. If the allocation fails, the frame is skipped. Drawing uses whatever viewport
// is set, which the zoomed trail relies on.
void ZAVMotionFlowFilter::pushFrame(GLuint srcTexture) {
    GLuint texture = 0;
    if (m_history.size() < static_cast<size_t>(m_totalFrames)) {
        texture = zavCreateTextureFromBuffer(nullptr, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR,
                                             GL_CLAMP_TO_EDGE);
        if (texture == 0) return;
        m_created.emplace_back(texture);
    } else {
        texture = m_history.front();
        m_history.pop_front();
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    m_drawer->drawTexture(srcTexture);
    m_history.push_back(texture);
}

void ZAVMotionFlowFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    // Stored frames have the old size, so a size change restarts the history.
    if (m_width != handler->width() || m_height != handler->height()) {
        clearHistory();
        m_width = handler->width();
        m_height = handler->height();
    }
    handler->bindTarget();
    // Cleared to transparent black because every draw below adds to the target.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(programID());
    zavEnableQuadAttribute();
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_BLEND);
    // With h stored frames the k-th oldest gets weight k * step and the current frame (h + 1) *
    // step. The sum reaches 1 only when the history is full. With an empty history and n = 10, the
    // current frame is drawn at about 0.015.
    glBlendFunc(GL_ONE, GL_ONE);
    float a = 0.0f;
    for (GLuint frame : m_history) {
        a += m_alphaStep;
        glUniform1f(m_alphaLoc, a);
        glBindTexture(GL_TEXTURE_2D, frame);
        glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    }
    glUniform1f(m_alphaLoc, a + m_alphaStep);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    glDisable(GL_BLEND);

    // Pushes one frame every frameDelay + 1 renders, after drawing, so it shows in the trail from
    // the next render.
    if (m_counter < m_frameDelay) {
        ++m_counter;
    } else {
        m_counter = 0;
        pushFrame(srcTexture);
    }
}

// ZAVMotionFlow2Filter

void ZAVMotionFlow2Filter::pushFrame(GLuint srcTexture) {
    // With step 0.1 and maximum 1.8 the zoom rises per stored frame to about 1.8 and then falls.
    // Below 1 it is clamped to 1 and either rises again (loop) or stays.
    m_zoom += m_zoomStep;
    if (m_zoom >= m_maxZoom) {
        m_zoomStep = -std::fabs(m_zoomStep);
    } else if (m_zoom < 1.0f) {
        m_zoom = 1.0f;
        m_zoomStep = m_loop ? std::fabs(m_zoomStep) : 0.0f;
    }
    // The viewport is larger than the target and centred, so the stored frame is magnified and
    // cropped. For example, zoom 1.5 on a width of 720 gives w = 1080 at x = -180.
    const int w = static_cast<int>(m_zoom * static_cast<float>(m_width));
    const int h = static_cast<int>(m_zoom * static_cast<float>(m_height));
    glViewport((m_width - w) / 2, (m_height - h) / 2, w, h);
    ZAVMotionFlowFilter::pushFrame(srcTexture);
    glViewport(0, 0, m_width, m_height);
}

// ZAVSoulStuffFilter

bool ZAVSoulStuffFilter::init() {
    // The raw pixel position set here is replaced by a normalized one on every render.
    if (!initShaders(kSoulStuffVertex, kSoulStuffFragment)) return false;
    m_posLoc = glGetUniformLocation(programID(), "soulStuffPos");
    m_scalingLoc = glGetUniformLocation(programID(), "scaling");
    glUseProgram(programID());
    glUniform2f(m_posLoc, m_x, m_y);
    return true;
}

// Grows by step each render; on reaching the maximum it restarts at 1 and, without loop, stops.
// While stopped at 1 nothing is drawn, and the frame is passed on through the handler's
// swapBuffers.
void ZAVSoulStuffFilter::renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint) {
    m_scaling += m_step;
    if (m_scaling >= m_maxScaling) {
        m_scaling = 1.0f;
        if (!m_loop) m_step = 0.0f;
    } else if (m_scaling == 1.0f) {
        handler->swapBuffers();
        return;
    }
    handler->bindTarget();
    glUseProgram(programID());
    // Converted from pixels to 0..1 on every render; the default (360, 640) is the centre of a
    // 720x1280 frame.
    glUniform2f(m_posLoc, m_x / static_cast<float>(handler->width()), m_y / static_cast<float>(handler->height()));
    glUniform1f(m_scalingLoc, 1.0f / m_scaling);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, srcTexture);
    zavEnableQuadAttribute();
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
}

// Factories

ZAVDynamicWaveFilter* createDynamicWaveFilter() { return ZAVImageFilterInterface::createFilter<ZAVDynamicWaveFilter>(); }
ZAVMotionFlowFilter* createMotionFlowFilter() { return ZAVImageFilterInterface::createFilter<ZAVMotionFlowFilter>(); }
ZAVMotionFlow2Filter* createMotionFlow2Filter() { return ZAVImageFilterInterface::createFilter<ZAVMotionFlow2Filter>(); }
ZAVSoulStuffFilter* createSoulStuffFilter() { return ZAVImageFilterInterface::createFilter<ZAVSoulStuffFilter>(); }

}  // namespace ZAV
