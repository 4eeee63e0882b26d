// The app's image callbacks and the texture-load function every effect filter of the pipeline is given:
// textures named in a rule are the app's images.

#include "ios/interfaces/core/zavAppImage.h"

#include <mutex>

#include "ios/interfaces/core/zavImageTextures.h"

namespace ZAV {

namespace {

struct AppImageCallbacks {
    ZAVAppImageLoadFun load = nullptr;
    ZAVAppImageReleaseFun release = nullptr;
    void* arg = nullptr;
};

// The callbacks and the lock that guards them.
struct Registry {
    std::mutex mutex;
    AppImageCallbacks callbacks;
};

Registry& registry() {
    static Registry r;
    return r;
}

AppImageCallbacks currentCallbacks() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.callbacks;
}

}  // namespace

void zavSetAppImageCallbacks(ZAVAppImageLoadFun load, ZAVAppImageReleaseFun release, void* arg) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.callbacks = AppImageCallbacks{load, release, arg};
}

GLuint zavLoadTextureFromAppImage(const char* name, GLint* width, GLint* height, void* /*loaderArg*/) {
    const AppImageCallbacks cb = currentCallbacks();
    if (!cb.load) return 0;
    ZAVPlatformImageRef image = cb.load(name, cb.arg);
    if (!image) return 0;
    const ZAVTextureInfo info = zavTextureFromUIImage(image);
    if (width) *width = info.width;
    if (height) *height = info.height;
    if (cb.release) cb.release(image, cb.arg);
    return info.texture;
}

}  // namespace ZAV
