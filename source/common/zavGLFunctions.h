#pragma once
// Free functions over OpenGL ES 2: error drain, buffer formats, textures from
// buffers, downscaling to a size limit, extension test, the quad buffer, and
// the engine-global image callbacks.

#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

#include "source/common/zavLog.h"

namespace ZAV {

// Loads a named image for a filter: fills in its pixels, size and buffer-format
// index and returns a handle (null when it fails); the pixels belong to that
// handle and go away when the release callback gets it.
using ZAVImageLoadFun = void* (*)(const char* name, void** data, int* width, int* height,
                                  int* formatIndex, void* arg);
// Image-release callback: (image handle, argument).
using ZAVImageReleaseFun = void (*)(void* handle, void* arg);

// Drains the pending GL errors and logs each (at most 32); true when there was one.
bool zavReportGLErrors(const char* label, const char* file, int line);

// Whether GL said it ran out of memory on this thread (in an error reported above, or one
// noted with zavNoteGLOutOfMemory) since the last call; the next call says no until it
// says so again. For a caller whose frame could not be drawn, to tell why.
bool zavTakeGLOutOfMemory();
void zavNoteGLOutOfMemory();

// Fills each non-null output from the buffer-format table (index 0..8; others give 0).
void zavBufferFormatInfo(int index, GLenum* type, GLenum* format, GLint* channels);

// GL internal format for a channel count (1..4), 0 otherwise.
GLenum zavInternalFormatForChannels(GLint channels);

// A texture made from a pixel buffer (data may be null), left bound on the given unit;
// 0 when channels is not 1..4 or when the format cannot be uploaded.
GLuint zavCreateTextureFromBuffer(const void* data, GLint width, GLint height, GLenum format,
                                  GLenum type, GLint channels, GLint unit, GLenum filter,
                                  GLenum wrap);

// Nearest-neighbour downscale of an 8-bit buffer to fit the limits. Returns a new buffer
// (free with delete[]) and overwrites width and height (each at least 1); null when there
// is no data or it already fits.
unsigned char* zavFitBufferToSize(const void* data, GLint* width, GLint* height, GLint channels,
                                  GLint maxWidth, GLint maxHeight);

// True when the current context advertises the extension (whole names only).
bool zavHasGLExtension(const char* name);

// A new GL array buffer holding the quad (-1,-1) (1,-1) (1,1) (-1,1), left bound.
GLuint zavCreateQuadVertexBuffer();
extern const GLfloat zavQuadVertices[8];

// GL_MAX_TEXTURE_SIZE of the current context, or the test override when one is set.
GLint zavMaxTextureSize();

// Test seams: the source of GL error codes and the maximum texture size.
// Passing null / 0 restores the real GL values.
using ZAVGLErrorSource = GLenum (*)();
void zavSetGLErrorSource(ZAVGLErrorSource source);
void zavSetMaxTextureSizeOverride(GLint size);

// Engine-global image callbacks (empty unless set).
ZAVImageLoadFun zavEngineImageLoader();
void* zavEngineImageLoaderArg();
ZAVImageReleaseFun zavEngineImageReleaser();
void* zavEngineImageReleaserArg();
void zavSetEngineImageCallbacks(ZAVImageLoadFun loader, void* loaderArg, ZAVImageReleaseFun releaser,
                                void* releaserArg);

}  // namespace ZAV

#define ZAV_REPORT_GL_ERRORS(label) ::ZAV::zavReportGLErrors(label, ::ZAV::zavBaseName(__FILE__), __LINE__)
