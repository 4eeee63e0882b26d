#pragma once
// The pipeline's handle on a platform image, shared between the views, the
// handlers and the app's image callbacks.

#include <memory>

#include "platform/image/zavPlatformImage.h"

namespace ZAV {

using ZAVPlatformImageRef = std::shared_ptr<platform::PlatformImage>;

}  // namespace ZAV
