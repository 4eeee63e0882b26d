#pragma once
// Small helpers the host's views share for what the host hands them: a "source"
// string split into a file path or a photo-library identifier, a save's target
// checked, and the clock the views name their cache files by.

#include <string>

namespace ZAV {

// Source strings: a file path with every "file://" removed, or a photo-library identifier.
struct ZAVImageSource {
    bool isFile = false;
    std::string path;        // for files
    std::string identifier;  // for library assets
};
ZAVImageSource zavParseImageSource(const std::string& source);

// The scheme of a source that names neither a file nor the photo library ("http" for
// "http://host/a.jpg"): the part before "://" unless it is "file", "ph" or
// "assets-library". Empty for every other source.
std::string zavForeignScheme(const std::string& source);

// Removes every occurrence of "file://".
std::string zavRemoveFileScheme(const std::string& text);

// The file path of a save's target: a "file://" URL or an absolute path where nothing
// but a regular file stands (a symbolic link to one is written through), in a folder
// where a file can be made; empty otherwise, with the reason in *why.
std::string zavSaveTargetPath(const std::string& target, std::string* why = nullptr);

// Seconds since 2001-01-01 00:00:00 UTC.
double zavAbsoluteTimeNow();

}  // namespace ZAV
