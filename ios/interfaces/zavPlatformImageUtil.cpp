/*
 * Moves pictures between the platform image type and GL textures. A picture is drawn upright into
 * zeroed RGBA memory and uploaded, and RGBA rows come back as a picture. A picture can also be
 * redrawn upright and scaled to a side limit, or filtered synchronously on a shared context's
 * processing queue. The textures a filter rule names are loaded through app callbacks held
 * process-wide under a mutex. The file also reads the device's machine name and splits it into a
 * family and version numbers.
 */
#include "zavPlatformImageUtil.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "zavGLFunctions.h"
#include "zavImageHandlerIOS.h"
#include "zavImageIO.h"
#include "zavLog.h"

namespace ZAV {

using platform::AffineTransform;
using platform::ImageOrientation;

namespace {

struct AppImageCallbacks {
    ZAVAppImageLoadFun load = nullptr;
    ZAVAppImageReleaseFun release = nullptr;
    void* arg = nullptr;
};

std::mutex& callbacksMutex() {
    static std::mutex m;
    return m;
}

AppImageCallbacks& callbacks() {
    static AppImageCallbacks c;
    return c;
}

// A copy is returned so the callbacks run without the lock held; a callback may itself call
// zavSetAppImageCallbacks.
AppImageCallbacks currentCallbacks() {
    std::lock_guard<std::mutex> lock(callbacksMutex());
    return callbacks();
}

// A quarter-turned orientation swaps the sides, so the raster is drawn h wide and w high.
platform::Rect drawRectFor(ImageOrientation orientation, double width, double height) {
    if (platform::isQuarterTurned(orientation)) return {0, 0, height, width};
    return {0, 0, width, height};
}

}  // namespace

void zavSetAppImageCallbacks(ZAVAppImageLoadFun load, ZAVAppImageReleaseFun release, void* arg) {
    std::lock_guard<std::mutex> lock(callbacksMutex());
    callbacks() = AppImageCallbacks{load, release, arg};
}

// loaderArg is ignored, and the registered arg goes to both callbacks. The loaded picture is
// released after the upload attempt. The result is 0 when no loader is set or the loader returns
// nothing.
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

AffineTransform zavOrientationTransformForSize(ImageOrientation orientation, double w, double h) {
    // The raster is drawn into drawRectFor(orientation, w, h); a mirror flips the
    // raster's own x axis, measured in the same units as that rectangle.
    const platform::Rect rect = drawRectFor(orientation, w, h);
    AffineTransform t;
    // Each rotation about the origin is moved back into the canvas by its translation; Down, for
    // example, turns by π and shifts by (w, h).
    switch (orientation) {
        case ImageOrientation::Down:
        case ImageOrientation::DownMirrored: t = t.translated(w, h).rotated(M_PI); break;
        case ImageOrientation::Left:
        case ImageOrientation::LeftMirrored: t = t.translated(w, 0).rotated(M_PI / 2); break;
        case ImageOrientation::Right:
        case ImageOrientation::RightMirrored: t = t.translated(0, h).rotated(-M_PI / 2); break;
        default: break;
    }
    switch (orientation) {
        case ImageOrientation::UpMirrored:
        case ImageOrientation::DownMirrored:
        case ImageOrientation::LeftMirrored:
        // For the Left and Right orientations rect.width is h, so the flip spans the raster's own
        // width, not the shown one.
        case ImageOrientation::RightMirrored: t = t.translated(rect.width, 0).scaled(-1, 1); break;
        default: break;
    }
    return t;
}

AffineTransform zavImageOrientationTransform(const ZAVPlatformImageRef& image) {
    if (!image) return AffineTransform::identity();
    const platform::Size size = image->size();
    return zavOrientationTransformForSize(image->orientation(), std::trunc(size.width), std::trunc(size.height));
}

ZAVTextureInfo zavTextureFromUIImage(const ZAVPlatformImageRef& image) {
    ZAVTextureInfo info;
    if (!image) return info;
    const platform::Size size = image->size();
    info.width = static_cast<int>(size.width);
    info.height = static_cast<int>(size.height);
    if (info.width < 1 || info.height < 1) {
        ZAV_LOG_ERROR("zavTextureFromUIImage: the picture is smaller than one point (%gx%g)", size.width,
                      size.height);
        return info;
    }
    // imageSizeAllowed gives the byte count and refuses oversized pictures. A refused size or a
    // failed allocation leaves the buffer empty, and the texture stays 0.
    size_t bytes = 0;
    std::vector<uint8_t> buffer;
    try {
        if (platform::imageSizeAllowed(size_t(info.width), size_t(info.height), &bytes)) buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
    }
    if (buffer.empty()) {
        ZAV_LOG_INFO("❌Alloc buffer failed!!");
        return info;
    }
    // Rows are width·4 bytes with no padding, the layout the upload below expects.
    auto context = platform::BitmapContext::create(info.width, info.height, buffer.data(), size_t(info.width) * 4);
    if (!context) return info;
    context->setInterpolationQuality(platform::InterpolationQuality::None);
    context->concatCTM(zavImageOrientationTransform(image));
    context->drawImage(drawRectFor(image->orientation(), info.width, info.height), *image->raster());
    info.texture = zavCreateTextureFromBuffer(buffer.data(), info.width, info.height, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0,
                                              GL_LINEAR, GL_CLAMP_TO_EDGE);
    ZAV_REPORT_GL_ERRORS("genTexture");
    return info;
}

GLuint zavTextureFromCGImage(const platform::Raster* image, uint8_t* buffer) {
    if (!image) return 0;
    const int w = image->width(), h = image->height();
    const size_t bytes = size_t(w) * size_t(h) * 4;
    std::vector<uint8_t> own;
    if (!buffer) {
        own.resize(bytes);
        buffer = own.data();
    }
    // A caller's buffer must hold at least w·h·4 bytes; it is zeroed so uncovered areas upload as
    // transparent. No orientation is applied here.
    std::memset(buffer, 0, bytes);
    auto context = platform::BitmapContext::create(w, h, buffer, size_t(w) * 4);
    if (!context) return 0;
    context->drawImage({0, 0, double(w), double(h)}, *image);
    return zavCreateTextureFromBuffer(buffer, w, h, GL_RGBA, GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
}

ZAVPlatformImageRef zavUIImageFromRGBABuffer(const uint8_t* buffer, int width, int height, int bitsPerComponent,
                                             size_t bytesPerRow) {
    if (!buffer || bitsPerComponent != 8 || width <= 0 || height <= 0 || bytesPerRow < size_t(width) * 4 ||
        !platform::imageSizeAllowed(size_t(width), size_t(height))) {
        ZAV_LOG_ERROR("zavUIImageFromRGBABuffer: unusable buffer (%dx%d, %d bits, %zu bytes per row)", width, height,
                      bitsPerComponent, bytesPerRow);
        return nullptr;
    }
    // Rows are copied one by one to drop row padding. With width 100 and 416 bytes per row, 400
    // bytes are kept from each row and 16 are skipped.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + size_t(y) * size_t(width) * 4, buffer + size_t(y) * bytesPerRow,
                    size_t(width) * 4);
    return platform::PlatformImage::create(platform::Raster::create(width, height, std::move(pixels)), 1.0);
}

ZAVPlatformImageRef zavUprightUIImage(const ZAVPlatformImageRef& image, double maxSide) {
    if (!image) return nullptr;
    const platform::Size size = image->size();
    // An upright picture within the limit, or any upright picture when there is no limit (maxSide
    // below 1), is returned as is.
    if (image->orientation() == ImageOrientation::Up &&
        (maxSide < 1 || (size.width < maxSide && size.height < maxSide)))
        return image;
    AffineTransform t = zavImageOrientationTransform(image);
    double w = std::trunc(size.width), h = std::trunc(size.height);
    if (w < 1 || h < 1) {
        ZAV_LOG_ERROR("zavUprightUIImage: the picture is smaller than one point (%gx%g)", size.width, size.height);
        return nullptr;
    }
    if (maxSide >= 1) {
        // The smaller factor brings the longer side to maxSide: 4000×3000 with maxSide 1000 gives
        // s = 0.25 and a 1000×750 result. A non-upright picture below the limit is scaled up the
        // same way. Only the translation is scaled, since the rotation and flip parts carry no
        // length.
        const float s = std::min(float(maxSide / h), float(maxSide / w));
        w = std::trunc(s * w);
        h = std::trunc(s * h);
        t.tx *= s;
        t.ty *= s;
    }
    if (!(w >= 1) || !(h >= 1)) {
        ZAV_LOG_ERROR("zavUprightUIImage: the upright picture would be empty (%gx%g)", w, h);
        return nullptr;
    }
    auto context = platform::BitmapContext::create(int(w), int(h));
    if (!context) return nullptr;
    context->concatCTM(t);
    context->drawImage(drawRectFor(image->orientation(), w, h), *image->raster());
    return platform::PlatformImage::create(context->makeImage(), 1.0);
}

ZAVMutipleEffectFilter* zavCreateEffectFilter(const char* rule, float intensity) {
    return zavBuildEffectFilter(rule, zavLoadTextureFromAppImage, nullptr, intensity);
}

ZAVPlatformImageRef zavFilterUIImageWithEffectString(const ZAVPlatformImageRef& image, const char* rule,
                                                     float intensity,
                                                     const std::shared_ptr<ZAVSharedGLContext>& context) {
    // An empty rule or a null picture comes back unchanged, with no GL work.
    if (!rule || !*rule || !image) return image;
    const std::shared_ptr<ZAVSharedGLContext> target = context ? context : ZAVSharedGLContext::globalGLContext();
    ZAVPlatformImageRef result;
    // The block runs synchronously on the context's processing queue, which is what lets it write
    // result by reference. A handler that cannot take the picture leaves result null.
    target->syncProcessingQueue([&] {
        target->makeCurrent();
        ZAVImageHandlerIOS handler;
        if (!handler.initWithUIImage(image, true, false)) {
            ZAV_LOG_ERROR("Init handler failed!!!!");
            return;
        }
        // A rule that builds nothing leaves the picture as it is.
        if (ZAVMutipleEffectFilter* filter = zavCreateEffectFilter(rule, intensity)) handler.addFilter(filter);
        handler.runFilters();
        result = handler.resultUIImage();
    });
    return result;
}

const ZAVColorSpace* zavDeviceRGBColorSpace() {
    static const ZAVColorSpace space{"DeviceRGB"};
    return &space;
}

std::string zavDeviceMachineName() {
    struct utsname info;
    // A failed uname gives an empty name, which parses to family 0.
    if (uname(&info) != 0) return std::string();
    return info.machine;
}

// The name is lowercased first, and a later family match overrides an earlier one. The scan skips
// the leading letters, reads the major number, skips one separator and reads the minor:
// "iphone10,3" gives family 2, major 10 and minor 3. Numbers that are not found stay 0.
ZAVDeviceModel zavParseDeviceModel(const std::string& machineName) {
    std::string name = machineName;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    ZAVDeviceModel model;
    if (name.find("ipod") != std::string::npos) model.family = 1;
    if (name.find("iphone") != std::string::npos) model.family = 2;
    if (name.find("ipad") != std::string::npos) model.family = 3;
    if (model.family != 0) {
        int major = 0, minor = 0;
        if (std::sscanf(name.c_str(), "%*[^0-9]%d%*c%d", &major, &minor) >= 1) model.major = major;
        model.minor = minor;
    }
    return model;
}

const ZAVDeviceModel& zavDeviceModelInfo() {
    // The model is computed once, under C++ static initialization, so the machine name is logged
    // once.
    static const ZAVDeviceModel model = [] {
        const std::string machine = zavDeviceMachineName();
        ZAV_LOG_INFO("device name: %s", machine.c_str());
        return zavParseDeviceModel(machine);
    }();
    return model;
}

}  // namespace ZAV
