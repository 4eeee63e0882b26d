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

// One rule turns a host string into a file path: a source (or a file a view made) loses
// every "file://" and nothing else, so a plain path stays whole; a save's target must be
// a file URL or an absolute path of a file.
TEST(ImageSource, HostStringsBecomeFilePathsByTheirRule) {
    using ZAV::ZAVHostPathRule;
    struct PathCase {
        std::string text;
        ZAVHostPathRule rule;
        std::string path;  // empty: refused
    };
    const PathCase cases[] = {
        {"file:///tmp/video.mp4", ZAVHostPathRule::Source, "/tmp/video.mp4"},
        {"/tmp/video.mp4", ZAVHostPathRule::Source, "/tmp/video.mp4"},
        {"/caches/video.mp4", ZAVHostPathRule::Source, "/caches/video.mp4"},
        {"file://file:///tmp/a.png", ZAVHostPathRule::Source, "/tmp/a.png"},
        {"/tmp/file://a.png", ZAVHostPathRule::Source, "/tmp/a.png"},
        {"", ZAVHostPathRule::Source, ""},
        {"file:///tmp/x.jpg", ZAVHostPathRule::SaveTarget, "/tmp/x.jpg"},
        {"/tmp/x.jpg", ZAVHostPathRule::SaveTarget, "/tmp/x.jpg"},
        {"/tmp/file://x.jpg", ZAVHostPathRule::SaveTarget, "/tmp/file://x.jpg"},
        {"x.jpg", ZAVHostPathRule::SaveTarget, ""},
        {"file://x.jpg", ZAVHostPathRule::SaveTarget, ""},
        {"file:///tmp/", ZAVHostPathRule::SaveTarget, ""},
        {"", ZAVHostPathRule::SaveTarget, ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_EQ(ZAV::zavHostFilePath(c.text, c.rule, &why), c.path);
        const bool refused = c.rule == ZAVHostPathRule::SaveTarget && c.path.empty();
        EXPECT_EQ(why, refused ? "a file URL or an absolute file path is needed" : "");
    }
}

}  // namespace
