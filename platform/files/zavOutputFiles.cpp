// Output files written safely: a temporary beside the target, renamed onto it when complete; only regular
// files are replaced, symbolic links are written through.

#include "platform/files/zavOutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/files/zavFileOps.h"
#include "platform/files/zavTemporaryFiles.h"

namespace platform {

namespace {

void setOutputError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

// With no slash the file is in the working directory: "a.png" gives ".", "/a.png" gives "/",
// "out/a.png" gives "out".
std::string directoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Nothing but a regular file (or nothing) may stand at the target.
bool targetReplaceable(const std::string& path, const std::string& target, std::string* error) {
    struct stat st;
    // lstat, so the final entry itself is tested: nothing there lets the write go on, while a
    // symbolic link, directory or FIFO stops it.
    if (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        setOutputError(error, path + ": exists and is not a regular file; it is not replaced");
        return false;
    }
    return true;
}

// Copies until read reports end of file, retrying calls interrupted by a signal and looping over
// short writes; false leaves the cause in errno.
bool copyInto(int in, int out) {
    std::vector<char> buffer(size_t(1) << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buffer.data() + off, size_t(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A write that takes nothing sets no errno, so EIO gives callers a reason to
                // report.
                if (w == 0) errno = EIO;
                return false;
            }
            off += w;
        }
    }
}

}  // namespace

// Follows symbolic links by hand, at most 40, so that target names the file actually replaced
// while the link itself stays and is written through.
bool resolveOutputTarget(const std::string& path, std::string& target, std::string* error) {
    if (path.empty()) {
        setOutputError(error, "no output path");
        return false;
    }
    if (pathHoldsNul(path, error)) return false;
    target = path;
    for (int hops = 0;; ++hops) {
        if (hops == 40) {
            setOutputError(error, path + ": too many levels of symbolic links");
            return false;
        }
        struct stat st;
        // Ends at the first entry that is not a link, or at one that is missing, so a dangling
        // link resolves to the path it points at.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::vector<char> link(PATH_MAX + 1);
        const ssize_t n = ::readlink(target.c_str(), link.data(), PATH_MAX);
        if (n < 0) {
            setOutputError(error, path + ": " + std::strerror(errno));
            return false;
        }
        std::string next(link.data(), size_t(n));
        // A relative link is read from the link's own directory: out/a.png pointing to b.png gives
        // out/b.png.
        if (next.empty() || next[0] != '/') {
            const size_t slash = target.rfind('/');
            next = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + next;
        }
        target = next;
    }
    if (!targetReplaceable(path, target, error)) return false;
    struct stat st;
    const std::string dir = directoryOf(target);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        setOutputError(error, path + ": the directory " + dir + " does not exist");
        return false;
    }
    return true;
}

// Empty and "-" are never compared; sameFile matches by device and inode when both exist, so a
// second name for an input is caught too.
bool outputIsNotAnInput(const std::string& output, const std::vector<std::string>& inputs, std::string* error) {
    if (output.empty() || output == "-") return true;
    for (const std::string& input : inputs) {
        if (input.empty() || input == "-" || !sameFile(input, output)) continue;
        setOutputError(error, "the output " + output + " is one of the inputs");
        return false;
    }
    return true;
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
    std::unique_ptr<OutputFile> file(new OutputFile());
    file->m_path = path;
    if (!resolveOutputTarget(path, file->m_target, error)) return nullptr;
    // What killed runs left here goes first.
    removeStaleTemporaries(directoryOf(file->m_target));
    // An unnamed file is tried first; its /proc/self/fd name reaches it by path until commit gives
    // it a real one.
    file->m_fd = createUnnamedBeside(file->m_target);
    if (file->m_fd >= 0) {
        file->m_unnamed = true;
        file->m_temporary = "/proc/self/fd/" + std::to_string(file->m_fd);
        return file;
    }
    file->m_fd = createTemporaryBeside(file->m_target, file->m_temporary);
    if (file->m_fd < 0) {
        setOutputError(error, path + ": " + std::strerror(errno));
        // Marked gone so the destructor, which runs as the pointer is dropped, discards nothing.
        file->m_gone = true;
        return nullptr;
    }
    return file;
}

// An uncommitted file is discarded, so an early return by the caller leaves no temporary behind.
OutputFile::~OutputFile() {
    if (!m_committed) discard();
    if (m_fd >= 0) ::close(m_fd);
}

// Only clears the handed-out flag; the descriptor stays open until commit, discard or destruction.
void OutputFile::closeDescriptor() { m_handedOut = false; }

void OutputFile::discard() {
    m_handedOut = false;
    if (m_gone || m_committed) return;
    // Named: unlinked while still locked, so no other run takes it for a stale one first.
    if (!m_unnamed) {
        ::unlink(m_temporary.c_str());
        unregisterTemporary(m_temporary);
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_gone = true;
}

// Sets the mode, flushes, checks the target again, names an unnamed file, then renames it onto the
// target; any failure discards the temporary, so a later commit reports it gone.
bool OutputFile::commit(std::string* error) {
    if (m_committed) return true;
    if (m_gone) {
        setOutputError(error, m_path + ": the temporary file is gone");
        return false;
    }
    m_handedOut = false;
    auto fail = [&](const std::string& reason) {
        setOutputError(error, reason);
        discard();
        return false;
    };
    // The mode a new file would get: 0666 less a umask of 022 is 0644, applied before the file
    // appears at the target.
    if (::fchmod(m_fd, newFileMode()) != 0) return fail(m_path + ": " + std::strerror(errno));
    // The file stays open until it is in place; closing a duplicate flushes it as a close
    // would, so that a write that fails late (on a network file system) fails here.
    const int flushed = ::dup(m_fd);
    if (flushed < 0 || (::close(flushed) != 0 && errno != EINTR)) return fail(m_path + ": " + std::strerror(errno));
    // Checked once more just before the rename: nothing but a regular file is replaced.
    std::string why;
    if (!targetReplaceable(m_path, m_target, &why)) return fail(why);
    std::string name = m_temporary;
    if (m_unnamed) {
        // A fresh name first: linking onto the target itself could not replace what is there.
        name = nameUnnamedBeside(m_fd, m_target);
        if (name.empty()) return fail(m_path + ": " + std::strerror(errno));
    }
    if (::rename(name.c_str(), m_target.c_str()) != 0) {
        // Saved first: the unlink below may change errno.
        const int code = errno;
        if (m_unnamed) {
            ::unlink(name.c_str());
            unregisterTemporary(name);
        }
        return fail(m_path + ": " + std::strerror(code));
    }
    // The temporary name no longer exists after the rename; it is dropped from what signal cleanup
    // removes.
    unregisterTemporary(name);
    m_committed = true;
    ::close(m_fd);
    m_fd = -1;
    return true;
}

bool placeFile(const std::string& from, const std::string& path, std::string* error) {
    std::string target;
    // Both paths are checked before anything moves; the rename goes to the resolved target, so a
    // link at path is written through.
    if (pathHoldsNul(from, error) || !resolveOutputTarget(path, target, error)) return false;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setOutputError(error, from + ": no file to put at " + path);
        return false;
    }
    ::chmod(from.c_str(), newFileMode());
    // A rename on the same file system replaces the target in one step; only EXDEV falls through
    // to copying.
    if (::rename(from.c_str(), target.c_str()) == 0) return true;
    if (errno != EXDEV) {
        setOutputError(error, path + ": " + std::strerror(errno));
        return false;
    }
    // Another file system: a copy beside the target, renamed into place.
    auto out = OutputFile::create(path, error);
    if (!out) return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        setOutputError(error, from + ": " + std::strerror(errno));
        return false;
    }
    const bool copied = copyInto(in, out->descriptor()) && ::fsync(out->descriptor()) == 0;
    const int code = errno;
    ::close(in);
    if (!copied) {
        setOutputError(error, path + ": " + std::strerror(code));
        // Returning drops out, whose destructor discards the partial copy; from stays where it is.
        return false;
    }
    if (!out->commit(error)) return false;
    ::unlink(from.c_str());
    return true;
}

// Writes through an OutputFile, so on any failure the target keeps its old contents; empty data
// commits an empty file.
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    auto out = OutputFile::create(path, error);
    if (!out) return false;
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(out->descriptor(), data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            setOutputError(error, path + ": " + std::strerror(errno));
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return out->commit(error);
}

}  // namespace platform
