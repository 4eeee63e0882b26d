#pragma once
// The JSON value every reader of outside JSON shares (host script lines, view
// properties, the photo library's manifest, the capture configuration).

#include <nlohmann/json.hpp>

namespace platform {

using Json = nlohmann::json;

}  // namespace platform
