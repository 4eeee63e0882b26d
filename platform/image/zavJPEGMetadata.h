#pragma once
// Carrying a JPEG's metadata over to a JPEG made from its pixels: the EXIF tags
// (orientation set to 1 and pixel dimensions to the new picture's, since the
// pixels were turned upright; the thumbnail left out, since it shows the old
// pixels), the XMP packet and the ICC colour profile; and a picture's colour
// profile read from its file and written into a JPEG made from its pixels.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A copy of `jpeg` (width x height) with the metadata of `source` (JPEG data).
// A source without metadata gives `jpeg` unchanged. False, with the reason, when
// either cannot be read or the result cannot be written. A colour profile that
// cannot be written (not a valid ICC profile) is left out and said in note.
bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

// The ICC colour profile that JPEG or PNG data carries; empty when it carries
// none or the data cannot be read.
std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size);

// A copy of `jpeg` carrying `profile` as its ICC colour profile (the one it had
// replaced); an empty profile gives `jpeg` unchanged. False, with the reason,
// when the JPEG cannot be read or written. A profile that cannot be written (not
// a valid ICC profile) is left out and said in note.
bool writeJPEGColourProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile,
                            std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

}  // namespace platform
