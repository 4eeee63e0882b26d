#pragma once
// Where a photo was taken, and the EXIF GPS tags made from it (see
// gpsDictionary for which tags, and when).

#include <ctime>
#include <optional>

#include "platform/image/zavExif.h"

namespace platform {

struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
    std::optional<double> altitude;            // metres; none when not known
    std::optional<double> horizontalAccuracy;  // none when not known
    std::time_t timestamp = 0;  // seconds since 1970 (UTC)

    // A location made from a latitude and a longitude, stamped now.
    static Location make(double latitude, double longitude);
};

// The "{GPS}" tags of a location (exiv2 names, values as text). The altitude and
// the DOP are written only when the location knows them.
std::map<std::string, std::string> gpsDictionary(const Location& location);

// EXIF date form "yyyy:MM:dd HH:mm:ss" of a time, in local time.
std::string exifDateString(std::time_t time);

}  // namespace platform
