#pragma once
// Output files written safely, one rule for pictures and movies alike: the
// output is written to a temporary beside its target and renamed onto it only
// when complete, so the target is either left as it was or completely
// replaced. Only a regular file (or nothing) is replaced; a symbolic link is
// followed and the file it names is written, the link kept; anything else at
// the target (a directory, FIFO, device or socket) is refused. A file placed
// gets the mode a new file gets here (0666 less the umask), not the
// temporary's 0600.
//
// The temporary is an unnamed file in the target's directory where the file
// system offers one (O_TMPFILE): a process killed in any way while it writes
// leaves nothing. Once complete it is linked to a fresh temporary name and that
// name is renamed onto the target, so the replacement stays one atomic rename.
// Elsewhere it is a named temporary "<target>.zavtmp-XXXXXX", locked while it
// is in use. Either name is removed on SIGTERM/SIGINT (zavTemporaryFiles.h);
// one left by a SIGKILL is removed when an output is next made in the same
// directory.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Where a write to path lands: path itself, or the file its chain of symbolic
// links ends at (relative links read from the link's directory). False with
// the reason when the chain loops or cannot be read, when what is there is not
// a regular file, or when the target's directory does not exist.
bool resolveOutputTarget(const std::string& path, std::string& target, std::string* error);

// A program's output never replaces one of the inputs of the same run: false, with
// "the output OUTPUT is one of the inputs", when output names the same file as one of
// them (by the same path, a symbolic link or a hard link). "-" (standard input or
// output) and empty names are passed over.
bool outputIsNotAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string* error);

// The permission bits a new file gets: newFileMode, in zavFileOps.h.

// A temporary beside an output's target, placed onto the target by commit or
// removed (by discard or the destructor).
class OutputFile {
public:
    // Resolves path (resolveOutputTarget) and creates the temporary; null with
    // the reason.
    static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return m_path; }
    const std::string& target() const { return m_target; }
    // A name the temporary can be opened by (for writing or reading back) while
    // this object has it: "<target>.zavtmp-XXXXXX", or /proc/self/fd/N for an
    // unnamed file.
    const std::string& temporaryPath() const { return m_temporary; }
    // Whether the temporary is an unnamed file (see above).
    bool unnamed() const { return m_unnamed; }
    // The temporary's open descriptor for writing (-1 once given up); the object
    // closes it.
    int descriptor() const { return m_handedOut ? m_fd : -1; }
    // The caller is done with descriptor() (it writes the temporary by name from
    // now on, or has finished). The object keeps the file open all the same: it
    // keeps an unnamed file in being and a named one locked.
    void closeDescriptor();

    // Gives the temporary the mode a new file gets, checks the target once more
    // and renames the temporary onto it. On failure the temporary is removed.
    bool commit(std::string* error);
    // Removes the temporary (nothing else is touched).
    void discard();
    bool committed() const { return m_committed; }

private:
    OutputFile() = default;
    std::string m_path;
    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
    bool m_handedOut = true;
    bool m_unnamed = false;
    bool m_committed = false;
    bool m_gone = false;
};

// Puts the finished file at from in place of the output path's target (one
// rename on the same file system, else a copy to a temporary beside the target
// renamed into place); from is removed once the target holds it. False with
// the reason; from is then left as it was and the target untouched.
bool placeFile(const std::string& from, const std::string& path, std::string* error);

// Writes to a temporary file beside the target and renames it into place:
// the target is either left as it was or completely written. Only a regular
// file (or nothing) is replaced; a symbolic link is followed and the file it
// points to is written, the link kept.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string* error);

}  // namespace platform
