#pragma once
// Small helpers the host's views share for what the host hands them: a "source"
// string split into a file path or a photo-library identifier, and the clock
// the views name their cache files by.

#include <string>

namespace ZAV {

// Source strings: a file path with every "file://" removed, or a photo-library identifier.
struct ZAVImageSource {
    bool isFile = false;
    std::string path;        // for files
    std::string identifier;  // for library assets
};
ZAVImageSource zavParseImageSource(const std::string& source);

// Removes every occurrence of "file://".
std::string zavRemoveFileScheme(const std::string& text);

// Seconds since 2001-01-01 00:00:00 UTC.
double zavAbsoluteTimeNow();

}  // namespace ZAV
