// ICC colour profiles of pictures: their colour space, and CMYK or grey rows turned into sRGB through them.

#include "platform/image/zavColourProfile.h"

#include <cstring>

#include <lcms2.h>

namespace platform {

namespace {

// An ICC header is 128 bytes; the data colour space is the signature at byte 16.
constexpr size_t kHeaderBytes = 128;

void setProfileError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// Grey levels read from the first byte of each 4-byte pixel (the R of grey given as RGBA).
constexpr cmsUInt32Number kGreyInRGBA = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

}  // namespace

ProfileColourSpace profileColourSpace(const uint8_t* profile, size_t size) {
    if (!profile || size < kHeaderBytes) return ProfileColourSpace::Unknown;
    const uint8_t* signature = profile + 16;
    if (std::memcmp(signature, "RGB ", 4) == 0) return ProfileColourSpace::RGB;
    if (std::memcmp(signature, "GRAY", 4) == 0) return ProfileColourSpace::Grey;
    if (std::memcmp(signature, "CMYK", 4) == 0) return ProfileColourSpace::CMYK;
    static const char* const kOthers[] = {"XYZ ", "Lab ", "Luv ", "YCbr", "Yxy ", "HSV ", "HLS ", "CMY "};
    for (const char* other : kOthers)
        if (std::memcmp(signature, other, 4) == 0) return ProfileColourSpace::Other;
    // "2CLR" to "FCLR": 2 to 15 colourants.
    if (std::memcmp(signature + 1, "CLR", 3) == 0 &&
        ((signature[0] >= '2' && signature[0] <= '9') || (signature[0] >= 'A' && signature[0] <= 'F')))
        return ProfileColourSpace::Other;
    return ProfileColourSpace::Unknown;
}

bool profileMayDescribeRGB(const uint8_t* profile, size_t size) {
    const ProfileColourSpace space = profileColourSpace(profile, size);
    return space == ProfileColourSpace::RGB || space == ProfileColourSpace::Unknown;
}

const char* colourSpaceName(ProfileColourSpace space) {
    switch (space) {
        case ProfileColourSpace::RGB: return "RGB";
        case ProfileColourSpace::Grey: return "grey";
        case ProfileColourSpace::CMYK: return "CMYK";
        case ProfileColourSpace::Other: return "another colour space's";
        case ProfileColourSpace::Unknown: break;
    }
    return "an unknown colour space's";
}

namespace {

uint32_t profileBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// "an RGB profile", "a grey profile", "a profile of another colour space's pixels"...
std::string profileKind(ProfileColourSpace space) {
    switch (space) {
        case ProfileColourSpace::RGB: return "an RGB profile";
        case ProfileColourSpace::Grey: return "a grey profile";
        case ProfileColourSpace::CMYK: return "a CMYK profile";
        default: return std::string("a profile of ") + colourSpaceName(space) + " pixels";
    }
}

// Keeps the first error Little CMS reports in its context (its user data, a string).
void keepLcmsError(cmsContext context, cmsUInt32Number, const char* text) {
    auto* first = static_cast<std::string*>(cmsGetContextUserData(context));
    if (first && first->empty() && text) *first = text;
}

// Little CMS's verdict on a profile that is whole: empty when it opens with all its tags
// and describes pixels of `pixels`, else why not.
std::string lcmsVerdict(const uint8_t* data, size_t size, ProfileColourSpace pixels) {
    std::string lcmsSaid;
    cmsContext context = cmsCreateContext(nullptr, &lcmsSaid);
    if (!context) return "Little CMS cannot be started";
    cmsSetLogErrorHandlerTHR(context, keepLcmsError);
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, data, cmsUInt32Number(size));
    std::string why;
    if (!profile) {
        why = "Little CMS cannot open it" + (lcmsSaid.empty() ? std::string() : ": " + lcmsSaid);
    } else {
        // Little CMS leaves out, without a word, the tags that lie outside the profile.
        const uint32_t listed = profileBE32(data + 128);
        const cmsColorSpaceSignature pcs = cmsGetPCS(profile);
        const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
        const ProfileColourSpace space = profileColourSpace(data, size);
        if (cmsInt32Number(listed) != cmsGetTagCount(profile))
            why = "some of its " + std::to_string(listed) + " tags lie outside it";
        else if (pcs != cmsSigXYZData && pcs != cmsSigLabData)
            why = "its connection space is neither XYZ nor Lab";
        else if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
            why = "it is a link, abstract or named-colour profile, which describes no pixels";
        else if (kind != cmsSigInputClass && kind != cmsSigDisplayClass && kind != cmsSigOutputClass &&
                 kind != cmsSigColorSpaceClass)
            why = "its profile class is unknown";
        else if (space != pixels)
            why = "it is " + profileKind(space) + " and the pixels are " + colourSpaceName(pixels);
        cmsCloseProfile(profile);
    }
    cmsDeleteContext(context);
    return why;
}

}  // namespace

bool checkColourProfile(const uint8_t* profile, size_t size, ProfileColourSpace pixels, std::string* why) {
    std::string reason;
    if (!profile || size < kHeaderBytes + 4) {
        reason = "it is too short to be one (" + std::to_string(size) + " bytes)";
    } else if (std::memcmp(profile + 36, "acsp", 4) != 0) {
        reason = "it has no ICC signature";
    } else if (profileBE32(profile) > size) {
        reason = "it is cut short: " + std::to_string(size) + " of its " + std::to_string(profileBE32(profile)) + " bytes";
    } else {
        reason = lcmsVerdict(profile, size, pixels);
    }
    if (why) *why = reason;
    return reason.empty();
}

namespace {

// A transform from the profile's pixels (in `format`) to sRGB RGBA; null with the reason.
void* makeTransform(const uint8_t* data, size_t size, cmsColorSpaceSignature space, cmsUInt32Number format,
                    const char* kind, std::string* error) {
    if (!data || size < kHeaderBytes) {
        setProfileError(error, "the colour profile is too short to be one");
        return nullptr;
    }
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, cmsUInt32Number(size));
    if (!profile) {
        setProfileError(error, "the colour profile cannot be read");
        return nullptr;
    }
    if (cmsGetColorSpace(profile) != space) {
        cmsCloseProfile(profile);
        setProfileError(error, std::string("the colour profile is not a ") + kind + " one");
        return nullptr;
    }
    cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile);
    if (!cmsIsIntentSupported(profile, intent, LCMS_USED_AS_INPUT)) intent = INTENT_PERCEPTUAL;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = srgb ? cmsCreateTransform(profile, format, srgb, TYPE_RGBA_8, intent, 0) : nullptr;
    if (srgb) cmsCloseProfile(srgb);
    cmsCloseProfile(profile);
    if (!transform) setProfileError(error, std::string("the ") + kind + " colour profile cannot be used");
    return transform;
}

}  // namespace

std::unique_ptr<ColourConverter> ColourConverter::fromCMYK(const uint8_t* profile, size_t size, bool inverted,
                                                           std::string* error) {
    void* transform =
        makeTransform(profile, size, cmsSigCmykData, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, "CMYK", error);
    if (!transform) return nullptr;
    std::unique_ptr<ColourConverter> converter(new ColourConverter());
    converter->m_transform = transform;
    converter->m_cmyk = true;
    return converter;
}

std::unique_ptr<ColourConverter> ColourConverter::fromGrey(const uint8_t* profile, size_t size, std::string* error) {
    void* transform = makeTransform(profile, size, cmsSigGrayData, kGreyInRGBA, "grey", error);
    if (!transform) return nullptr;
    std::unique_ptr<ColourConverter> converter(new ColourConverter());
    converter->m_transform = transform;
    return converter;
}

ColourConverter::~ColourConverter() {
    if (m_transform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
}

void ColourConverter::convertRow(uint8_t* row, size_t width) const {
    // In and out take 4 bytes a pixel, so the row is turned where it is; the fourth
    // byte out is left as it was (grey's alpha, or CMYK's K, made opaque below).
    cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), row, row, cmsUInt32Number(width));
    if (m_cmyk)
        for (size_t x = 0; x < width; ++x) row[x * 4 + 3] = 255;
}

}  // namespace platform
