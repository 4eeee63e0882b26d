// zav-movie under load: several runs of the same filter at once, sharing one core, on
// an HLG phone clip (whose first frame is slow to come: the HDR conversion is set up for
// it). Each output keeps its sound from the first sample, however late its first frame
// comes (the movie writer's own test makes the first frame late for certain).

#include <sched.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/zavFlashBeep.h"

using namespace zavtest;

namespace {

// The first core this process may run on (-1 when that cannot be told).
int firstAllowedCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return -1;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set)) return core;
    return -1;
}

// The calling thread, and what it starts, on that one core.
bool keepToCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// Three runs at once on one core, as a user filtering a few clips together would: every
// output's sound starts where the source's does, with its first samples, and the beep
// comes with the flash.
TEST(MovieUnderLoad, FilterRunsAtOnceKeepTheFirstSamples) {
    TempDir dir;
    FlashBeep c;
    c.hlg = true;
    c.width = 320;
    c.height = 180;
    c.seconds = 0.4;
    c.flashAt = 0.2;
    c.audioCodec = "pcm_s16le";  // every sample counts from the first (no encoder's priming)
    const std::string in = dir.file("hlg.mov");
    ASSERT_TRUE(makeFlashBeepClip(in, c));
    const int core = firstAllowedCore();
    ASSERT_GE(core, 0);
    constexpr int kRuns = 3;
    std::vector<ToolRun> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i)
        threads.emplace_back([&, i] {
            if (!keepToCore(core)) return;
            runs[size_t(i)] = runMovieTool(
                {"filter", "-r", "@adjust exposure 0", in, dir.file("out" + std::to_string(i) + ".mp4")}, dir.path());
        });
    for (auto& t : threads) t.join();
    const size_t sourceSamples = audioMono(in).size();
    ASSERT_NEAR(double(sourceSamples), c.seconds * 44100, 64);
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        ASSERT_EQ(runs[size_t(i)].status, 0) << runs[size_t(i)].err;
        const std::string out = dir.file("out" + std::to_string(i) + ".mp4");
        const SyncMeasure m = measureFlashBeep(out);
        EXPECT_TRUE(inStep(m, c.flashAt));
        EXPECT_NEAR(m.audioStart, 0.0, 0.001);
        // Every sample, the first ones too (an encoder's padding may follow the last).
        const size_t samples = audioMono(out).size();
        EXPECT_GE(samples + 32, sourceSamples);
        EXPECT_LE(samples, sourceSamples + 2048);
    }
}

}  // namespace
