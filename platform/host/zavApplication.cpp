// The application stand-in: process settings from the command line (bundle, caches and temporary directories,
// photo library manifest, screen scale), the app-delegate base that builds the host and loads the bundle, the
// cloud backend client and the deep-link router.

#include "platform/host/zavApplication.h"

#include "platform/dispatch/zavMainLoop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/dispatch/zavAddressSpace.h"
#include "platform/gl/zavGLView.h"
#include "platform/host/zavApplicationInputs.h"
#include "platform/host/zavHostScript.h"
#include "source/common/zavLog.h"
#include "platform/host/zavPhotoLibrary.h"
#include "zavVersion.h"

#include "platform/capture/zavCaptureRegistry.h"
#include "platform/files/zavFileOps.h"
#include "platform/files/zavTemporaryFiles.h"

namespace platform {

namespace {

std::mutex g_mutex;
ApplicationSettings g_settings;
std::vector<std::function<void(Host&)>>& factories() {
    static std::vector<std::function<void(Host&)>> list;
    return list;
}
std::atomic<int> g_cloudConfigured{0};


std::string makePrivateDir(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    const char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a directory and its parents when missing; false with the reason when it
// cannot be made or is not a writable directory.
bool makeDirectory(const std::string& path, std::string& why) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        why = ec.message();
        return false;
    }
    if (!isDirectory(path)) {
        why = "not a directory";
        return false;
    }
    if (::access(path.c_str(), W_OK | X_OK) != 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// Where caches go when no --caches is given: $XDG_CACHE_HOME/zav, else ~/.cache/zav.
std::string defaultCachesDir() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/zav";
    const char* home = std::getenv("HOME");
    if (home && *home == '/') return std::string(home) + "/.cache/zav";
    return std::string();
}

}  // namespace

const ApplicationSettings& applicationSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings;
}

void setApplicationSettings(const ApplicationSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_settings = settings;
}

std::string cachesDirectory() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_settings.cachesDir;
}

std::string bundleResourcePath(const std::string& name, const std::string& extension) {
    std::string dir;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        dir = g_settings.bundleDir;
    }
    const std::string path = dir + "/" + name + (extension.empty() ? "" : "." + extension);
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
}

void registerHostModuleFactory(std::function<void(Host&)> factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    factories().push_back(std::move(factory));
}

void CloudBackend::configure() {
    if (g_cloudConfigured.fetch_add(1) == 0)
        ZAV_LOG_INFO("cloud backend: configured with the default configuration");
    else
        ZAV_LOG_ERROR("cloud backend: configure called more than once");
}

bool DeepLinkRouter::openURL(const std::string&, const Json&) { return false; }
bool DeepLinkRouter::continueUserActivity(const Json&) { return false; }

AppDelegateBase::~AppDelegateBase() = default;

std::string AppDelegateBase::bundleURL() { return bundleResourcePath("main", "jsbundle"); }

bool AppDelegateBase::applicationDidFinishLaunching(const Json&) {
    const std::string bundle = bundleURL();
    if (bundle.empty()) {
        std::fprintf(stderr, "zav-app: no main.jsbundle in the bundle directory\n");
        m_exitCode = 1;
        return false;
    }
    addApplicationInput(bundle);
    std::vector<std::string> lines;
    std::string error;
    if (!HostScript::readLines(bundle, lines, &error)) {
        std::fprintf(stderr, "zav-app: %s\n", error.c_str());
        m_exitCode = 1;
        return false;
    }
    HostScript* script = nullptr;
    m_host = std::make_unique<Host>([&script](const Json& line) {
        if (script) script->onOutput(line);
    });
    std::vector<std::function<void(Host&)>> list;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        list = factories();
    }
    for (auto& f : list) f(*m_host);
    // The host's notes are the app's own: one line each, whatever -v says.
    m_host->setNoteOutput([](const std::string& text) {
        std::fprintf(stderr, "zav-app: note: %s\n", text.c_str());
        std::fflush(stderr);
    });
    HostScript runner(*m_host, [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    script = &runner;
    std::string reason;
    m_exitCode = runner.run(lines, &reason);
    // The line that failed is named with the script it is in.
    if (m_exitCode != 0) std::fprintf(stderr, "zav-app: %s: %s\n", bundle.c_str(), reason.c_str());
    m_host.reset();  // unmounts what is left
    script = nullptr;
    return m_exitCode == 0;
}

bool AppDelegateBase::applicationOpenURL(const std::string&, const Json&) { return false; }
bool AppDelegateBase::applicationContinueUserActivity(const Json&) { return false; }
void AppDelegateBase::applicationDidRegisterForRemoteNotifications(const std::string&) {}
void AppDelegateBase::applicationDidFailToRegisterForRemoteNotifications(const std::string&) {}
void AppDelegateBase::applicationDidReceiveRemoteNotification(const Json&, std::function<void(int)> completion) {
    if (completion) completion(0);
}

namespace {

constexpr int kRun = -1;

// Reads the command line into the settings: kRun to go on, or the exit status once the
// help or the version is printed or an option is refused (with its one-line reason).
int readCommandLine(int argc, char** argv, ApplicationSettings& settings) {
    bool captureModeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--bundle" && (v = value())) {
            settings.bundleDir = v;
        } else if (arg == "--caches" && (v = value())) {
            settings.cachesDir = v;
        } else if (arg == "--tmp" && (v = value())) {
            settings.temporaryDir = v;
        } else if (arg == "--library" && (v = value())) {
            settings.libraryManifest = v;
        } else if (arg == "--screen-scale" && (v = value())) {
            char* end = nullptr;
            settings.screenScale = std::strtod(v, &end);
            if (end == v || *end || !(settings.screenScale > 0)) {
                std::fprintf(stderr, "zav-app: --screen-scale needs a positive number (see zav-app --help)\n");
                return 1;
            }
        } else if (arg == "--manual-clock") {
            settings.manualClock = true;
        } else if (arg == "-v") {
            settings.verbose = true;
        } else if (arg == "--capture" && (v = value())) {
            std::string error;
            auto registry = CaptureRegistry::fromFile(v, &error);
            if (!registry) {
                std::fprintf(stderr, "zav-app: --capture: %s\n", error.c_str());
                return 1;
            }
            const CaptureMode mode = CaptureRegistry::shared()->mode();
            // The configuration and the movies its cameras show are read all through the run.
            addApplicationInput(v);
            for (const auto& device : registry->devices()) addApplicationInput(device->info().videoFile);
            CaptureRegistry::setShared(registry);
            if (captureModeGiven) registry->setMode(mode);
        } else if (arg == "--capture-mode" && (v = value())) {
            const std::string mode = v;
            if (mode != "realtime" && mode != "stepped") {
                std::fprintf(stderr, "zav-app: --capture-mode must be realtime or stepped (see zav-app --help)\n");
                return 1;
            }
            CaptureRegistry::shared()->setMode(mode == "stepped" ? CaptureMode::Stepped : CaptureMode::Realtime);
            captureModeGiven = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("usage: zav-app [--bundle DIR] [--caches DIR] [--tmp DIR] [--library MANIFEST] "
                        "[--screen-scale S] [--manual-clock] [--capture CONFIG.json] [--capture-mode realtime|stepped] "
                        "[-v]\n"
                        "       zav-app --version | -h | --help\n"
                        "Runs the bundle's main.jsbundle with the app's views (see README.md); the bundle\n"
                        "DIR is the current folder unless --bundle names one.\n"
                        "Standard error carries the app's own lines: a failure's one-line reason and notes\n"
                        "(zav-app: note: ...); -v adds the engine's, the views' and FFmpeg's log.\n"
                        "Exit status: 0 the script ran to its end, 1 it failed or a bad command line.\n");
            return 0;
        } else if (arg == "--version") {
            std::printf("zav-app %s\n", ZAV_VERSION);
            return 0;
        } else if (arg == "--") {
            // The end of the options: the app takes no other arguments.
            if (i + 1 < argc) {
                std::fprintf(stderr, "zav-app: unknown argument %s (see zav-app --help)\n", argv[i + 1]);
                return 1;
            }
        } else {
            static const char* const kTakesValue[] = {"--bundle", "--caches", "--tmp", "--library", "--screen-scale",
                                                      "--capture", "--capture-mode"};
            bool needsValue = false;
            for (const char* name : kTakesValue) needsValue = needsValue || arg == name;
            std::fprintf(stderr, "zav-app: %s%s (see zav-app --help)\n", needsValue ? "" : "unknown option ",
                         needsValue ? (arg + " needs a value").c_str() : arg.c_str());
            return 1;
        }
    }
    return kRun;
}

// Removes the temporary directory the app made itself, at the end of the run.
struct RemoveAtExit {
    std::string path;
    ~RemoveAtExit() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
        unregisterTemporary(path);
    }
};

// Makes the caches and temporary directories when missing and turns their paths absolute
// (file URLs of what is saved there are made from them); false after saying why one fails.
bool useDirectories(ApplicationSettings& settings) {
    for (auto [dir, what] : {std::pair{&settings.cachesDir, "caches"}, std::pair{&settings.temporaryDir, "temporary"}}) {
        std::string why;
        if (!makeDirectory(*dir, why)) {
            std::fprintf(stderr, "zav-app: cannot use %s as the %s directory: %s\n", dir->c_str(), what, why.c_str());
            return false;
        }
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(*dir, ec);
        if (!ec) *dir = absolute.lexically_normal().string();
    }
    return true;
}

}  // namespace

int applicationMain(int argc, char** argv, const std::function<std::shared_ptr<AppDelegateBase>()>& makeDelegate) {
    ApplicationSettings settings;
    // The engine's and FFmpeg's log lines are for -v: stderr carries the app's own lines.
    ZAV::LogSink engineLog = ZAV::zavSetLogSink([](const std::string&) {});
    av_log_set_callback([](void*, int, const char*, va_list) {});
    if (const int status = readCommandLine(argc, argv, settings); status != kRun) return status;
    if (settings.verbose) {
        ZAV::zavSetLogSink(std::move(engineLog));
        av_log_set_callback(av_log_default_callback);
    }
    // The views draw through the GL renderer: an address-space limit too small for it is told at once.
    if (const std::string shortfall = rendererAddressSpaceShortfall(); !shortfall.empty()) {
        std::fprintf(stderr, "zav-app: %s\n", shortfall.c_str());
        return 1;
    }
    // Given directories are made when missing. Without --caches the caches persist in the
    // user's cache directory; without --tmp a private temporary directory is made and
    // removed at exit.
    if (settings.cachesDir.empty()) settings.cachesDir = defaultCachesDir();
    if (settings.cachesDir.empty()) settings.cachesDir = makePrivateDir("zav-caches-");
    std::string ownTemporaryDir;
    if (settings.temporaryDir.empty()) {
        // Registered as it is made: a kill removes it too, once what the process made in it is gone.
        const char* base = std::getenv("TMPDIR");
        settings.temporaryDir = ownTemporaryDir =
            createTemporaryDirectory(std::string(base && *base ? base : "/tmp") + "/zav-tmp-");
        if (settings.temporaryDir.empty()) {
            std::fprintf(stderr, "zav-app: cannot make a temporary directory: %s\n", std::strerror(errno));
            return 1;
        }
    }
    const RemoveAtExit removeTemporary{ownTemporaryDir};
    if (!useDirectories(settings)) return 1;
    const std::string dirs = Json{{"caches", settings.cachesDir}, {"tmp", settings.temporaryDir}}.dump();
    std::printf("%s\n", dirs.c_str());
    std::fflush(stdout);
    setApplicationSettings(settings);
    // Movies in the making go to a private directory inside the temporary directory.
    setTemporaryDirectoryBase(settings.temporaryDir);
    setMainScreenScale(settings.screenScale);
    if (settings.manualClock) MainLoop::main().setClock(std::make_shared<ManualClock>());
    if (!settings.libraryManifest.empty()) {
        std::string error;
        if (!PhotoLibrary::shared().loadManifest(settings.libraryManifest, &error)) {
            std::fprintf(stderr, "zav-app: %s\n", error.c_str());
            return 1;
        }
        addApplicationInput(settings.libraryManifest);
        for (const std::string& file : PhotoLibrary::shared().assetFiles()) addApplicationInput(file);
    }
    std::shared_ptr<AppDelegateBase> delegate = makeDelegate ? makeDelegate() : nullptr;
    if (!delegate) return 1;
    delegate->applicationDidFinishLaunching(Json::object());
    PhotoLibrary::shared().waitForRequests();
    return delegate->exitCode();
}

}  // namespace platform
