// zav-filter on hostile input: an over-long look, a decompression bomb, a
// picture over the decoding budget, an input over the file cap and a special
// file as output all fail with a reason and leave nothing behind.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/image/zavImageIO.h"
#include "platform/files/zavOutputFiles.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavTestSupport.h"

namespace fs = std::filesystem;

namespace {

int runFilterChecked(const std::vector<std::string>& args, std::string& err) {
    const zavtest::ProcessResult r = zavtest::runTool("zav-filter", args);
    err = r.err;
    return r.status;
}

class FilterToolHardening : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RGBAImage img;
        img.width = 8;
        img.height = 8;
        img.pixels = zavtest::solidImage(8, 8, 100, 150, 200);
        std::vector<uint8_t> png;
        ASSERT_TRUE(platform::encodePNG(img, png, nullptr));
        ASSERT_TRUE(platform::writeFileAtomically(dir + "/in.png", png, nullptr));
    }
    size_t entryCount() const {
        size_t n = 0;
        for (auto& e : fs::directory_iterator(dir)) (void)e, ++n;
        return n;
    }
    zavtest::TempDir tmp{"zav-filter-hard"};
    std::string dir = tmp.path();
};

TEST_F(FilterToolHardening, OverLongLookIsRefused) {
    std::string rule;
    for (int i = 0; i < 2000; ++i) rule += "@blur lerp 0.5 ";
    std::string err;
    EXPECT_EQ(runFilterChecked({"-r", rule, dir + "/in.png", dir + "/out.png"}, err), 1);
    EXPECT_NE(err.find("the look has 2000 steps, more than 128"), std::string::npos) << err.substr(0, 300);
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
}

TEST_F(FilterToolHardening, BombAndOversizeInputsFail) {
    // A PNG whose header claims 16000x16000 with a few bytes of data.
    std::vector<uint8_t> png;
    platform::RGBAImage one;
    one.width = one.height = 1;
    one.pixels = {1, 2, 3, 255};
    ASSERT_TRUE(platform::encodePNG(one, png, nullptr));
    for (int k = 0; k < 4; ++k) png[16 + k] = png[20 + k] = uint8_t(16000u >> (24 - 8 * k));
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 12; i < 29; ++i) {
        c ^= png[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    c ^= 0xFFFFFFFFu;
    for (int k = 0; k < 4; ++k) png[29 + size_t(k)] = uint8_t(c >> (24 - 8 * k));
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/bomb.png", png, nullptr));
    std::string err;
    EXPECT_EQ(runFilterChecked({"-r", "@adjust brightness 0.1", dir + "/bomb.png", dir + "/out.png"}, err), 1);
    EXPECT_NE(err.find("cannot hold a 16000x16000 picture"), std::string::npos) << err;

    // A sparse file over the read cap.
    const std::string big = dir + "/big.png";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
    ::close(fd);
    EXPECT_EQ(runFilterChecked({"-r", "@adjust brightness 0.1", big, dir + "/out.png"}, err), 1);
    EXPECT_NE(err.find("larger than"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
}

TEST_F(FilterToolHardening, SpecialFileOutputIsLeftAlone) {
    const std::string fifo = dir + "/out.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string err;
    EXPECT_EQ(runFilterChecked({"-r", "@adjust brightness 0.1", dir + "/in.png", fifo}, err), 1);
    EXPECT_NE(err.find("not a regular file"), std::string::npos) << err;
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entryCount(), 2u);  // in.png and the FIFO: no temporary left
}

// A real picture one row over the decoding budget (256 MB decoded, from about 80 KB):
// refused from its header with the numbers, in one line, before any of it is decoded.
TEST_F(FilterToolHardening, APictureOverTheDecodingBudgetIsRefusedBeforeDecoding) {
    const std::vector<uint8_t> png = zavtest::greyPNG(8192, 8193);
    ASSERT_FALSE(png.empty());
    ASSERT_TRUE(platform::writeFileAtomically(dir + "/big.png", png, nullptr));
    const zavtest::ProcessResult r =
        zavtest::runTool("zav-filter", {"-r", "@adjust brightness 0.1", dir + "/big.png", dir + "/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zav-filter: cannot read the input " + dir +
                         "/big.png: PNG 8192x8193 takes 268468224 bytes decoded, over the 268435456 bytes a picture "
                         "may take here\n");
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
    // The GL context comes up meanwhile (some 70 MB here); the picture would take 256 MB
    // decoded and as much again as a texture.
    if (zavtest::kPeakMemoryIsMeaningful) {
        EXPECT_GT(r.peakRssKB, 0);
        EXPECT_LT(r.peakRssKB, 200 * 1024);
    }
}

}  // namespace
