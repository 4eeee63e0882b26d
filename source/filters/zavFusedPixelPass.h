#pragma once
// A fused look pass: consecutive filters that each read only their own pixel of the
// source run as one fragment shader. Each filter's own fragment text becomes a function
// of the fused shader (every name it declares prefixed, its precision kept), the
// functions run in order on one colour that is stored between them as an 8-bit texture
// stores it (clamped, rounded to 256 levels), and before each draw the filters' uniform
// values and textures are copied from their own programs, so the filters keep working,
// and keep being set, as they are. A look drawn fused and drawn step by step agree.
//
// The source is the pass input texture, or a drawer's own draw (the luma and chroma
// conversion of a video frame, turned as the drawer is set) folded into the pass. The
// result can be mixed with the source by an intensity in the same draw.

#include <GLES2/gl2.h>

#include <memory>
#include <string>
#include <vector>

#include "source/common/zavImageFilter.h"

namespace ZAV {

class ZAVImageHandlerInterface;
class TextureDrawer;

class ZAVFusedPixelPass {
public:
    // The steps (not owned: they must outlive the pass) as one pass; null when one of them
    // offers no fragment text, a text cannot be read, their textures need more units than
    // the GPU has, or the program does not build. Needs a current context.
    static std::unique_ptr<ZAVFusedPixelPass> create(const std::vector<ZAVImageFilterInterface*>& steps);
    // The filter as a step of a fused pass, or null when it draws its own way.
    static ZAVImageFilterInterface* fusableStep(ZAVImageFilterInterfaceAbstract* filter);
    // Texture units a step's own samplers take.
    static int samplerCount(ZAVImageFilterInterface* step);
    // Texture units a fused pass can give its steps (the source keeps one).
    static int availableSamplerUnits();

    ~ZAVFusedPixelPass();
    ZAVFusedPixelPass(const ZAVFusedPixelPass&) = delete;
    ZAVFusedPixelPass& operator=(const ZAVFusedPixelPass&) = delete;

    // Draws the steps over the source texture into the handler's target (the caller has
    // bound the quad buffer); the result is mix(source, steps' result, intensity).
    void render(ZAVImageHandlerInterface* handler, GLuint srcTexture, float intensity);
    // The same with the source drawn by the drawer from textures[unit] for each of its
    // sampler units, in the same draw. False (nothing drawn) when the drawer's texts cannot
    // be folded in; the variant is built on first use and kept for that drawer.
    bool renderFromDrawer(ZAVImageHandlerInterface* handler, TextureDrawer* drawer, const std::vector<GLuint>& textures,
                          float intensity);

    // A video frame's planes through the steps, coded as a movie codes its frames, two pixels
    // a fragment: each texel of the target (a framebuffer of (width / 2) x height) holds the
    // luma of two pixels side by side and the Cb and Cr of their mean colour. The source of a
    // pixel is its luma and its 2x2 block's chroma sample, converted as the YUV drawer does;
    // each step sees the place of its own pixel. A luma texel holds two pixels, so the planes
    // are read half as often as the drawer reads them, and a movie writer has a quarter of
    // the coding left to do (a mean of two rows of chroma).
    struct CodedPairs {
        GLuint lumaPairs = 0;  // two-channel, (width / 2) x height: the luma plane, two samples a texel
        GLuint chroma = 0;     // two-channel, (width / 2) x (height / 2): Cb and Cr
        int width = 0;         // the frame's (even) size
        int height = 0;
        GLfloat toRGB[9] = {};   // rgb = toRGB * (yuv - fromOffset), column by column (0-1 values)
        GLfloat fromOffset[3] = {};
        GLfloat coding[3][4] = {};  // rows Y, Cb, Cr: the weights of R, G, B and the offset (0-1 values)
    };
    // Draws into the bound framebuffer (viewport set by the caller); false when the steps
    // cannot be drawn so (the variant is built on first use).
    bool renderCodedPairs(ZAVImageHandlerInterface* handler, const CodedPairs& pairs, float intensity);

    size_t stepCount() const { return m_steps.size(); }
    // The fragment text of the pass over a texture (for tests and diagnostics).
    const std::string& fragmentText() const;

private:
    struct Program;
    ZAVFusedPixelPass() = default;
    std::unique_ptr<Program> build(TextureDrawer* drawer);
    // Reads the steps' current values into the program's copies, and sends them to it with
    // its samplers bound (the program in use).
    void readValues(Program& program);
    void sendValues(Program& program, const std::vector<GLuint>* drawerTextures);
    void draw(Program& program, ZAVImageHandlerInterface* handler, GLuint srcTexture, const std::vector<GLuint>* drawerTextures,
              float intensity);

    std::vector<ZAVImageFilterInterface*> m_steps;
    std::unique_ptr<Program> m_plain;
    std::unique_ptr<Program> m_fromDrawer;
    std::unique_ptr<Program> m_pairs;
    bool m_pairsRefused = false;
    GLint m_pairLocations[8] = {};
    TextureDrawer* m_drawer = nullptr;  // the drawer m_fromDrawer was built for
    GLuint m_drawerProgram = 0;
    bool m_drawerRefused = false;
};

}  // namespace ZAV
