// Looks on platform images: effect filters whose textures are the app's images, and whole-picture filtering.

#include "ios/interfaces/core/zavImageEffectFilter.h"

#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/core/zavImageHandlerIOS.h"
#include "source/common/zavLog.h"
#include "source/filters/rules/zavEffectRuleLoading.h"

namespace ZAV {

// Builds the filter from the rule with textures loaded through zavLoadTextureFromAppImage;
// release() gives up ownership, so the caller must take over the raw pointer, and a rule that
// builds nothing gives null.
ZAVMutipleEffectFilter* zavCreateEffectFilter(const char* rule, float intensity) {
    return zavBuildEffectFilter(rule, zavLoadTextureFromAppImage, nullptr, intensity).release();
}

// The same construction from an already tokenized rule, so the rule is not parsed again.
ZAVMutipleEffectFilter* zavCreateEffectFilter(const ZAVEffectRule& rule, float intensity) {
    return zavBuildEffectFilter(rule, zavLoadTextureFromAppImage, nullptr, intensity).release();
}

ZAVPlatformImageRef zavFilterUIImageWithEffectString(const ZAVPlatformImageRef& image, const char* rule,
                                                     float intensity,
                                                     const std::shared_ptr<ZAVSharedGLContext>& context) {
    // A null or empty rule, or no image, hands back the caller's own image without touching GL or
    // any queue.
    if (!rule || !*rule || !image) return image;
    const std::shared_ptr<ZAVSharedGLContext> target = context ? context : ZAVSharedGLContext::globalGLContext();
    ZAVPlatformImageRef result;
    // Sync, so the block has finished and `result` is set before it is returned; capturing by
    // reference relies on that wait. Called from this context's own queue, the block runs inline.
    target->syncProcessingQueue([&] {
        // Each block makes the context current itself, because blocks on the queue may run on
        // different threads.
        target->makeCurrent();
        ZAVImageHandlerIOS handler;
        // keep=true leaves the CPU buffer in place, so resultUIImage can read into it instead of
        // allocating a one-off buffer; on failure `result` stays null.
        if (!handler.initWithUIImage(image, true, false)) {
            ZAV_LOG_ERROR("Init handler failed!!!!");
            return;
        }
        // A rule that builds nothing leaves the picture as it is.
        if (ZAVMutipleEffectFilter* filter = zavCreateEffectFilter(rule, intensity)) handler.addFilter(filter);
        // Runs even with no filter added, so the returned image is the drawn source.
        handler.runFilters();
        result = handler.resultUIImage();
    });
    return result;
}

}  // namespace ZAV
