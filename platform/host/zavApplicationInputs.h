#pragma once
// The app's inputs: the files a run of the app reads from, against which everything
// the app writes is checked, so that no output of it replaces one of them.

#include <string>

namespace platform {

// The files this run of the app reads from: the bundle's script, the photo library's
// manifest and files, the capture configuration and the movies it names (added once, for
// the run), and each view's source while the view has it (set by owner, cleared with "").
// Whatever the app writes (a save, a snapshot, a recording) never replaces one of them.
void addApplicationInput(const std::string& path);
void setApplicationInput(const void* owner, const std::string& path);
// The tools' rule (outputIsNotAnInput) against those files: false, with "the output
// OUTPUT is one of the inputs", when output names one of them (by the same path, a
// symbolic link or a hard link).
bool outputIsNotAnApplicationInput(const std::string& output, std::string* error);

}  // namespace platform
