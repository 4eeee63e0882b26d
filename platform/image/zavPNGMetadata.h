#pragma once
// Carrying a picture's colour description and text over to a PNG made from its
// decoded pixels: from a PNG its iCCP, sRGB, gAMA and cHRM chunks and its tEXt,
// zTXt and iTXt chunks (its XMP, an iTXt chunk, said of the new picture as a
// JPEG's is); from a JPEG its ICC colour profile (as an iCCP chunk). And the
// colour profile that describes a picture's pixels as they are decoded.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PNGLabels {
    // Whole chunks (length, type, data, CRC) in the source's order, to follow the IHDR.
    std::vector<std::vector<uint8_t>> chunks;
    // The source's XMP packet (its iTXt chunk "XML:com.adobe.xmp", read sound), written
    // before chunks[xmpAt] said of the new picture; "" for none.
    std::string xmp;
    size_t xmpAt = 0;
    // What was left out and why ("" when everything was kept).
    std::string note;
};

// The labels of `source` (PNG or JPEG data) for a PNG made from its pixels as
// decodeImage gives them. decodeImage turns a PNG whose gAMA is far from sRGB's
// into sRGB's gamma: such a gAMA is given as sRGB's, and an ICC profile beside it
// (which describes the pixels before that) is left out. A profile goes along only
// when it is a sound RGB one (see readColourProfile): a grey or CMYK picture's
// own profile, which its pixels were turned into sRGB through, is left out, and
// so, with the reason in the note, is a damaged one or one of another colour
// space than the pixels'. Chunks whose CRC is wrong are left out. Anything else
// (a GIF, data that is not a picture) has no labels.
PNGLabels readPNGLabels(const std::vector<uint8_t>& source);

// The labels that carry an ICC colour profile (already checked, as readColourProfile
// gives it) in a PNG: one iCCP chunk; none for an empty profile.
PNGLabels colourProfileLabels(const std::vector<uint8_t>& profile);

// Whether decodeImage turns the pixels of this PNG from its gAMA into sRGB's gamma.
bool pngPixelsTurnedToSRGB(const uint8_t* png, size_t size);

// A copy of `png` (PNG data without colour or text chunks, as encodePNG writes, of
// upright pixels) with the labels placed after its IHDR: the XMP with its orientation 1
// and the size of `png` where it gives them, and nothing of a gain map (as a JPEG's, see
// describeUprightXmp). False, with the reason, when `png` is not PNG data. note gets the
// labels' note and what could not be written.
bool writePNGLabels(const std::vector<uint8_t>& png, const PNGLabels& labels, std::vector<uint8_t>& out,
                    std::string* error, std::string* note = nullptr);

// The ICC colour profile that describes the pixels of JPEG or PNG data as
// decodeImage gives them (RGB): the profile the data carries when it is a sound
// RGB one. Empty when it carries none; when its profile is a grey or CMYK one
// that decodeImage turns the pixels into sRGB through (a grey PNG's or JPEG's,
// a CMYK JPEG's); and for a PNG whose pixels decodeImage turns from its gamma
// into sRGB's. A profile left out for any other reason (damaged, cut short, a
// part missing, of another colour space than the pixels', one that cannot be
// used to turn them) is said in note: "the colour profile was not kept: WHY".
std::vector<uint8_t> readColourProfile(const uint8_t* data, size_t size, std::string* note = nullptr);

}  // namespace platform
