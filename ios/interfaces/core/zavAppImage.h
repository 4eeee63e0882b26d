#pragma once
// The app's image callbacks and the texture-load function every effect filter
// of the pipeline is given: textures named in a rule are the app's images.

#include <GLES2/gl2.h>

#include "ios/interfaces/core/zavPlatformImageRef.h"

namespace ZAV {

// The app's image callbacks: load gives the image for a resource name (or null)
// and the caller keeps it only for the call; release is told it is no longer needed.
using ZAVAppImageLoadFun = ZAVPlatformImageRef (*)(const char* name, void* arg);
using ZAVAppImageReleaseFun = void (*)(const ZAVPlatformImageRef& image, void* arg);

// Stores the callbacks and their argument (later calls replace them).
void zavSetAppImageCallbacks(ZAVAppImageLoadFun load, ZAVAppImageReleaseFun release, void* arg);

// The texture-load function: the named image through the app callbacks as an
// upright texture; its size goes to the non-null out-pointers. 0 for none.
// Needs a current OpenGL ES 2 context.
GLuint zavLoadTextureFromAppImage(const char* name, GLint* width, GLint* height, void* loaderArg);

}  // namespace ZAV
