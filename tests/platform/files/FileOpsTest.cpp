// Tests of the file operations: moves, copies across file systems and temporary files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/media/zavAsset.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavGifIO.h"
#include "platform/files/zavOutputFiles.h"

using namespace platform;

namespace {

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes text in binary mode, creating or truncating the file; the stream is a temporary, so it is
// flushed and closed before the call returns.
void writeAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(FileOps, MoveRefusesAnExistingTargetAndKeepsBoth) {
    const std::string dir = privateTemporaryDirectory();
    ASSERT_FALSE(dir.empty());
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The private directory must be readable, writable and searchable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string a = dir + "/move-a", b = dir + "/move-b";
    writeAll(a, "alpha");
    writeAll(b, "beta");
    FileFailure failure;
    // With the target present the move fails with kExists and a reason naming the target, and the
    // next two checks show neither file was touched.
    EXPECT_FALSE(moveFile(a, b, &failure));
    EXPECT_EQ(failure.kind, FileFailure::kExists);
    EXPECT_EQ(failure.reason, "a file exists at " + b);
    EXPECT_EQ(readAll(a), "alpha");
    EXPECT_EQ(readAll(b), "beta");
    ASSERT_TRUE(removeFile(b));
    EXPECT_TRUE(moveFile(a, b));
    EXPECT_FALSE(fileExists(a));
    EXPECT_EQ(readAll(b), "alpha");
    EXPECT_TRUE(removeFile(b));
    // Removing a file that is not there still counts as success.
    EXPECT_TRUE(removeFile(b));  // already gone
    // A missing source is reported as kNotFound, even though the target is now absent and would
    // otherwise be free.
    EXPECT_FALSE(moveFile(dir + "/missing", b, &failure));
    EXPECT_EQ(failure.kind, FileFailure::kNotFound);
}

TEST(FileOps, MoveAcrossFileSystemsCopies) {
    // /dev/shm is a tmpfs on Linux; skip where it is not writable.
    const std::string src = "/dev/shm/zav-move-" + std::to_string(::getpid());
    // Opening the probe both tests that /dev/shm is writable and creates the source file.
    std::ofstream probe(src);
    if (!probe) GTEST_SKIP() << "no /dev/shm";
    probe << "gamma";
    probe.close();
    const std::string dst = privateTemporaryDirectory() + "/moved-across";
    // Clears a leftover target, since moveFile refuses to move onto an existing file.
    removeFile(dst);
    FileFailure failure;
    ASSERT_TRUE(moveFile(src, dst, &failure)) << failure.reason;
    EXPECT_FALSE(fileExists(src));
    EXPECT_EQ(readAll(dst), "gamma");
    removeFile(dst);
}

TEST(FileOps, TemporaryFileBesideTargetAndRealPath) {
    const std::string dir = privateTemporaryDirectory();
    const std::string target = dir + "/movie.mp4";
    const std::string temp = makeTemporaryFileBeside(target, ".mp4");
    ASSERT_FALSE(temp.empty());
    // rfind at position 0 checks a prefix: the temporary sits in the target's directory, named
    // after the target with a leading dot and a dot before its unique part.
    EXPECT_EQ(temp.rfind(dir + "/.movie.mp4.", 0), 0u);
    EXPECT_TRUE(fileExists(temp));
    EXPECT_EQ(realPath(dir + "/./movie.mp4"), realPath(target));
    EXPECT_TRUE(sameFile(temp, dir + "/../" + dir.substr(dir.find_last_of('/') + 1) + "/" +
                                   temp.substr(temp.find_last_of('/') + 1)));
    removeFile(temp);
}

// A path holding a NUL names no file: cut short at the NUL it would name another
// ("a.png\0.txt" would name a.png), so whatever opens, writes, moves or removes files
// refuses it, says why, and leaves the file its first part names alone.
TEST(FileOps, PathsHoldingANulAreRefused) {
    const std::string dir = privateTemporaryDirectory();
    const std::string real = dir + "/nul-a.png", other = dir + "/nul-b.png";
    writeAll(real, "alpha");
    writeAll(other, "beta");
    // Built with std::string(1, '\0') because a string literal would end at an embedded NUL.
    const std::string nul = real + std::string(1, '\0') + ".txt";
    const std::string why = real + "\\u0000.txt: the path holds a NUL character";
    std::string error;
    EXPECT_TRUE(pathHoldsNul(nul, &error));
    EXPECT_EQ(error, why);
    EXPECT_FALSE(pathHoldsNul(real, &error));

    std::vector<uint8_t> bytes;
    error.clear();
    EXPECT_FALSE(readFile(nul, bytes, &error));
    EXPECT_EQ(error, why);
    error.clear();
    EXPECT_FALSE(writeFileAtomically(nul, {1, 2, 3}, &error));
    EXPECT_EQ(error, why);
    std::string target;
    error.clear();
    EXPECT_FALSE(resolveOutputTarget(nul, target, &error));
    EXPECT_EQ(error, why);
    // create reports failure by returning null; error is cleared afterwards because the next calls
    // are compared against it again.
    EXPECT_EQ(OutputFile::create(nul, &error), nullptr);
    error.clear();
    EXPECT_FALSE(placeFile(other, nul, &error));
    EXPECT_EQ(error, why);
    error.clear();
    EXPECT_EQ(GifDecoder::openFile(nul, &error), nullptr);
    EXPECT_EQ(error, why);
    // Asset::create still returns an object; the failure shows through loadError, whose message
    // need only contain the reason.
    const ErrorPtr movieError = Asset::create(nul)->loadError();
    ASSERT_TRUE(movieError);
    EXPECT_NE(movieError->message.find(why), std::string::npos) << movieError->message;

    EXPECT_FALSE(fileExists(nul));
    EXPECT_FALSE(sameFile(nul, real));
    // realPath gives an empty string for a path it refuses.
    EXPECT_EQ(realPath(nul), "");
    FileFailure failure;
    EXPECT_FALSE(removeFile(nul, &failure));
    EXPECT_EQ(failure.reason, "cannot remove " + why);
    EXPECT_FALSE(moveFile(other, nul, &failure));
    EXPECT_EQ(failure.reason, "cannot move " + why);

    // The files the NUL path would name, cut short, keep their contents after every refused call.
    EXPECT_EQ(readAll(real), "alpha");
    EXPECT_EQ(readAll(other), "beta");
    removeFile(real);
    removeFile(other);
}
