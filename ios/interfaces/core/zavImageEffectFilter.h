#pragma once
// Looks on platform images: effect filters whose textures are the app's images,
// and whole-picture filtering.

#include <memory>

#include "source/filters/zavMutipleEffectFilter.h"
#include "ios/interfaces/core/zavPlatformImageRef.h"
#include "ios/interfaces/core/zavProcessingContext.h"

namespace ZAV {

// An effect filter for the rule string at the intensity, loading textures through the
// app image callbacks; owned by the caller; null when the rule builds no filter.
// Needs a current OpenGL ES 2 context.
ZAVMutipleEffectFilter* zavCreateEffectFilter(const char* rule, float intensity);
// The same from a rule already tokenized (a view's look).
ZAVMutipleEffectFilter* zavCreateEffectFilter(const ZAVEffectRule& rule, float intensity);
// The image filtered by the rule at the intensity, on the given context's queue (the
// global context's when null). The image itself for an empty rule or no image; null
// when the picture cannot be set up.
ZAVPlatformImageRef zavFilterUIImageWithEffectString(const ZAVPlatformImageRef& image, const char* rule,
                                                     float intensity,
                                                     const std::shared_ptr<ZAVSharedGLContext>& context = nullptr);

}  // namespace ZAV
