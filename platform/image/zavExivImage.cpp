// Small pieces shared by the code that reads and writes metadata through exiv2.

#include "zavExivImage.h"

// exiv2 0.27 hands out std::auto_ptr, deprecated in C++20.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform {

std::unique_ptr<Exiv2::Image> openExivImage(const uint8_t* data, size_t size) {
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
