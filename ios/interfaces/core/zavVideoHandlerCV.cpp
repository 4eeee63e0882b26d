// The image handler for camera and video frames: a bi-planar YUV pixel buffer comes in through the texture
// cache (luma as a one-channel and chroma as a two-channel texture) and the YUV drawer converts it by the
// buffer's coding into the handler's RGBA target in one draw, turned and flipped as the drawer is set.

#include "ios/interfaces/core/zavVideoHandlerCV.h"

#include <algorithm>

#include "platform/gl/zavGLContext.h"
#include "source/common/zavGLFunctions.h"
#include "source/common/zavLog.h"
#include "source/filters/zavMutipleEffectFilter.h"

namespace ZAV {

ZAVVideoHandlerCV::~ZAVVideoHandlerCV() {
    m_yuvDrawer.reset();
    m_lumaTexture.reset();
    m_chromaTexture.reset();
    if (m_textureCache) m_textureCache->flush();
    m_textureCache.reset();
}

bool ZAVVideoHandlerCV::initHandler() {
    m_keepSource = false;
    m_textureCache = platform::TextureCache::create(platform::GLContext::current());
    if (!m_textureCache) return false;
    if (!m_vertexBuffer) m_vertexBuffer.reset(zavCreateQuadVertexBuffer());
    m_yuvDrawer.reset();
    m_yuvDrawer.reset(TextureDrawer::create<TextureDrawerYUV>("TextureDrawerYUV"));
    m_drawerColour.reset();
    return true;
}

void ZAVVideoHandlerCV::replaceYUVDrawer(TextureDrawerYUV* drawer, bool deleteOlder) {
    if (drawer == m_yuvDrawer.get()) return;
    if (!deleteOlder) m_yuvDrawer.release();  // the caller keeps the older one
    m_yuvDrawer.reset(drawer);
    m_drawerColour.reset();
}

void ZAVVideoHandlerCV::setDrawerConversion(const platform::PixelBuffer& pixelBuffer) {
    // Chroma sample k covers pixels 2k and 2k + 1: with an odd size the last one is half outside.
    const std::pair<int, int> chromaSize{pixelBuffer.planeWidth(1), pixelBuffer.planeHeight(1)};
    if (m_drawerChromaSize != chromaSize || !m_drawerColour) {
        m_yuvDrawer->setChromaScale(
            static_cast<float>(pixelBuffer.width()) / static_cast<float>(2 * chromaSize.first),
            static_cast<float>(pixelBuffer.height()) / static_cast<float>(2 * chromaSize.second));
        m_drawerChromaSize = chromaSize;
    }
    const platform::VideoColour colour = platform::videoColourOfPixelBuffer(pixelBuffer);
    if (m_drawerColour == colour) return;
    const platform::YCbCrToRGB t = platform::yCbCrToRGB(colour);
    GLfloat matrix[9];
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            matrix[column * 3 + row] = static_cast<GLfloat>(t.m[size_t(row)][size_t(column)]);
    const GLfloat offset[3] = {static_cast<GLfloat>(t.offset[0] / 255.0), static_cast<GLfloat>(t.offset[1] / 255.0),
                               static_cast<GLfloat>(t.offset[2] / 255.0)};
    m_yuvDrawer->setConversion(matrix, offset);
    m_drawerColour = colour;
}

void ZAVVideoHandlerCV::releaseFrameTextures() {
    // Back to the cache, which fills them in place for the next frame of the same size.
    m_lumaTexture.reset();
    m_chromaTexture.reset();
}

bool ZAVVideoHandlerCV::prepareFrame(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer, bool newFrame) {
    if (!pixelBuffer || pixelBuffer->width() <= 0 || pixelBuffer->height() <= 0) return false;
    if (!m_textureCache) {
        ZAV_LOG_ERROR_TIGHT("ZAVVideoHandlerCV - not initialised (no texture cache)");
        return false;
    }
    if (!m_yuvDrawer) {
        ZAV_LOG_ERROR_TIGHT("ZAVVideoHandlerCV - no YUV drawer, frame not converted");
        return false;
    }
    if (pixelBuffer->pixelFormat() != platform::kPixelFormat420f &&
        pixelBuffer->pixelFormat() != platform::kPixelFormat420v) {
        ZAV_LOG_ERROR_TIGHT("ZAVVideoHandlerCV - not a bi-planar YUV frame");
        return false;
    }
    setDrawerConversion(*pixelBuffer);
    const int width = pixelBuffer->width(), height = pixelBuffer->height();
    const bool reverse = m_reverseTargetSize.load();
    const int targetWidth = reverse ? height : width;
    const int targetHeight = reverse ? width : height;
    if (targetWidth != m_width || targetHeight != m_height || !m_targetTexture) {
        m_width = targetWidth;
        m_height = targetHeight;
        if (!initImageFBO(nullptr, targetWidth, targetHeight, GL_RGBA, GL_UNSIGNED_BYTE, 4)) {
            // Forget the size, so that the next frame sets the target up again.
            m_width = 0;
            m_height = 0;
            ZAV_LOG_ERROR_TIGHT("ZAVVideoHandlerCV - initImageFBO failed!");
            return false;
        }
    }
    if (newFrame && !keepPreviousResult()) return false;
    int status = 0;
    m_lumaTexture = m_textureCache->createTextureFromImage(pixelBuffer, GL_TEXTURE_2D, GL_RED_EXT, width, height,
                                                           GL_RED_EXT, GL_UNSIGNED_BYTE, 0, &status);
    if (m_lumaTexture)
        m_chromaTexture = m_textureCache->createTextureFromImage(
            pixelBuffer, GL_TEXTURE_2D, GL_RG_EXT, pixelBuffer->planeWidth(1), pixelBuffer->planeHeight(1), GL_RG_EXT,
            GL_UNSIGNED_BYTE, 1, &status);
    if (!m_lumaTexture || !m_chromaTexture) {
        releaseFrameTextures();
        ZAV_LOG_ERROR_TIGHT("Error at CVOpenGLESTextureCacheCreateTextureFromImage (%d)", status);
        return false;
    }
    // The cache hands every texture out filtering linearly.
    const GLint chromaFilter = m_chromaNearest.load() ? GL_NEAREST : GL_LINEAR;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(m_chromaTexture->target(), m_chromaTexture->name());
    glTexParameteri(m_chromaTexture->target(), GL_TEXTURE_MIN_FILTER, chromaFilter);
    glTexParameteri(m_chromaTexture->target(), GL_TEXTURE_MAG_FILTER, chromaFilter);
    // Luma maps texel for pixel onto the target (turned or not): the nearest texel is the
    // exact one, and cheaper to read than a blend of four.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_lumaTexture->target(), m_lumaTexture->name());
    glTexParameteri(m_lumaTexture->target(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(m_lumaTexture->target(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return true;
}

bool ZAVVideoHandlerCV::keepPreviousResult() {
    m_resultInPrevious = false;
    if (!m_keepsPreviousResult) {
        m_spareTexture.reset();
        m_spareSize = {0, 0};
        return true;
    }
    // The previous result takes the previous pass's place, and this frame is made in the
    // texture that had it: a look of one pass (or none) never reads that place.
    swap(m_targetTexture, m_prevTexture);
    m_resultInPrevious = true;
    return true;
}

void ZAVVideoHandlerCV::swapBuffers() {
    if (m_resultInPrevious) {
        // A second pass reads the previous pass's texture: the kept result moves aside first,
        // into a texture made (once, at the target's size) for it.
        if (!m_spareTexture || m_spareSize != std::pair<int, int>(m_width, m_height)) {
            m_spareTexture.reset(zavCreateTextureFromBuffer(nullptr, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, 4,
                                                            0, GL_LINEAR, GL_CLAMP_TO_EDGE));
            m_spareSize = {m_width, m_height};
        }
        if (m_spareTexture)
            swap(m_prevTexture, m_spareTexture);
        else
            ZAV_LOG_ERROR_TIGHT("ZAVVideoHandlerCV - no texture to keep the previous result in");
        m_resultInPrevious = false;
    }
    ZAVImageHandler::swapBuffers();
}

bool ZAVVideoHandlerCV::bindConversionTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targetTexture.get(), 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        releaseFrameTextures();
        ZAV_LOG_ERROR("Image Handler initImageFBO failed!");
        return false;
    }
    glViewport(0, 0, m_width, m_height);
    glDisable(GL_BLEND);
    return true;
}

bool ZAVVideoHandlerCV::updateFrameWithPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer) {
    return convertFrame(pixelBuffer, true);
}

bool ZAVVideoHandlerCV::convertFrame(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer, bool newFrame) {
    if (!prepareFrame(pixelBuffer, newFrame) || !bindConversionTarget()) return false;
    // Luma maps texel for pixel onto the target (turned or not): the nearest texel is the
    // exact one, and cheaper to read than a blend of four.
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(m_lumaTexture->target(), m_lumaTexture->name());
    glTexParameteri(m_lumaTexture->target(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(m_lumaTexture->target(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(m_chromaTexture->target(), m_chromaTexture->name());
    glTexParameteri(m_chromaTexture->target(), GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(m_chromaTexture->target(), GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glActiveTexture(GL_TEXTURE0);
    m_yuvDrawer->bindVertexBuffer();
    m_yuvDrawer->draw();
    releaseFrameTextures();
    return true;
}

bool ZAVVideoHandlerCV::processFrameWithPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer) {
    m_conversionFolded = false;
    auto* look = m_filters.empty() ? nullptr : dynamic_cast<ZAVMutipleEffectFilter*>(m_filters.front().get());
    if (!look) {
        if (!updateFrameWithPixelBuffer(pixelBuffer)) return false;
        runFilters();
        return true;
    }
    if (!prepareFrame(pixelBuffer, true) || !bindConversionTarget()) return false;
    // The luma and chroma planes on the drawer's units 0 and 1.
    const std::vector<GLuint> planes = {m_lumaTexture->name(), m_chromaTexture->name()};
    const bool folded = look->renderFromDrawer(this, m_yuvDrawer.get(), planes, m_vertexBuffer.get());
    if (!folded) {
        releaseFrameTextures();
        if (!convertFrame(pixelBuffer, false)) return false;
        runFilters();
        return true;
    }
    m_conversionFolded = true;
    glFlush();
    releaseFrameTextures();
    runFiltersFrom(1);
    return true;
}

void ZAVVideoHandlerCV::runFilters() {
    if (m_filters.empty() || !m_targetTexture) {
        glFlush();
        return;
    }
    ZAVImageHandler::runFilters();
    glFinish();
}

void ZAVVideoHandlerCV::runFiltersFrom(size_t first) {
    glDisable(GL_BLEND);
    for (size_t i = first; i < m_filters.size(); ++i) {
        swapBuffers();
        glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer.get());
        m_filters[i]->renderToTarget(this, m_prevTexture.get(), m_vertexBuffer.get());
        glFlush();
    }
    glFinish();
}

GLuint ZAVVideoHandlerCV::processFrameAsCodedPairs(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer,
                                                  const GLfloat coding[3][4]) {
    auto* look = m_filters.size() == 1 ? dynamic_cast<ZAVMutipleEffectFilter*>(m_filters.front().get()) : nullptr;
    if (!look || !pixelBuffer || !m_textureCache || !m_yuvDrawer || !m_yuvDrawer->drawsUpright() ||
        m_reverseTargetSize.load())
        return 0;
    const int width = pixelBuffer->width(), height = pixelBuffer->height();
    if (width < 2 || height < 2 || width % 2 || height % 2 ||
        (pixelBuffer->pixelFormat() != platform::kPixelFormat420f &&
         pixelBuffer->pixelFormat() != platform::kPixelFormat420v) ||
        pixelBuffer->planeWidth(1) != width / 2 || pixelBuffer->planeHeight(1) != height / 2)
        return 0;
    setDrawerConversion(*pixelBuffer);
    if (m_pairSize != std::pair<int, int>(width, height)) {
        for (GLTexture& t : m_pairTextures)
            t.reset(zavCreateTextureFromBuffer(nullptr, width / 2, height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_NEAREST,
                                               GL_CLAMP_TO_EDGE));
        m_pairSize = {width, height};
    }
    GLTexture& target = m_pairTextures[m_nextPairTexture];
    if (!m_framebuffer) m_framebuffer = GLFramebuffer::generate();
    if (!target || !m_framebuffer) return 0;
    // The luma plane as two samples a texel, the chroma plane as it is; both read nearest.
    int status = 0;
    auto luma = m_textureCache->createTextureFromImage(pixelBuffer, GL_TEXTURE_2D, GL_RG_EXT, width / 2, height,
                                                      GL_RG_EXT, GL_UNSIGNED_BYTE, 0, &status);
    auto chroma = luma ? m_textureCache->createTextureFromImage(pixelBuffer, GL_TEXTURE_2D, GL_RG_EXT, width / 2,
                                                               height / 2, GL_RG_EXT, GL_UNSIGNED_BYTE, 1, &status)
                       : nullptr;
    if (!luma || !chroma) {
        ZAV_LOG_ERROR_TIGHT("Error at CVOpenGLESTextureCacheCreateTextureFromImage (%d)", status);
        return 0;
    }
    for (const auto& plane : {luma, chroma}) {
        glBindTexture(plane->target(), plane->name());
        glTexParameteri(plane->target(), GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(plane->target(), GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.get(), 0);
    glViewport(0, 0, width / 2, height);
    glDisable(GL_BLEND);
    ZAVFusedPixelPass::CodedPairs pairs;
    pairs.lumaPairs = luma->name();
    pairs.chroma = chroma->name();
    pairs.width = width;
    pairs.height = height;
    std::copy(m_yuvDrawer->conversionMatrix(), m_yuvDrawer->conversionMatrix() + 9, pairs.toRGB);
    std::copy(m_yuvDrawer->conversionOffset(), m_yuvDrawer->conversionOffset() + 3, pairs.fromOffset);
    for (int row = 0; row < 3; ++row) std::copy(coding[row], coding[row] + 4, pairs.coding[row]);
    const bool drawn = look->renderCodedPairs(this, pairs, m_vertexBuffer.get());
    glFlush();
    luma.reset();
    chroma.reset();
    if (!drawn) return 0;
    m_nextPairTexture = 1 - m_nextPairTexture;
    return target.get();
}

}  // namespace ZAV
