#pragma once
// Temporary files beside a target, named "<target>.zavtmp-XXXXXX" so that a
// leftover is recognisable (the target's name cut short when it is so long that
// this would pass the longest name the directory takes, NAME_MAX). While one is registered, SIGTERM or SIGINT removes
// it before the process ends as the signal would end it (SIGKILL cannot be
// caught: a leftover then stays, but under that name). Other files this
// process makes for a while (a recording's cache in a private directory) and
// private directories are registered the same way, and so are the directories a
// run makes for its outputs; on a signal the files go first, then what a run
// wrote into its directories, then the directories (when empty). Creating and registering is one step
// as far as the signal is concerned: a file or directory being made on another
// thread when it comes is waited for and removed, or not made at all.
//
// SIGKILL cannot be caught. Where the file system offers unnamed files
// (O_TMPFILE), an output is written into one and gets a name only when it is
// complete, so a kill leaves nothing behind. A named temporary (where unnamed
// files are not offered, and for the moment between naming a finished unnamed
// file and renaming it onto its target) and a private directory hold a lock
// (flock) for as long as their process has them; the next run that writes to
// the same directory, or makes a private directory with the same prefix,
// removes those whose lock is free: their process is gone.

#include <string>

namespace platform {

// Creates "<target>.zavtmp-XXXXXX" (mode 0600), locked and registered; returns
// the open descriptor (the lock lasts while it or a duplicate of it is open) and
// the name, or -1 with errno set.
int createTemporaryBeside(const std::string& target, std::string& name);
// An unnamed file (mode 0600) in the directory of target, locked; its descriptor,
// or -1 with errno set where the file system or a missing /proc does not offer
// one (or unnamed files are switched off).
int createUnnamedBeside(const std::string& target);
// Gives the unnamed file of fd the name "<target>.zavtmp-XXXXXX" (a hard link
// through /proc/self/fd), registered; the name, or empty with errno set.
std::string nameUnnamedBeside(int fd, const std::string& target);
// Whether createUnnamedBeside may make unnamed files (on unless switched off:
// tests use it to exercise the named temporaries).
void setUnnamedTemporariesAllowed(bool allowed);
// Removes the temporaries ("*.zavtmp-XXXXXX") in directory that belong to this
// user and whose lock is free (their process is gone); the number removed.
int removeStaleTemporaries(const std::string& directory);
// Makes a private directory "<prefix>XXXXXX" (mkdtemp), locked (with a marker
// file inside that says so) and registered; empty with errno set on failure.
// Stale directories of the same prefix are removed first.
std::string createTemporaryDirectory(const std::string& prefix);
// Removes the directories "<prefix>XXXXXX" of this user whose lock is free,
// with everything in them; the number removed.
int removeStaleTemporaryDirectories(const std::string& prefix);
// Makes a directory (mode 0777 less the umask) registered for removal on a
// termination signal after the registered files: with what it holds by then when
// withContents (the files a run wrote there), else only when it is empty. False
// with errno set (EEXIST when something is there already).
bool makeRegisteredDirectory(const std::string& path, bool withContents);
// Registers a file this process makes (or is about to make) for removal on a
// termination signal.
void registerTemporary(const std::string& name);
// Registers a directory this process made, removed on a termination signal
// after the registered files (rmdir: only when it is empty by then).
void registerTemporaryDirectory(const std::string& name);
// Forgets a temporary file or directory (call after renaming it into place or
// removing it); a private directory's lock is let go.
void unregisterTemporary(const std::string& name);
// Whether a file name looks like one of these temporaries.
bool isTemporaryName(const std::string& name);

}  // namespace platform
