// The platform player on a manual clock: frames at the right time, pause,
// seek, end of item, media-data notifications and the audio sink.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavManualClockTest.h"
#include "platform/media/zavPlayer.h"
#include "platform/dispatch/zavSerialQueue.h"
#include "tests/support/zavTestProcess.h"
#include "tests/support/zavVideoFixtures.h"
#include "platform/dispatch/zavWorkerPool.h"

using namespace platform;

namespace {

int lumaOf(const std::shared_ptr<PixelBuffer>& buffer) {
    if (!buffer) return -1;
    buffer->lockBaseAddress(kPixelBufferLockReadOnly);
    const uint8_t* y = buffer->baseAddress(0);
    const int v = y[(buffer->height() / 2) * buffer->bytesPerRow(0) + buffer->width() / 2];
    buffer->unlockBaseAddress(kPixelBufferLockReadOnly);
    return v;
}

class Notified : public PlayerItemOutputPullDelegate {
public:
    void outputMediaDataWillChange(const std::shared_ptr<PlayerItemVideoOutput>&) override { ++count; }
    std::atomic<int> count{0};
};

// The frames the player decodes ahead of its time.
constexpr uint64_t kFramesAhead = 4;

class PlayerTest : public zavtest::ManualClockTest {
protected:
    // Waits until the output has a new frame at the item time, copies it and gives its frame index.
    int frameAt(PlayerItemVideoOutput& output, const MediaTime& t) {
        if (!zavtest::waitFor([&] { return output.hasNewPixelBufferForItemTime(t); })) return -1;
        return zavtest::frameIndexOfLevel(lumaOf(output.copyPixelBufferForItemTime(t)));
    }
};

TEST_F(PlayerTest, ShowsTheNewestFrameAtOrBeforeTheItemTimeAndPauseHoldsIt) {
    const std::string clip = zavtest::makeClip({});
    ASSERT_FALSE(clip.empty());
    auto player = Player::create();
    auto item = PlayerItem::create(Asset::create(clip));
    auto output = PlayerItemVideoOutput::create();
    item->addOutput(output);
    player->replaceCurrentItemWithPlayerItem(item);
    EXPECT_EQ(frameAt(*output, MediaTime::zero()), 0);
    EXPECT_FALSE(output->hasNewPixelBufferForItemTime(MediaTime::zero()));  // copied already
    ASSERT_TRUE(zavtest::waitFor([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    EXPECT_NEAR(item->duration().seconds(), 1.0, 0.05);

    player->play();
    step(0.5);
    const MediaTime now = output->itemTimeForHostTime(clock->now());
    EXPECT_NEAR(now.seconds(), 0.5, 1e-6);
    EXPECT_EQ(frameAt(*output, now), 15);
    // The next refresh (1/60 s later) still falls in frame 15: nothing new.
    EXPECT_FALSE(output->hasNewPixelBufferForItemTime(output->itemTimeForHostTime(clock->now() + 1.0 / 60)));

    player->pause();
    step(0.3);
    EXPECT_NEAR(player->currentTime().seconds(), 0.5, 1e-6);
    EXPECT_FALSE(output->hasNewPixelBufferForItemTime(output->itemTimeForHostTime(clock->now())));

    player->play();
    step(0.2);
    EXPECT_EQ(frameAt(*output, output->itemTimeForHostTime(clock->now())), 21);
    player->replaceCurrentItemWithPlayerItem(nullptr);
}

TEST_F(PlayerTest, EndOfItemIsPostedOncePerPassAndSeekingStartsANewPass) {
    const std::string clip = zavtest::makeClip({});
    auto player = Player::create();
    player->setActionAtItemEnd(PlayerActionAtItemEnd::None);
    auto item = PlayerItem::create(Asset::create(clip));
    auto output = PlayerItemVideoOutput::create();
    item->addOutput(output);
    int ends = 0;
    item->addDidPlayToEndObserver([&] {
        EXPECT_TRUE(MainLoop::isMainThread());
        ++ends;
    });
    player->replaceCurrentItemWithPlayerItem(item);
    ASSERT_TRUE(zavtest::waitFor([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    player->play();
    step(0.9);
    EXPECT_EQ(ends, 0);
    step(0.2);
    step(0.5);
    EXPECT_EQ(ends, 1);
    EXPECT_NEAR(player->currentTime().seconds(), 1.0, 0.05);  // held at the end
    EXPECT_EQ(frameAt(*output, player->currentTime()), 29);  // the last frame stays shown

    // Seeking to zero starts over: the copied mark is reset and the end comes again.
    player->seekToTime(MediaTime::zero());
    EXPECT_EQ(frameAt(*output, MediaTime::zero()), 0);
    step(1.1);
    EXPECT_EQ(ends, 2);

    // With the default action the player pauses at the end.
    player->setActionAtItemEnd(PlayerActionAtItemEnd::Pause);
    player->seekToTime(MediaTime::zero());
    player->play();
    step(1.1);
    EXPECT_EQ(ends, 3);
    EXPECT_EQ(player->rate(), 0.0f);
}

TEST_F(PlayerTest, MediaDataNotificationsAlwaysComeForFramesFailuresAndFilesWithoutVideo) {
    SerialQueue queue("test.player.pull");
    const std::string sources[] = {zavtest::makeClip({}), zavtest::makeAudioOnly(), zavtest::makeRandomBytes(),
                                   zavtest::videoTempDir() + "/missing.mp4"};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        auto player = Player::create();
        auto item = PlayerItem::create(Asset::create(source));
        auto output = PlayerItemVideoOutput::create();
        auto delegate = std::make_shared<Notified>();
        output->setDelegate(delegate, std::shared_ptr<SerialQueue>(&queue, [](SerialQueue*) {}));
        item->addOutput(output);
        output->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.1);
        player->replaceCurrentItemWithPlayerItem(item);
        EXPECT_TRUE(zavtest::waitFor([&] { return delegate->count.load() == 1; }));
        // One request, one notification.
        queue.sync([] {});
        EXPECT_EQ(delegate->count.load(), 1);
        player->replaceCurrentItemWithPlayerItem(nullptr);
    }
}

TEST_F(PlayerTest, FailedItemsReportTheirStatusOnTheThreadThatChangesIt) {
    auto player = Player::create();
    auto item = PlayerItem::create(Asset::create(zavtest::makeRandomBytes()));
    std::atomic<int> status{-1};
    std::atomic<bool> offMain{false};
    item->addStatusObserver([&](PlayerItemStatus s) {
        offMain = !MainLoop::isMainThread();
        status = static_cast<int>(s);
    });
    player->replaceCurrentItemWithPlayerItem(item);
    ASSERT_TRUE(zavtest::waitFor([&] { return status.load() == 2; }));
    EXPECT_TRUE(offMain.load());
    EXPECT_TRUE(item->error() != nullptr);
    EXPECT_EQ(PlayerItem::create(nullptr), nullptr);
}

// A movie whose Vorbis setup header is damaged: its asset loads, its reader cannot start.
std::string makeUndecodableSound() {
    const std::string path = zavtest::videoTempDir() + "/undecodable-sound.mkv";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:r=30:d=1 -f lavfi -i sine=d=1 "
                            "-c:v libx264 -preset ultrafast -c:a libvorbis -shortest '" + path + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
    std::string bytes = zavtest::readWholeFile(path);
    const size_t setup = bytes.find(std::string("\x05vorbis", 7));
    if (setup == std::string::npos) return std::string();
    for (size_t k = setup + 7; k < setup + 47 && k < bytes.size(); ++k) bytes[k] = '\xff';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

TEST_F(PlayerTest, AFailedItemEndsItsFrameWorkAndASeekDoesNotStartItAgain) {
    const std::string sources[] = {zavtest::makeRandomBytes(), zavtest::videoTempDir() + "/missing.mp4",
                                   makeUndecodableSound()};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        ASSERT_FALSE(source.empty());
        auto player = Player::create();
        auto item = PlayerItem::create(Asset::create(source));
        player->replaceCurrentItemWithPlayerItem(item);
        ASSERT_TRUE(zavtest::waitFor([&] { return item->status() == PlayerItemStatus::Failed; }));
        // Nothing more will be decoded: a host stepping the clock must not wait for it.
        EXPECT_TRUE(zavtest::waitFor([] { return DisplayLink::frameWork() == 0; }));
        player->seekToTime(MediaTime::zero());  // as a looping view does at the end
        EXPECT_EQ(DisplayLink::frameWork(), 0);
        player->play();
        step(1.5);
        EXPECT_EQ(DisplayLink::frameWork(), 0);
        player->replaceCurrentItemWithPlayerItem(nullptr);
    }
}

TEST_F(PlayerTest, TheAudioSinkConsumesSoundAtTheClocksPace) {
    auto player = Player::create();
    auto item = PlayerItem::create(Asset::create(zavtest::makeClip({})));
    player->replaceCurrentItemWithPlayerItem(item);
    ASSERT_TRUE(zavtest::waitFor([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    // Paused at time 0: the decode thread weighs the sound at each step while it fills
    // its frames ahead; once they are full, nothing but what starts at 0 was consumed.
    ASSERT_TRUE(zavtest::waitFor([&] { return item->framesDecoded() >= kFramesAhead; }));
    EXPECT_LT(item->audioSecondsConsumed(), 0.05);
    player->play();
    step(0.5);
    EXPECT_TRUE(zavtest::waitFor([&] { return item->audioSecondsConsumed() >= 0.45; }));
    // At 0.5 s the decoder holds frame 15 and the frames ahead of it (30 fps): once
    // they are decoded, the sink had its steps and took no sound beyond the time.
    ASSERT_TRUE(zavtest::waitFor([&] { return item->framesDecoded() >= 15 + kFramesAhead; }));
    EXPECT_LE(item->audioSecondsConsumed(), 0.55);
}

TEST_F(PlayerTest, LettingGoOfThePlayerAndItemInsideTheStatusObserverEndsTheDecodeThreadSafely) {
    // The observer runs on the decode thread and lets go of the last references to the
    // player and its item there (as a view unmounted at that moment does): the thread
    // must never touch the item after that (AddressSanitizer reports it otherwise).
    struct Owners {
        std::mutex mutex;
        std::shared_ptr<Player> player;
        std::shared_ptr<PlayerItem> item;
    } owners;
    owners.player = Player::create();
    owners.item = PlayerItem::create(Asset::create(zavtest::makeClip({})));
    std::weak_ptr<PlayerItem> weakItem = owners.item;
    std::weak_ptr<Player> weakPlayer = owners.player;
    std::promise<bool> letGo;
    owners.item->addStatusObserver([&owners, &letGo](PlayerItemStatus s) {
        if (s != PlayerItemStatus::ReadyToPlay) return;
        std::shared_ptr<Player> player;
        std::shared_ptr<PlayerItem> item;
        {
            std::lock_guard<std::mutex> lock(owners.mutex);
            player = std::move(owners.player);
            item = std::move(owners.item);
        }
        if (!player) return;
        player.reset();
        item.reset();
        letGo.set_value(!MainLoop::isMainThread());
    });
    {
        std::lock_guard<std::mutex> lock(owners.mutex);
        owners.player->replaceCurrentItemWithPlayerItem(owners.item);
        owners.player->play();
    }
    auto done = letGo.get_future();
    ASSERT_EQ(done.wait_for(zavtest::kEventWait), std::future_status::ready);
    EXPECT_TRUE(done.get());
    EXPECT_TRUE(weakPlayer.expired());
    // The item ends with its decode thread's last step; the pool joins the thread.
    ASSERT_TRUE(zavtest::waitFor([&] { return weakItem.expired(); }));
    ASSERT_TRUE(zavtest::waitFor([] { return WorkerPool::shared().pendingJobs() == 0; }));
}

}  // namespace
