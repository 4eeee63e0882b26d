// The camera view's look on a still photo, through the utility module. Kept in a
// file of its own: the utility module's header and the media layer's headers
// name two different media-type enumerations.

#include "host/zavHostViewConventions.h"
#include "core/zavAppImage.h"
#include "core/zavImageEffectFilter.h"
#include "core/zavImageOrientation.h"
#include "core/zavImageTextures.h"
#include "zavVIVOrori.h"

namespace ZAV {

void zavApplyCameraPhotoLook(const ZAVPlatformImageRef& image, const ZAVLookFields::Snapshot& look,
                             const std::function<void(const ZAVPlatformImageRef&)>& block) {
    VIVOrori::shared().processImage(image, look.filter ? look.filter->c_str() : nullptr, look.intensity,
                                    look.effect ? look.effect->c_str() : nullptr, block);
}

}  // namespace ZAV
