#pragma once
// File operations of the media layer: existence, removal, moving (a rename, or
// a copy to a temporary name beside the target then a rename when the two
// paths lie on different file systems), private temporary places.

#include <string>

#include "zavMediaError.h"

namespace platform {

// A regular file, directory or other entry exists at the path (symbolic links followed).
bool fileExists(const std::string& path);
// Removes the file (not a directory); true when it is gone (also when there was none).
bool removeFile(const std::string& path, ErrorPtr* error = nullptr);
// Moves a file; fails (kMediaErrorFileExists) when something is at the destination
// already, and when the source is missing. Across file systems the copy goes to a
// temporary name beside the destination and is renamed into place, then the source
// is removed: the destination is never seen half-written.
bool moveFile(const std::string& from, const std::string& to, ErrorPtr* error = nullptr);
// The canonical absolute path (symbolic links resolved); for a path that does not
// exist yet, its existing directory resolved plus the last component. Empty when
// even the directory cannot be resolved.
std::string realPath(const std::string& path);
// Whether the two paths name the same file (by device and inode when both exist,
// else by real path).
bool sameFile(const std::string& a, const std::string& b);
// A new, private (0600), empty file beside the target, named ".<target name>.XXXXXX"
// (mkstemp); empty on failure. The caller writes it and renames it onto the target,
// or removes it.
std::string makeTemporaryFileBeside(const std::string& target, const std::string& suffix = "");
// The process's private temporary directory (made with mkdtemp under $TMPDIR or
// /tmp on first use, mode 0700); empty when it cannot be made.
std::string privateTemporaryDirectory();

}  // namespace platform
