#pragma once
// Small pieces shared by the code that reads and writes metadata through exiv2.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Exiv2 {
class Image;
}

namespace platform {

// An exiv2 image over a copy of the bytes; null unless they are a still picture
// (JPEG, PNG, GIF or TIFF).
// Throws what exiv2 throws.
std::unique_ptr<Exiv2::Image> openExivImage(const uint8_t* data, size_t size);

// The bytes of an in-memory exiv2 image after writeMetadata. False (with the
// reason) when they cannot all be read back.
bool readWrittenExivImage(Exiv2::Image& image, std::vector<uint8_t>& out, std::string* error);

}  // namespace platform
