#pragma once
// Moving pixels between platform images, RGBA buffers and GL textures; the app
// image callbacks and the texture-load function every effect filter is given;
// effect filters from rule strings and whole-picture filtering; the device model.
//
// Functions that touch GL need an OpenGL ES 2 context current on the calling
// thread (zavFilterUIImageWithEffectString brings its own).
//
// CPU pixel buffers exchanged with the engine are 8-bit RGBA, rows packed
// (width x 4 bytes), alpha premultiplied.

#include <GLES2/gl2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "zavBitmapContext.h"
#include "zavMutipleEffectFilter.h"
#include "zavPlatformImage.h"
#include "zavProcessingContext.h"

namespace ZAV {

using ZAVPlatformImageRef = std::shared_ptr<platform::PlatformImage>;

// The app's image callbacks: load gives the image for a resource name (or null)
// and the caller keeps it only for the call; release is told it is no longer needed.
using ZAVAppImageLoadFun = ZAVPlatformImageRef (*)(const char* name, void* arg);
using ZAVAppImageReleaseFun = void (*)(const ZAVPlatformImageRef& image, void* arg);

// Stores the callbacks and their argument (later calls replace them).
void zavSetAppImageCallbacks(ZAVAppImageLoadFun load, ZAVAppImageReleaseFun release, void* arg);

// The texture-load function: the named image through the app callbacks as an
// upright texture; its size goes to the non-null out-pointers. 0 for none.
GLuint zavLoadTextureFromAppImage(const char* name, GLint* width, GLint* height, void* loaderArg);

struct ZAVTextureInfo {
    int width = 0;
    int height = 0;
    GLuint texture = 0;
};

// The image upright at its size in points; texture 0 (after a message) when no
// texture was made.
ZAVTextureInfo zavTextureFromUIImage(const ZAVPlatformImageRef& image);
// The raster as a texture at its pixel size, drawn through the caller's buffer
// (at least width x height x 4 bytes, cleared first) or one of its own; 0 for none.
GLuint zavTextureFromCGImage(const platform::Raster* image, uint8_t* buffer = nullptr);
// A platform image (scale 1) with a copy of the buffer's premultiplied RGBA
// pixels; null for anything but 8 bits per component or a buffer too short.
ZAVPlatformImageRef zavUIImageFromRGBABuffer(const uint8_t* buffer, int width, int height, int bitsPerComponent,
                                             size_t bytesPerRow);
// The transform that draws the image's raster upright into a bitmap of its size in points.
platform::AffineTransform zavImageOrientationTransform(const ZAVPlatformImageRef& image);
// The same for a bitmap of width x height units (the displayed size in those units).
platform::AffineTransform zavOrientationTransformForSize(platform::ImageOrientation orientation, double width,
                                                         double height);
// The image redrawn upright (scale 1); with maxSide >= 1 scaled so that its longer
// side is maxSide (an upright image already within maxSide is returned as it is).
// Null (after a message) when the result would be empty.
ZAVPlatformImageRef zavUprightUIImage(const ZAVPlatformImageRef& image, double maxSide);

// An effect filter for the rule string at the intensity, owned by the caller; null
// when the rule builds no filter.
ZAVMutipleEffectFilter* zavCreateEffectFilter(const char* rule, float intensity);
// The image filtered by the rule at the intensity, on the given context's queue (the
// global context's when null). The image itself for an empty rule or no image; null
// when the picture cannot be set up.
ZAVPlatformImageRef zavFilterUIImageWithEffectString(const ZAVPlatformImageRef& image, const char* rule,
                                                     float intensity,
                                                     const std::shared_ptr<ZAVSharedGLContext>& context = nullptr);

// The one device-RGB colour space every bitmap of the pipeline uses.
struct ZAVColorSpace {
    const char* name;
};
const ZAVColorSpace* zavDeviceRGBColorSpace();

std::string zavDeviceMachineName();
struct ZAVDeviceModel {
    int32_t family = 0;  // 0 none, 1 iPod, 2 iPhone, 3 iPad
    int32_t major = 0;
    int32_t minor = 0;
};
// The model read from a machine name (e.g. "iPhone14,2" gives 2, 14, 2).
ZAVDeviceModel zavParseDeviceModel(const std::string& machineName);
// This device's model, computed once.
const ZAVDeviceModel& zavDeviceModelInfo();

}  // namespace ZAV
