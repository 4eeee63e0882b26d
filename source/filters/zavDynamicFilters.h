#pragma once
// Dynamic filters: their state advances once per render (each camera or video
// frame), never by a clock. One filter object serves one stream.

#include <GLES2/gl2.h>

#include <list>
#include <memory>
#include <vector>

#include "source/common/zavImageFilter.h"

namespace ZAV {

class TextureDrawer;

// A sine-wave distortion whose phase can advance by itself.
class ZAVDynamicWaveFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    // The same as setAutoMotionSpeed.
    void setIntensity(float value) override { setAutoMotionSpeed(value); }

    void setMotion(float motion);
    void setAngle(float angle);
    void setStrength(float strength);
    // Phase added per render; a speed of 0 or less stops the automatic motion.
    void setAutoMotionSpeed(float speed);

    float motion() const { return m_motion; }
    float motionSpeed() const { return m_motionSpeed; }
    float angle() const { return m_angle; }
    float strength() const { return m_strength; }
    bool autoMotion() const { return m_autoMotion; }

private:
    GLint m_motionLoc = -1;
    GLint m_angleLoc = -1;
    GLint m_strengthLoc = -1;
    float m_motion = 0.0f;
    float m_motionSpeed = 0.0f;
    float m_angle = 20.0f;
    float m_strength = 0.01f;
    bool m_autoMotion = false;
};

// A motion trail: the current frame added to a history of earlier frames, the
// older ones weaker; a full history's weights sum to 1.
class ZAVMotionFlowFilter : public ZAVImageFilterInterface {
public:
    // More frames would hold that many full-size textures per stream.
    static constexpr int kMaxTotalFrames = 32;

    ZAVMotionFlowFilter();  // makes the framebuffer: needs a current context
    ~ZAVMotionFlowFilter() override;  // the drawer's type is complete only in the source

    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float) override {}

    // Clears the history; n > 0 becomes the frame count (at most kMaxTotalFrames).
    void setTotalFrames(int n);
    // Renders skipped between two stored frames.
    void setFrameDelay(int delay) { m_frameDelay = delay; }
    // Stores a copy of the source as the newest history frame.
    virtual void pushFrame(GLuint srcTexture);
    void clearHistory();

    int totalFrames() const { return m_totalFrames; }
    int frameDelay() const { return m_frameDelay; }
    float alphaStep() const { return m_alphaStep; }
    size_t historySize() const { return m_history.size(); }

protected:
    std::list<GLuint> m_history;       // oldest first, each one of m_created
    std::vector<GLTexture> m_created;  // every texture the history made
    GLFramebuffer m_framebuffer;
    std::unique_ptr<TextureDrawer> m_drawer;
    int m_width = 0;
    int m_height = 0;
    int m_totalFrames = 10;
    int m_frameDelay = 0;
    int m_counter = 0;
    float m_alphaStep = 2.0f / (11.0f * 12.0f);
    GLint m_alphaLoc = -1;
};

// The trail with each stored frame zoomed about the centre, ramping up and back down.
class ZAVMotionFlow2Filter : public ZAVMotionFlowFilter {
public:
    void pushFrame(GLuint srcTexture) override;
    void setLoop(bool loop) { m_loop = loop; }
    float zoom() const { return m_zoom; }

private:
    float m_zoom = 1.0f;
    float m_zoomStep = 0.1f;
    float m_maxZoom = 1.8f;
    bool m_loop = false;
};

// A ghost of the image leaving it: a magnified copy about a point, growing and fading.
class ZAVSoulStuffFilter : public ZAVImageFilterInterface {
public:
    bool init() override;
    void renderToTarget(ZAVImageHandlerInterface* handler, GLuint srcTexture, GLuint vertexBuffer) override;
    void setIntensity(float) override {}

    // The zoom centre in pixels.
    void setPosition(float x, float y) {
        m_x = x;
        m_y = y;
    }
    void setLoop(bool loop) { m_loop = loop; }
    float scaling() const { return m_scaling; }

private:
    GLint m_posLoc = -1;
    GLint m_scalingLoc = -1;
    float m_scaling = 1.0f;
    float m_step = 0.1f;
    float m_maxScaling = 1.8f;
    float m_x = 360.0f;
    float m_y = 640.0f;
    bool m_loop = true;
};

ZAVDynamicWaveFilter* createDynamicWaveFilter();
ZAVMotionFlowFilter* createMotionFlowFilter();
ZAVMotionFlow2Filter* createMotionFlow2Filter();
ZAVSoulStuffFilter* createSoulStuffFilter();

}  // namespace ZAV
