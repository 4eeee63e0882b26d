#pragma once
// Temporary files beside a target, named "<target>.zavtmp-XXXXXX" so that a
// leftover is recognisable. While one is registered, SIGTERM or SIGINT removes
// it before the process ends as the signal would end it (SIGKILL cannot be
// caught: a leftover then stays, but under that name). Other files this
// process makes for a while (a recording's cache in a private directory) and
// private directories are registered the same way; on a signal the files go
// first, then the directories (when empty). Creating and registering is one step
// as far as the signal is concerned: a file or directory being made on another
// thread when it comes is waited for and removed, or not made at all.

#include <string>

namespace platform {

// Creates "<target>.zavtmp-XXXXXX" (mode 0600) and registers it; returns the
// open descriptor and the name, or -1 with errno set.
int createTemporaryBeside(const std::string& target, std::string& name);
// Makes a private directory "<prefix>XXXXXX" (mkdtemp) and registers it; empty
// with errno set on failure.
std::string createTemporaryDirectory(const std::string& prefix);
// Registers a file this process makes (or is about to make) for removal on a
// termination signal.
void registerTemporary(const std::string& name);
// Registers a directory this process made, removed on a termination signal
// after the registered files (rmdir: only when it is empty by then).
void registerTemporaryDirectory(const std::string& name);
// Forgets a temporary file or directory (call after renaming it into place or removing it).
void unregisterTemporary(const std::string& name);
// Whether a file name looks like one of these temporaries.
bool isTemporaryName(const std::string& name);

}  // namespace platform
