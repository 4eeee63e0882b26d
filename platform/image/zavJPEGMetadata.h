#pragma once
// Carrying a picture's metadata over to a JPEG made from its pixels: from a JPEG
// the EXIF tags (orientation set to 1 and pixel dimensions to the new picture's,
// since the pixels were turned upright; the thumbnail left out, since it shows
// the old pixels), the XMP packet with its extension (the part of a packet over
// 64 KB, in segments of its own; its orientation and sizes set as the EXIF's),
// the IPTC datasets and the ICC colour profile; from a PNG its EXIF (eXIf chunk,
// treated as a JPEG's) and its ICC colour profile. And the colour profile that
// describes a picture's pixels as they are decoded, written into a JPEG made
// from them.
//
// Each block is read on its own: one that cannot be read (an EXIF that is no
// TIFF data, malformed XMP, damaged IPTC, a profile cut short or missing a part)
// is left out and the rest kept, and what was left out is said in a note, one
// clause a block ("the EXIF was not kept: ..."; "the colour profile was not
// kept: ..."). A profile is kept only when Little CMS opens it and it describes
// the pixels' colour space (see checkColourProfile).

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A copy of `jpeg` (width x height) with the metadata of `source` (JPEG or PNG
// data, see above). A source without metadata, or of another kind, gives `jpeg`
// unchanged. False, with the reason, only when `jpeg` cannot be read or the
// result cannot be written: what is wrong with the source's metadata is said in
// note and never fails the copy.
bool copyJPEGMetadata(const std::vector<uint8_t>& source, const std::vector<uint8_t>& jpeg, int width, int height,
                      std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

// The colour profile of a picture's pixels: readColourProfile, in zavPNGMetadata.h.

// A copy of `jpeg` carrying `profile` as its ICC colour profile (the one it had
// replaced); an empty profile gives `jpeg` unchanged. False, with the reason,
// when the JPEG cannot be read or written. A profile that cannot go with RGB
// pixels (see checkColourProfile) or that cannot be written is left out and
// said in note.
bool writeJPEGColourProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& profile,
                            std::vector<uint8_t>& out, std::string* error, std::string* note = nullptr);

}  // namespace platform
