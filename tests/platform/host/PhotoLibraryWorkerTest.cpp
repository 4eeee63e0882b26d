// The photo library answers requests on its one request queue, in the order they
// came, however many come, and a handler that throws does not end the process.

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/host/zavPhotoLibrary.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Writes a three-byte file and a one-asset manifest into a fresh temporary directory, loads it
// into the shared library and fetches asset A. It then queues 1000 image-data requests that share
// one options object whose progress handler counts calls. After waitForRequests, every request
// must have answered with three bytes, and progress must have been reported 4000 times, four per
// request. Completion order must equal submission order, exactly one thread may run the handlers,
// and each handler must see requestQueue().isCurrent(). Handler 500 throws std::bad_alloc, and the
// captured log must carry the out-of-memory line. The order and thread lists are guarded by a
// mutex, and the album request must answer on the same queue.
TEST(PhotoLibraryWorkers, ManyRequestsAnsweredInOrderOnOneQueue) {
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
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 1000; ++i) {
        lib.requestImageDataForAsset(asset, options, [&, i](std::shared_ptr<const std::vector<uint8_t>> data) {
            if (data && data->size() == 3) ++withData;
            ++answered;
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
                if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
                    threads.push_back(std::this_thread::get_id());
            }
            EXPECT_TRUE(lib.requestQueue().isCurrent());
            if (i == 500) throw std::bad_alloc();  // reported, and the others still answered
        });
    }
    lib.waitForRequests();
    EXPECT_EQ(answered.load(), 1000);
    EXPECT_EQ(withData.load(), 1000);
    EXPECT_EQ(progress.load(), 4000);
    ASSERT_EQ(order.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(order[size_t(i)], i);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_TRUE(log.contains("photo library: a block ran out of memory"));

    // Album changes go through the same queue.
    std::atomic<bool> added{false}, onQueue{false};
    lib.addAssetToAlbum("Trip", asset, [&](bool ok) {
        added = ok;
        onQueue = lib.requestQueue().isCurrent();
    });
    lib.waitForRequests();
    EXPECT_TRUE(added.load());
    EXPECT_TRUE(onQueue.load());
    EXPECT_EQ(lib.albumAssets("Trip"), std::vector<std::string>{"A"});
    lib.clear();
    fs::remove_all(dir);
}

}  // namespace
