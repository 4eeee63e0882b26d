#pragma once
// The application stand-in: process settings from the command line (bundle,
// caches and temporary directories, photo library manifest, screen scale), the
// app-delegate base that builds the host and loads the bundle, the cloud
// backend client and the deep-link router.

#include <functional>
#include <memory>
#include <string>

#include "platform/host/zavHost.h"

namespace platform {

struct ApplicationSettings {
    std::string bundleDir = ".";      // holds "main.jsbundle" and "assets/"
    std::string cachesDir;            // made when missing; $XDG_CACHE_HOME/zav (~/.cache/zav) when empty
    std::string temporaryDir;         // made when missing; a private directory, removed at exit, when empty
    std::string libraryManifest;      // photo library manifest, optional
    double screenScale = 1.0;
    bool manualClock = false;         // the main loop's clock moves only by the script's "advance"
    bool verbose = false;             // -v: the engine's, the views' and FFmpeg's log on stderr
};

// Process-wide directories and bundle (set by applicationMain).
const ApplicationSettings& applicationSettings();
void setApplicationSettings(const ApplicationSettings& settings);
std::string cachesDirectory();
// The bundle resource's path when it exists as a regular file, "" otherwise.
std::string bundleResourcePath(const std::string& name, const std::string& extension);

// Host modules registered by the app's libraries before the host is built.
void registerHostModuleFactory(std::function<void(Host&)> factory);

class CloudBackend {
public:
    // Configures the client with its default configuration; once per process.
    static void configure();
};

class DeepLinkRouter {
public:
    static bool openURL(const std::string& url, const Json& options);
    static bool continueUserActivity(const Json& activity);
};

class AppDelegateBase {
public:
    virtual ~AppDelegateBase();

    // Starts the host for the app's module (name, first properties, bundle path
    // as the subclass gives them) and runs its script; false when it did not start.
    virtual bool applicationDidFinishLaunching(const Json& options);
    virtual std::string bundleURL();
    virtual bool applicationOpenURL(const std::string& url, const Json& options);
    virtual bool applicationContinueUserActivity(const Json& activity);
    virtual void applicationDidRegisterForRemoteNotifications(const std::string& deviceToken);
    virtual void applicationDidFailToRegisterForRemoteNotifications(const std::string& error);
    virtual void applicationDidReceiveRemoteNotification(const Json& info, std::function<void(int)> completion);

    std::string moduleName;
    Json initialProperties = Json::object();

    // The outcome of running the bundle: 0 on success.
    int exitCode() const { return m_exitCode; }
    Host* host() const { return m_host.get(); }

private:
    std::unique_ptr<Host> m_host;
    int m_exitCode = 1;
};

// Parses the app's options, prepares the directories, makes the delegate, hands it
// the launch and returns the exit code.
int applicationMain(int argc, char** argv, const std::function<std::shared_ptr<AppDelegateBase>()>& makeDelegate);

}  // namespace platform
