// Tests of the application delegate's answers to what the platform asks after launch: URL openings and user
// activities that neither the delegate base nor the deep-link router accepts are refused, and the
// remote-notification callbacks reach the delegate base, which calls a fetch completion exactly once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/zavAppDelegate.h"

namespace {

TEST(AppDelegate, UnclaimedURLsAndActivitiesAreRefused) {
    ZAV::AppDelegate delegate;
    EXPECT_FALSE(delegate.applicationOpenURL("zav://open/picture", platform::Json::object()));
    EXPECT_FALSE(delegate.applicationOpenURL("", platform::Json::object()));
    EXPECT_FALSE(delegate.applicationContinueUserActivity(platform::Json{{"activityType", "browsing"}}));
}

TEST(AppDelegate, RemoteNotificationCallbacksReachTheBase) {
    ZAV::AppDelegate delegate;
    platform::AppDelegateBase& base = delegate;
    // Registration, successful or not, is taken without an answer.
    base.applicationDidRegisterForRemoteNotifications("0123abcd");
    base.applicationDidFailToRegisterForRemoteNotifications("no network");

    struct Case {
        platform::Json info;
    } cases[] = {{platform::Json::object()}, {platform::Json{{"aps", {{"content-available", 1}}}}}};
    for (const Case& c : cases) {
        std::vector<int> results;
        base.applicationDidReceiveRemoteNotification(c.info, [&](int result) { results.push_back(result); });
        ASSERT_EQ(results.size(), 1u) << c.info.dump();
        EXPECT_EQ(results[0], 0) << c.info.dump();
    }
    // No completion given: nothing to call, and nothing breaks.
    base.applicationDidReceiveRemoteNotification(platform::Json::object(), nullptr);
}

}  // namespace
