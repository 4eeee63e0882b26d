#pragma once
// Temporary files beside a target, named "<target>.zavtmp-XXXXXX" so that a
// leftover is recognisable. While one is registered, SIGTERM or SIGINT removes
// it before the process ends as the signal would end it (SIGKILL cannot be
// caught: a leftover then stays, but under that name).

#include <string>

namespace platform {

// Creates "<target>.zavtmp-XXXXXX" (mode 0600) and registers it; returns the
// open descriptor and the name, or -1 with errno set.
int createTemporaryBeside(const std::string& target, std::string& name);
// Forgets a temporary (call after renaming it into place or removing it).
void unregisterTemporary(const std::string& name);
// Whether a file name looks like one of these temporaries.
bool isTemporaryName(const std::string& name);

}  // namespace platform
