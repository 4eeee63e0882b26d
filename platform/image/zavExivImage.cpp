// Small pieces shared by the code that reads and writes metadata through exiv2.

#include "zavExivImage.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

namespace {

// The still formats whose metadata we read and write. exiv2 also parses movies
// (QuickTime, RIFF, Matroska, ASF) and camera raw files; those readers trust
// box sizes and can spin for minutes on a few damaged bytes, and no caller
// here wants their tags.
bool isStillFormat(int type) {
    namespace T = Exiv2::ImageType;
    return type == T::jpeg || type == T::exv || type == T::png || type == T::gif || type == T::tiff;
}

}  // namespace

std::unique_ptr<Exiv2::Image> openExivImage(const uint8_t* data, size_t size) {
    if (!data || size == 0) return nullptr;
    if (!isStillFormat(Exiv2::ImageFactory::getType(reinterpret_cast<const Exiv2::byte*>(data), long(size))))
        return nullptr;
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data), long(size));
    return std::unique_ptr<Exiv2::Image>(image.release());
}

bool readWrittenExivImage(Exiv2::Image& image, std::vector<uint8_t>& out, std::string* error) {
    Exiv2::BasicIo& io = image.io();
    io.open();
    out.resize(size_t(io.size()));
    io.seek(0, Exiv2::BasicIo::beg);
    const long got = io.read(out.data(), long(out.size()));
    io.close();
    if (got != long(out.size())) {
        if (error) *error = "short read of the written data";
        return false;
    }
    return true;
}

}  // namespace platform

#pragma GCC diagnostic pop
