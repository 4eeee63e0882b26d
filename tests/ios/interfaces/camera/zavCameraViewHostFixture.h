/*
 * Gives each camera test a fresh host. SetUp opens a stepped capture registry scope, points the
 * application's caches and temporary folders at a per-test directory, and registers the camera
 * view manager with a host whose emitted JSON lines are appended to lines. Tests call mount first,
 * because camera(), frames and snapshot all reach the view at tag 1, and frames needs a running
 * stepped session. waitEvent reads lines forward from consumed, so events are taken in order and
 * none is returned twice. TearDown destroys the host before the scope and pumps the main loop for
 * 10 ms in between.
 */
#pragma once
// A host with the camera view's manager on the stepped capture stand-in, and
// what its tests do with it: mount and wait for "onInit", step frames, run
// commands, wait for events, snapshot the preview.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/zavMovieTestSupport.h"
#include "platform/host/zavApplication.h"
#include "ios/interfaces/camera/zavCamera.h"
#include "tests/support/zavCaptureTestSupport.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "platform/image/zavImageIO.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/image/zavPlatformImage.h"
#include "tests/support/zavTestSupport.h"

namespace zavtest {

using platform::CaptureMode;
using platform::CaptureSession;
using platform::Json;
using platform::MainLoop;
using platform::Rect;
using namespace std::chrono_literals;

class CameraViewHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The scope is created before the host and, in TearDown, released after it, so the host
        // and its view never outlive the stepped capture registry.
        scope = std::make_unique<RegistryScope>(CaptureMode::Stepped);
        ASSERT_FALSE(dir.path().empty());
        std::filesystem::create_directories(dir.file("caches"));
        std::filesystem::create_directories(dir.file("tmp"));
        platform::ApplicationSettings s;
        s.cachesDir = dir.file("caches");
        s.temporaryDir = dir.file("tmp");
        platform::setApplicationSettings(s);
        // Every JSON line the host emits is kept in order in lines; waitEvent is the only reader
        // and moves through it with consumed.
        host = std::make_unique<platform::Host>([this](const Json& line) { lines.push_back(line); });
        host->registerViewManager(std::make_shared<ZAV::DEZODUvozozManager>());
    }
    void TearDown() override {
        host.reset();
        MainLoop::main().runUntil([] { return false; }, 10ms);
        scope.reset();
    }

    // Mounts a camera view and waits for its onInit; returns the payload.
    Json mount(const Json& props, double w = 390, double h = 520) {
        std::string error;
        Json all = props;
        // The caller's props are copied and these two keys are set on top of them; the waitEvent
        // below depends on onInit arriving.
        all["onInit"] = true;
        all["onTaken"] = true;
        EXPECT_TRUE(host->mount("DEZODUvozoz", 1, all, &error)) << error;
        EXPECT_TRUE(host->setFrame(1, Rect{0, 0, w, h}, &error)) << error;
        // If onInit never arrives within kEventWait, waitEvent fails the test and returns a null
        // payload.
        Json init = waitEvent("onInit");
        // Capture starts in the background: wait until frames can be stepped.
        EXPECT_TRUE(MainLoop::main().runUntil([] { return !CaptureSession::runningSteppedSessions().empty(); }, zavtest::kEventWait));
        return init;
    }
    std::shared_ptr<ZAV::ZAVCamera> camera() { return std::dynamic_pointer_cast<ZAV::ZAVCamera>(host->viewForTag(1)); }

    Json waitEvent(const std::string& name) {
        Json found;
        MainLoop::main().runUntil(
            [&] {
                for (size_t i = consumed; i < lines.size(); ++i)
                    if (lines[i].value("event", "") == name) {
                        found = lines[i]["payload"];
                        consumed = i + 1;
                        return true;
                    }
                return false;
            },
            zavtest::kEventWait);
        // found stays null on timeout, so an event whose payload is itself null also fails here.
        EXPECT_FALSE(found.is_null()) << "no " << name;
        return found;
    }

    // Steps frames while the main loop runs; with a writer, one at a time so that none is dropped.
    void frames(int n) {
        // at(0) throws std::out_of_range when no stepped session is running, so mount must have
        // run.
        auto session = CaptureSession::runningSteppedSessions().at(0);
        for (int k = 0; k < n; ++k) {
            std::atomic<int> done{-1};
            // done stays -1 until the thread has delivered its frame. Meanwhile the main thread
            // keeps pumping the main loop rather than blocking in join.
            std::thread t([&] { done = session->deliverFrames(1) ? 1 : 0; });
            MainLoop::main().runUntil([&] { return done.load() >= 0; }, zavtest::kEventWait);
            t.join();
            ASSERT_EQ(done.load(), 1);
            auto recorder = camera()->cameraViewHandler()->cameraRecorder();
            // The empty block is passed to syncProcessingQueue only to wait on the recorder's
            // queue before the writer is looked at.
            recorder->sharedContext()->syncProcessingQueue([] {});
            if (auto writer = recorder->videoWriter()) {
                writer->sharedContext()->syncProcessingQueue([] {});
                // An absent input counts as ready. The loop moves on only when every present input
                // accepts more media data.
                ASSERT_TRUE(zavtest::waitFor([&] {
                    return (!writer->assetVideoInput() || writer->assetVideoInput()->isReadyForMoreMediaData()) &&
                           (!writer->assetAudioInput() || writer->assetAudioInput()->isReadyForMoreMediaData());
                }));
            }
        }
        // After the last frame the main loop is pumped for another 20 ms, giving events queued by
        // the frames time to reach lines.
        MainLoop::main().runUntil([] { return false; }, 20ms);
    }

    void command(const std::string& name, const Json& params) {
        std::string error;
        // The argument array is the view tag 1 followed by params; the command name is also passed
        // as the fourth argument.
        host->callCommand("DEZODUvozoz", name, Json::array({1, params}), name, &error);
        ASSERT_TRUE(error.empty()) << error;
    }

    std::vector<uint8_t> snapshot(int* w, int* h) {
        auto view = camera()->glkView();
        // The width and height of the returned pixels are written through w and h.
        return view->snapshot(w, h);
    }

    zavtest::TempDir dir;
    std::unique_ptr<RegistryScope> scope;
    std::unique_ptr<platform::Host> host;
    std::vector<Json> lines;
    // Index in lines of the first entry waitEvent has not yet examined.
    size_t consumed = 0;
};

}  // namespace zavtest
