// Free functions over OpenGL ES 2: error drain, buffer formats, textures from buffers, downscaling to a size
// limit, extension test, the quad buffer, and the engine-global image callbacks.

#include "source/common/zavGLFunctions.h"

#include <utility>

#include <cstring>
#include <new>

#include "source/common/zavLog.h"

namespace ZAV {

namespace {

// When set, this replaces glGetError as the source of error codes.
ZAVGLErrorSource g_errorSource = nullptr;
// Any positive value is returned by zavMaxTextureSize instead of the context's limit.
GLint g_maxTextureSizeOverride = 0;

// The image callbacks are only stored here and handed back by the getters below.
ZAVImageLoadFun g_imageLoader = nullptr;
void* g_imageLoaderArg = nullptr;
ZAVImageReleaseFun g_imageReleaser = nullptr;
void* g_imageReleaserArg = nullptr;

GLenum nextGLError() { return g_errorSource ? g_errorSource() : glGetError(); }

const char* glErrorName(GLenum e) {
    switch (e) {
        case 0x500: return "invalid enum";
        case 0x501: return "invalid value";
        case 0x502: return "invalid operation";
        case 0x505: return "out of memory";
        case 0x506: return "invalid framebuffer operation";
        default: return "unknown error";
    }
}

}  // namespace

// Corners of the clip-space square, counter-clockwise from the bottom-left.
const GLfloat zavQuadVertices[8] = {-1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f, -1.0f, 1.0f};

namespace {
// One flag per thread, so one thread's out-of-memory error is not reported on another.
thread_local bool t_glOutOfMemory = false;
}  // namespace

// Returns the flag and clears it in one step.
bool zavTakeGLOutOfMemory() { return std::exchange(t_glOutOfMemory, false); }

void zavNoteGLOutOfMemory() { t_glOutOfMemory = true; }

// Reads errors until GL_NO_ERROR; after 32 it stops, leaving any later errors queued for the next
// call. A null label or file is printed as empty.
bool zavReportGLErrors(const char* label, const char* file, int line) {
    GLenum e = nextGLError();
    const bool had = e != GL_NO_ERROR;
    int printed = 0;
    while (e != GL_NO_ERROR) {
        // An out-of-memory error also sets the thread's flag for zavTakeGLOutOfMemory.
        if (e == GL_OUT_OF_MEMORY) t_glOutOfMemory = true;
        ZAV_LOG_ERROR("After \"%s\" glGetError %s(0x%x) at %s:%d", label ? label : "", glErrorName(e),
                      e, file ? file : "", line);
        if (++printed >= 32) break;
        e = nextGLError();
    }
    return had;
}

// The index picks the type as index mod 3 and the format and channels as index divided by 3: index
// 5 gives GL_FLOAT, GL_RGBA and 4 channels. Any index outside 0..8 gives zeros.
void zavBufferFormatInfo(int index, GLenum* type, GLenum* format, GLint* channels) {
    static const GLenum kTypes[3] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_FLOAT};
    static const GLenum kFormats[3] = {GL_RGB, GL_RGBA, GL_BGRA_EXT};
    static const GLint kChannels[3] = {3, 4, 4};
    GLenum t = 0, f = 0;
    GLint c = 0;
    if (index >= 0 && index <= 8) {
        t = kTypes[index % 3];
        f = kFormats[index / 3];
        c = kChannels[index / 3];
    }
    if (type) *type = t;
    if (format) *format = f;
    if (channels) *channels = c;
}

GLenum zavInternalFormatForChannels(GLint channels) {
    switch (channels) {
        case 1: return GL_LUMINANCE;
        case 2: return GL_LUMINANCE_ALPHA;
        case 3: return GL_RGB;
        case 4: return GL_RGBA;
        default: return 0;
    }
}

// The texture is left bound on the given unit, which stays the active unit; the unpack alignment
// stays at 1 afterwards.
GLuint zavCreateTextureFromBuffer(const void* data, GLint width, GLint height, GLenum format,
                                  GLenum type, GLint channels, GLint unit, GLenum filter,
                                  GLenum wrap) {
    if (channels < 1 || channels > 4) return 0;
    // OpenGL ES 2 has no unsigned-short colour textures; uploading one would leave a
    // texture without storage. Refuse it instead of reporting success.
    if (type == GL_UNSIGNED_SHORT) {
        ZAV_LOG_ERROR("zavCreateTextureFromBuffer: unsigned short pixel data (format 0x%x) cannot be uploaded",
                      format);
        return 0;
    }
    GLenum internalFormat = zavInternalFormatForChannels(channels);
    // ES 2 requires the internal format to equal the format; BGRA uploads as BGRA.
    if (format == GL_BGRA_EXT) internalFormat = GL_BGRA_EXT;
    glActiveTexture(GL_TEXTURE0 + unit);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, format, type,
                 data);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(wrap));
    return texture;
}

// A side equal to its limit counts as not fitting, so the buffer is copied even at scale 1.
unsigned char* zavFitBufferToSize(const void* data, GLint* width, GLint* height, GLint channels,
                                  GLint maxWidth, GLint maxHeight) {
    if (!data || !width || !height) return nullptr;
    const GLint w = *width, h = *height;
    if (w < maxWidth && h < maxHeight) return nullptr;
    if (w <= 0 || h <= 0 || maxWidth <= 0 || maxHeight <= 0) return nullptr;
    // One scale for both sides keeps the aspect ratio: 4000 by 1000 with limits 2048 by 2048 gives
    // scale 1.953125 and 2048 by 512.
    const float scaleW = static_cast<float>(w) / static_cast<float>(maxWidth);
    const float scaleH = static_cast<float>(h) / static_cast<float>(maxHeight);
    const float scale = scaleW > scaleH ? scaleW : scaleH;
    GLint newWidth = static_cast<GLint>(static_cast<double>(w) / static_cast<double>(scale));
    GLint newHeight = static_cast<GLint>(static_cast<double>(h) / static_cast<double>(scale));
    if (newWidth < 1) newWidth = 1;
    if (newHeight < 1) newHeight = 1;
    const size_t pixelBytes = channels > 0 ? static_cast<size_t>(channels) : 0;
    const size_t total = pixelBytes * static_cast<size_t>(newWidth) * static_cast<size_t>(newHeight);
    // At least one byte is allocated; if allocation fails, null is returned and width and height
    // are left unchanged.
    unsigned char* out = new (std::nothrow) unsigned char[total ? total : 1];
    if (!out) return nullptr;
    *width = newWidth;
    *height = newHeight;
    // Pixels are copied only for 3 or 4 channels.
    if (channels == 3 || channels == 4) {
        const unsigned char* src = static_cast<const unsigned char*>(data);
        for (GLint y = 0; y < newHeight; ++y) {
            // Each output pixel takes the source pixel at the scaled position, rounded down and
            // clamped to the last row or column.
            size_t sy = static_cast<size_t>(scale * static_cast<float>(y));
            if (sy >= static_cast<size_t>(h)) sy = static_cast<size_t>(h) - 1;
            const unsigned char* srcRow = src + sy * static_cast<size_t>(w) * pixelBytes;
            unsigned char* dstRow = out + static_cast<size_t>(y) * static_cast<size_t>(newWidth) * pixelBytes;
            for (GLint x = 0; x < newWidth; ++x) {
                size_t sx = static_cast<size_t>(scale * static_cast<float>(x));
                if (sx >= static_cast<size_t>(w)) sx = static_cast<size_t>(w) - 1;
                std::memcpy(dstRow + static_cast<size_t>(x) * pixelBytes, srcRow + sx * pixelBytes, pixelBytes);
            }
        }
    }
    return out;
}

bool zavHasGLExtension(const char* name) {
    if (!name || !*name) return false;
    const GLubyte* raw = glGetString(GL_EXTENSIONS);
    if (!raw) return false;  // no current context
    const char* ext = reinterpret_cast<const char*>(raw);
    const size_t len = std::strlen(name);
    // A substring hit counts only with a space or the string's start before it and a space or the
    // string's end after it, so a name that is a prefix of a longer one does not match; the search
    // goes on past each rejected hit.
    for (const char* p = ext; (p = std::strstr(p, name)) != nullptr; p += len) {
        const bool startOk = p == ext || p[-1] == ' ';
        const bool endOk = p[len] == ' ' || p[len] == '\0';
        if (startOk && endOk) return true;
    }
    return false;
}

// Returns 0 when GL gives no name; otherwise the buffer is left bound to GL_ARRAY_BUFFER.
GLuint zavCreateQuadVertexBuffer() {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0) return 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(zavQuadVertices), zavQuadVertices, GL_STATIC_DRAW);
    return buffer;
}

GLint zavMaxTextureSize() {
    if (g_maxTextureSizeOverride > 0) return g_maxTextureSizeOverride;
    GLint size = 0;
    // Size starts at 0, so 0 is returned if GL writes nothing.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

void zavSetGLErrorSource(ZAVGLErrorSource source) { g_errorSource = source; }
void zavSetMaxTextureSizeOverride(GLint size) { g_maxTextureSizeOverride = size; }

ZAVImageLoadFun zavEngineImageLoader() { return g_imageLoader; }
void* zavEngineImageLoaderArg() { return g_imageLoaderArg; }
ZAVImageReleaseFun zavEngineImageReleaser() { return g_imageReleaser; }
void* zavEngineImageReleaserArg() { return g_imageReleaserArg; }

// All four are replaced together; passing nulls clears them.
void zavSetEngineImageCallbacks(ZAVImageLoadFun loader, void* loaderArg, ZAVImageReleaseFun releaser,
                                void* releaserArg) {
    g_imageLoader = loader;
    g_imageLoaderArg = loaderArg;
    g_imageReleaser = releaser;
    g_imageReleaserArg = releaserArg;
}

}  // namespace ZAV
