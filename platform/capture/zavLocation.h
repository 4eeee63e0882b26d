#pragma once
// A geographic location for photos, and its EXIF GPS dictionary: the time stamp,
// latitude and longitude as magnitudes with "N"/"S" and "E"/"W" references,
// the horizontal accuracy as DOP and the altitude.

#include <ctime>

#include "zavExif.h"

namespace platform {

struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double horizontalAccuracy = 0.0;
    std::time_t timestamp = 0;  // seconds since 1970 (UTC)

    // A location made from a latitude and a longitude, stamped now.
    static Location make(double latitude, double longitude);
};

// The "{GPS}" tags of a location (exiv2 names, values as text).
std::map<std::string, std::string> gpsDictionary(const Location& location);

// EXIF date form "yyyy:MM:dd HH:mm:ss" of a time, in local time.
std::string exifDateString(std::time_t time);

}  // namespace platform
