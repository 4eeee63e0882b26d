#pragma once
// ICC colour profiles of pictures: which colour space a profile describes, and
// CMYK or grey pixels turned into sRGB through their picture's own profile
// (Little CMS).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// Other: one of ICC's other colour spaces (Lab, XYZ, YCbCr, n-colour, ...).
enum class ProfileColourSpace { Unknown, RGB, Grey, CMYK, Other };

// The colour space of the pixels an ICC profile describes, from its header;
// Unknown for data too short to be a profile or naming no colour space of ICC's.
ProfileColourSpace profileColourSpace(const uint8_t* profile, size_t size);
// Whether the profile may go with RGB pixels: an RGB profile, or one whose colour
// space cannot be told (which is left as it came); never a grey, CMYK or other one.
bool profileMayDescribeRGB(const uint8_t* profile, size_t size);

// "RGB", "grey", "CMYK", "another colour space's" (Other) or "an unknown colour space's".
const char* colourSpaceName(ProfileColourSpace space);

// Whether an ICC profile may go with pixels of colour space `pixels` (RGB, Grey
// or CMYK): it is whole (as long as its header says), Little CMS opens it and
// finds every tag its directory lists, it describes a device's or a colour
// space's pixels (not a link between two) and it is of that colour space.
// False, with the reason in a few words ("it is cut short: 300 of its 3144
// bytes", "Little CMS cannot open it: ...", "it is a grey profile and the
// pixels are RGB").
bool checkColourProfile(const uint8_t* profile, size_t size, ProfileColourSpace pixels, std::string* why);

// Turns rows of CMYK or grey pixels into sRGB through an ICC profile of that
// colour space, with the profile's own rendering intent (perceptual when it
// has no table for that one).
class ColourConverter {
public:
    // Rows of CMYK, 4 bytes a pixel; `inverted` when 0 means full ink (files
    // written with an Adobe marker). Null, with the reason, when the profile
    // is not a usable CMYK profile.
    static std::unique_ptr<ColourConverter> fromCMYK(const uint8_t* profile, size_t size, bool inverted,
                                                     std::string* error);
    // Rows of grey given as RGBA (the grey level in each of R, G and B). Null,
    // with the reason, when the profile is not a usable grey profile.
    static std::unique_ptr<ColourConverter> fromGrey(const uint8_t* profile, size_t size, std::string* error);
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // One row of `width` pixels, 4 bytes each, turned in place into opaque
    // sRGB RGBA (grey rows keep their alpha).
    void convertRow(uint8_t* row, size_t width) const;

private:
    ColourConverter() = default;
    void* m_transform = nullptr;
    bool m_cmyk = false;
};

}  // namespace platform
