#pragma once
// File operations: existence, removal, moving (a rename, or a copy to a
// temporary name beside the target then a rename when the two paths lie on
// different file systems), reading a file whole, private temporary places.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Why a removal or a move failed: what went wrong, and a readable reason.
struct FileFailure {
    enum Kind { kNone, kNotFound, kExists, kWriteFailed };
    Kind kind = kNone;
    std::string reason;
};

// A path holding a NUL character names no file here: the system would take it cut
// short at the NUL ("a.png\0.txt" would name a.png). True for such a path, with the
// reason ("PATH: the path holds a NUL character", the NUL shown as \u0000). Every
// operation below that opens, writes, moves or removes refuses such a path.
bool pathHoldsNul(const std::string& path, std::string* error = nullptr);

// A regular file, directory or other entry exists at the path (symbolic links followed).
bool fileExists(const std::string& path);
// Removes the file (not a directory); true when it is gone (also when there was none).
bool removeFile(const std::string& path, FileFailure* failure = nullptr);
// Moves a file; fails (kExists) when something is at the destination
// already, and when the source is missing. Across file systems the copy goes to a
// temporary name beside the destination and is renamed into place, then the source
// is removed: the destination is never seen half-written.
bool moveFile(const std::string& from, const std::string& to, FileFailure* failure = nullptr);
// Largest file that readFile takes in (a setting, 512 MB unless set): larger
// ones are refused before anything is read.
size_t maxReadFileBytes();
void setMaxReadFileBytes(size_t bytes);
// Reads a regular file whole (FIFOs, devices and directories are refused).
bool readFile(const std::string& path, std::vector<uint8_t>& out, std::string* error);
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
// Where the private temporary directory is made (the app's --tmp); before its
// first use. Empty: $TMPDIR, else /tmp. Private directories that killed runs
// left there are removed (removeStalePrivateDirectories).
void setTemporaryDirectoryBase(const std::string& base);
// Removes the private directories ("zav.XXXXXX") under the base whose process
// is gone (a SIGKILL leaves one with what it held); those of running processes
// stay. Also done when a private directory is made.
void removeStalePrivateDirectories();
// The process's private temporary directory (made with mkdtemp under the base
// on first use, mode 0700); empty when it cannot be made. It is registered for
// removal on SIGTERM/SIGINT (once the files in it are gone) and removed with
// what it holds when the process exits.
std::string privateTemporaryDirectory();
// A name for a new file in the private directory: prefix, a random number,
// suffix; not the name of a file there or of one handed out and not released.
// It is registered for removal on SIGTERM/SIGINT. Empty on failure.
std::string privateTemporaryFile(const std::string& prefix, const std::string& suffix);
// Removes a file named by privateTemporaryFile (when there) and forgets the name.
void releasePrivateTemporaryFile(const std::string& path);

// The permission bits a new file gets in this process: 0666 less the umask.
mode_t newFileMode();

// The directory a run writes its outputs into (zav-filter --out-dir, zav-anim --frames),
// made with its missing parents when it is not there. While the run lasts, SIGTERM and
// SIGINT remove what the run made: the directory with the files written in it, and the
// parents it made. A directory that was there is left as it is, with what is written in it.
class RunDirectory {
public:
    RunDirectory() = default;
    ~RunDirectory() { keep(); }
    RunDirectory(const RunDirectory&) = delete;
    RunDirectory& operator=(const RunDirectory&) = delete;

    // Makes the directory and its missing parents; false with the reason (something other
    // than a directory there, say), having removed what it made.
    bool make(const std::string& path, std::string* error);
    // The run is over: what it made stays, and a signal no longer removes it.
    void keep();
    // The run failed: what it made goes, the directory with what it holds, or (onlyWhenEmpty)
    // only when nothing was written into it.
    void remove(bool onlyWhenEmpty = false);

private:
    std::vector<std::string> m_made;  // the outermost first
};

}  // namespace platform
