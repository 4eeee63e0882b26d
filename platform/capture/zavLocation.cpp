// A photo's location turned into EXIF GPS tags: unsigned coordinates with hemisphere letters, a UTC stamp,
// and accuracy and altitude only when the location has them.

#include "platform/capture/zavLocation.h"

#include <cmath>
#include <cstdio>

namespace platform {

namespace {
// An unsigned rational with a fixed denominator, as exiv2 reads it.
std::string rational(double value, long denominator) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%ld/%ld", std::lround(std::fabs(value) * denominator), denominator);
    return buf;
}
// Degrees as "d/1 m/1 s/100".
std::string degrees(double value) {
    value = std::fabs(value);
    const int d = int(value);
    const double minutesAll = (value - d) * 60.0;
    const int m = int(minutesAll);
    const double s = (minutesAll - m) * 60.0;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d/1 %d/1 %ld/100", d, m, std::lround(s * 100.0));
    return buf;
}
}  // namespace

Location Location::make(double latitude, double longitude) {
    Location l;
    l.latitude = latitude;
    l.longitude = longitude;
    l.timestamp = std::time(nullptr);
    return l;
}

std::map<std::string, std::string> gpsDictionary(const Location& l) {
    std::map<std::string, std::string> gps;
    gps["GPSLatitudeRef"] = l.latitude < 0 ? "S" : "N";
    gps["GPSLatitude"] = degrees(l.latitude);
    gps["GPSLongitudeRef"] = l.longitude < 0 ? "W" : "E";
    gps["GPSLongitude"] = degrees(l.longitude);
    if (l.altitude && std::isfinite(*l.altitude)) {
        gps["GPSAltitudeRef"] = *l.altitude < 0 ? "1" : "0";
        gps["GPSAltitude"] = rational(*l.altitude, 100);
    }
    // A negative accuracy means none, as the platform gives it.
    if (l.horizontalAccuracy && std::isfinite(*l.horizontalAccuracy) && *l.horizontalAccuracy >= 0)
        gps["GPSDOP"] = rational(*l.horizontalAccuracy, 100);
    std::tm utc{};
    gmtime_r(&l.timestamp, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d/1 %d/1 %d/1", utc.tm_hour, utc.tm_min, utc.tm_sec);
    gps["GPSTimeStamp"] = buf;
    std::snprintf(buf, sizeof buf, "%04d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
    gps["GPSDateStamp"] = buf;
    return gps;
}

std::string exifDateString(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &local);
    return buf;
}

}  // namespace platform
