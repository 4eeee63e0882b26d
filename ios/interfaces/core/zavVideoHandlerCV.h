#pragma once
// The image handler for camera and video frames: a bi-planar YUV pixel buffer
// (full range, or video range in its own matrix) comes in through the texture
// cache (luma as a one-channel and chroma as a two-channel texture) and the YUV
// drawer converts it by the buffer's coding into the handler's RGBA target in
// one draw, turned and flipped as the drawer is set.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "source/common/zavImageHandler.h"
#include "platform/media/zavPixelBuffer.h"
#include "platform/media/zavTextureCache.h"
#include "source/common/zavTextureDrawer.h"
#include "platform/media/zavVideoColour.h"

namespace ZAV {

class ZAVVideoHandlerCV : public ZAVImageHandler {
public:
    ZAVVideoHandlerCV() = default;
    ~ZAVVideoHandlerCV() override;

    // Makes the texture cache for the context current now and the YUV drawer;
    // false when there is no current context.
    bool initHandler();
    // Converts the frame into the target texture (rebuilt when the frame size,
    // after the reverse rule, changes). False, after a message, when it could not.
    bool updateFrameWithPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer);
    // The frame converted and filtered, as updateFrameWithPixelBuffer then runFilters do,
    // with the conversion drawn inside the look's first pass when the first filter is a
    // look that can take it (one pass fewer). False, after a message, when the frame could
    // not be converted (nothing is filtered then).
    bool processFrameWithPixelBuffer(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer);
    // The frame through the look (the handler's only filter, drawn as one fused pass), two
    // pixels a fragment, coded by the given rows (Y, Cb, Cr: weights of R, G, B and offset,
    // 0-1 values) into a texture of (width / 2) x height that holds the luma of two pixels
    // side by side and the Cb and Cr of their mean colour (ZAVFusedPixelPass::CodedPairs).
    // Frames are made in two such textures in turn. 0, with nothing drawn, when the frame
    // or the look cannot be drawn so (a turned, mirrored or odd-sized frame, a look of
    // several passes); the caller then processes the frame as usual.
    GLuint processFrameAsCodedPairs(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer,
                                    const GLfloat coding[3][4]);
    // Whether the last processed frame's conversion was drawn inside the look's first pass.
    bool conversionFolded() const { return m_conversionFolded; }
    void releaseFrameTextures();

    // With no filters or no target it only flushes; after the last filter it waits for the GPU.
    void runFilters() override;
    // With the previous result kept where the previous pass's texture is, moves it aside first.
    void swapBuffers() override;

    // When set, the target is made height x width (for frames the drawer turns a quarter).
    void setReverseTargetSize(bool reverse) { m_reverseTargetSize = reverse; }
    bool reverseTargetSize() const { return m_reverseTargetSize.load(); }
    // How the chroma plane is sampled for the frame's pixels: linearly between its samples (the default: views,
    // previews and stills), or, when set, nearest, so that each 2x2 block of pixels takes its own chroma sample
    // as decoded; a writer that averages 2x2 blocks back into 4:2:0 at the frame's size then gets the source's
    // chroma again rather than a blurred one.
    void setChromaNearest(bool nearest) { m_chromaNearest = nearest; }
    bool chromaNearest() const { return m_chromaNearest.load(); }
    // When set, each frame is made in other textures than the one the previous frame's
    // result is in, which stays as it is until the frame after: a consumer on another
    // context may still read one frame's result while the next frame is made. A look of
    // one pass needs no more textures for it; one of several passes, one more.
    void setKeepsPreviousResult(bool keep) { m_keepsPreviousResult = keep; }
    bool keepsPreviousResult() const { return m_keepsPreviousResult; }
    TextureDrawerYUV* yuvDrawer() { return m_yuvDrawer.get(); }
    // Takes the drawer over; deleteOlder destroys the previous one (else its owner is the caller).
    void replaceYUVDrawer(TextureDrawerYUV* drawer, bool deleteOlder);

private:
    // The target at the frame's size (for a new frame, with the previous result set aside
    // when kept) and the frame's planes as textures; false after a message.
    bool prepareFrame(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer, bool newFrame);
    // updateFrameWithPixelBuffer, again for the same frame when newFrame is false.
    bool convertFrame(const std::shared_ptr<platform::PixelBuffer>& pixelBuffer, bool newFrame);
    // Sets the drawer to convert the buffer's coding, when it is not set so already.
    void setDrawerConversion(const platform::PixelBuffer& pixelBuffer);
    // With keepsPreviousResult: the previous frame's result goes where the previous pass's
    // texture is, and the target is the texture that was there.
    bool keepPreviousResult();
    // Binds the framebuffer on the target, with the viewport and blending off.
    bool bindConversionTarget();
    // The filters from the given one on, each after a swap; then waits for the GPU.
    void runFiltersFrom(size_t first);

    std::shared_ptr<platform::TextureCache> m_textureCache;
    std::shared_ptr<platform::CacheTexture> m_lumaTexture;
    std::shared_ptr<platform::CacheTexture> m_chromaTexture;
    std::unique_ptr<TextureDrawerYUV> m_yuvDrawer;
    std::atomic<bool> m_reverseTargetSize{false};  // set from other threads than the frames'
    std::atomic<bool> m_chromaNearest{false};
    bool m_conversionFolded = false;
    bool m_keepsPreviousResult = false;
    // The previous frame's result is in m_prevTexture (until a second pass of this frame).
    bool m_resultInPrevious = false;
    // The textures coded pairs are made in, in turn, and their size.
    GLTexture m_pairTextures[2];
    std::pair<int, int> m_pairSize{0, 0};
    int m_nextPairTexture = 0;
    // Where a look of several passes keeps the previous result (at the target's size).
    GLTexture m_spareTexture;
    std::pair<int, int> m_spareSize{0, 0};
    // The coding the drawer converts now; unset when the drawer is new.
    std::optional<platform::VideoColour> m_drawerColour;
    // The chroma plane's size the drawer's chroma scale was set for.
    std::pair<int, int> m_drawerChromaSize{0, 0};
};

}  // namespace ZAV
