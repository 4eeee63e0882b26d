// Tests of video requests to the photo library stand-in.

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/media/zavAsset.h"
#include "platform/host/zavPhotoLibrary.h"
#include "tests/support/zavVideoFixtures.h"

using namespace platform;

namespace {

// Loads a manifest written into a temporary directory into the shared photo library, with one
// video entry pointing at a generated clip and one image entry whose file need not exist for the
// fetch to find it. It then checks the video requests. A video asset, requested with delivery mode
// 1 and network access allowed, answers with a movie holding exactly one video track, and its
// progress reports end at 1.0. An image asset's video request answers with null. A null asset
// throws PhotoLibraryError at the call. Each request is waited on with waitForRequests before the
// next, and clear() resets the shared library afterwards.
TEST(PhotoLibraryVideoTest, VideoRequestsAnswerWithTheMovieOnAWorkerWithProgress) {
    const std::string clip = zavtest::makeClip({});
    ASSERT_FALSE(clip.empty());
    const std::string manifest = zavtest::videoTempDir() + "/library.json";
    {
        std::ofstream out(manifest);
        out << R"({"assets": [{"id": "clip-1", "file": ")" << clip
            << R"(", "mediaType": "video"}, {"id": "pic-1", "file": "nothing.jpg", "mediaType": "image"}]})";
    }
    auto& library = PhotoLibrary::shared();
    std::string error;
    ASSERT_TRUE(library.loadManifest(manifest, &error)) << error;
    auto found = library.fetchAssetsWithLocalIdentifiers({"clip-1", "pic-1"});
    ASSERT_EQ(found.size(), 2u);

    std::shared_ptr<Asset> movie, notMovie;
    std::atomic<int> answers{0};
    std::vector<double> progress;
    VideoRequestOptions options;
    options.deliveryMode = 1;
    options.networkAccessAllowed = true;
    options.progressHandler = [&](double p) { progress.push_back(p); };
    library.requestAVAssetForVideo(found[0], options, [&](std::shared_ptr<Asset> a) {
        movie = a;
        ++answers;
    });
    library.waitForRequests();
    library.requestAVAssetForVideo(found[1], {}, [&](std::shared_ptr<Asset> a) {
        notMovie = a;
        ++answers;
    });
    library.waitForRequests();
    EXPECT_EQ(answers.load(), 2);
    ASSERT_TRUE(movie);
    EXPECT_EQ(movie->tracksWithMediaType(MediaType::Video).size(), 1u);
    EXPECT_EQ(notMovie, nullptr);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_THROW(library.requestAVAssetForVideo(nullptr, {}, [](std::shared_ptr<Asset>) {}), PhotoLibraryError);
    library.clear();
}

}  // namespace
