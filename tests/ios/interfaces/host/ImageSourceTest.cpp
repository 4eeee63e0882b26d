// Tests of how the image view reads its source string: files, file URLs and photo-library identifiers.

#include <gtest/gtest.h>

#include "ios/interfaces/host/zavHostSources.h"

namespace {

struct SourceCase {
    std::string source;
    bool isFile;
    std::string path;
    std::string identifier;
};

TEST(ImageSource, FileURLsAndAbsolutePathsAreFilesTheRestLibraryIdentifiers) {
    const SourceCase cases[] = {
        {"file:///home/me/cat.jpg", true, "/home/me/cat.jpg", ""},
        {"/home/me/cat.jpg", true, "/home/me/cat.jpg", ""},
        {"/var/mobile/x.png", true, "/var/mobile/x.png", ""},
        {"/tmp/a b.png", true, "/tmp/a b.png", ""},
        {"ph://ABC-123/L0/001", false, "", "ABC-123/L0/001"},
        {"ABC-123/L0/001", false, "", "ABC-123/L0/001"},
        {"cat.jpg", false, "", "cat.jpg"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.source);
        const ZAV::ZAVImageSource s = ZAV::zavParseImageSource(c.source);
        EXPECT_EQ(s.isFile, c.isFile);
        EXPECT_EQ(s.path, c.path);
        EXPECT_EQ(s.identifier, c.identifier);
    }
}

}  // namespace
