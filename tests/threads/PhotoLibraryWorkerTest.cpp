// The photo library answers requests on a bounded set of worker threads, however
// many requests come, and a handler that throws does not end the process.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>

#include "zavPhotoLibrary.h"
#include "zavTestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

TEST(PhotoLibraryWorkers, ManyRequestsFewThreads) {
    char templ[] = "/tmp/zav-library-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    {
        std::ofstream(dir + "/a.bin") << "abc";
        std::ofstream(dir + "/manifest.json") << R"({"assets": [{"id": "A", "file": "a.bin"}]})";
    }
    PhotoLibrary& lib = PhotoLibrary::shared();
    std::string error;
    ASSERT_TRUE(lib.loadManifest(dir + "/manifest.json", &error)) << error;
    auto asset = lib.fetchAssetsWithLocalIdentifiers({"A"}).at(0);

    zavtest::LogCapture log;
    std::atomic<int> answered{0}, withData{0};
    ImageRequestOptions options;
    std::atomic<int> progress{0};
    options.progressHandler = [&](double) { ++progress; };
    for (int i = 0; i < 1000; ++i) {
        lib.requestImageDataForAsset(asset, options, [&, i](std::shared_ptr<const std::vector<uint8_t>> data) {
            if (data && data->size() == 3) ++withData;
            ++answered;
            if (i == 500) throw std::bad_alloc();  // reported, and the others still answered
        });
    }
    lib.waitForRequests();
    EXPECT_EQ(answered.load(), 1000);
    EXPECT_EQ(withData.load(), 1000);
    EXPECT_EQ(progress.load(), 4000);
    EXPECT_LE(lib.workerCount(), PhotoLibrary::kMaxWorkers);
    EXPECT_GE(lib.workerCount(), 1u);
    EXPECT_TRUE(log.contains("photo library: a block ran out of memory"));

    // Album changes go through the same workers.
    std::atomic<bool> added{false};
    lib.addAssetToAlbum("Trip", asset, [&](bool ok) { added = ok; });
    lib.waitForRequests();
    EXPECT_TRUE(added.load());
    EXPECT_EQ(lib.albumAssets("Trip"), std::vector<std::string>{"A"});
    EXPECT_LE(lib.workerCount(), PhotoLibrary::kMaxWorkers);
    lib.clear();
    fs::remove_all(dir);
}

}  // namespace
