#pragma once
// Carrying a picture's metadata over to a JPEG made from its pixels: from a JPEG
// the EXIF tags (orientation set to 1 and pixel dimensions to the new picture's,
// since the pixels were turned upright; the thumbnail left out, since it shows
// the old pixels), the XMP packet with its extension (the part of a packet over
// 64 KB, in segments of its own) and the ICC colour profile; from a PNG its ICC
// colour profile. And the colour profile that describes a picture's pixels as
// they are decoded, written into a JPEG made from them.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A copy of `jpeg` (width x height) with the metadata of `source` (JPEG or PNG
// data, see above). A source without metadata, or of another kind, gives `jpeg`
// unchanged. False, with the reason, when either cannot be read or the result
// cannot be written. A colour profile that cannot be written (not a valid ICC
// profile) is left out and said in note.
bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

// The ICC colour profile that describes the pixels of JPEG or PNG data as
// decodeImage gives them (RGB): the profile the data carries when it is an RGB
// one (or one whose colour space cannot be told). Empty when it carries none, when its profile is of another colour space
// (a grey picture's, or a CMYK JPEG's, whose pixels decodeImage turns into sRGB
// through it) and for a PNG whose pixels decodeImage turns from its gamma into
// sRGB's. False, with the reason, when the data's metadata cannot be read.
bool readColourProfile(const uint8_t* data, size_t size, std::vector<uint8_t>& profile, std::string* error);
// The same, empty when the metadata cannot be read.
std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size);

// A copy of `jpeg` carrying `profile` as its ICC colour profile (the one it had
// replaced); an empty profile gives `jpeg` unchanged. False, with the reason,
// when the JPEG cannot be read or written. A profile that cannot be written (not
// a valid ICC profile) is left out and said in note.
bool writeJPEGColourProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile,
                            std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

}  // namespace platform
