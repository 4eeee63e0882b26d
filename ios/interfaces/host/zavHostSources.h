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

// How a string from the host names a file.
enum class ZAVHostPathRule {
    Source,      // a source, or a file the views made: every "file://" is removed
    SaveTarget,  // a save's target: a "file://" URL or an absolute path, of a file (not a folder)
};

// The file path that a string from the host names under the rule: the one place where a
// "file://" is taken off. Empty for a save target that is not a file URL or an absolute
// path, with the reason in *why.
std::string zavHostFilePath(const std::string& text, ZAVHostPathRule rule, std::string* why = nullptr);

// The file path of a save's target (zavHostFilePath's rule) where nothing but a regular
// file stands (a symbolic link to one is written through), in a folder where a file can
// be made, and that is none of the app's inputs (outputIsNotAnApplicationInput: a view's
// source, the script, the library); empty otherwise, with the reason in *why. The host's save commands check their
// target with it once, as the command arrives.
std::string zavSaveTargetPath(const std::string& target, std::string* why = nullptr);

// Seconds since 2001-01-01 00:00:00 UTC.
double zavAbsoluteTimeNow();
// The time a file the views make in the caches directory is named by ("%lf.jpg"): now, to
// the microsecond, and never the same twice in a run, so that no take or save replaces
// another made in the same microsecond.
double zavCacheFileTime();

}  // namespace ZAV
