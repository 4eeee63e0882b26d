// zav-anim: applies a look (an effect-rule string) to every frame of an animated GIF.
//
//   zav-anim -r RULE [-i INTENSITY] [--assets DIR] [--frames DIR] [-v] IN.gif OUT.gif
//
// The animated image view handler streams the GIF through the look, a frame at
// a time (decoded, filtered, written into the output and let go, so memory does
// not grow with the number of frames; the frame limit of zavGifIO.h holds), with
// the same delays and loop count. --frames DIR also writes the
// filtered frames as DIR/NNNN.png with DIR/delays.json (DIR, when made, is removed
// again by a failed or interrupted run). Textures named in the
// rule are read from files (a path, or a name relative to --assets DIR). A run
// prints nothing but a failure's one line; -v adds its progress and the engine's log.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ios/interfaces/core/zavAppImage.h"
#include "ios/interfaces/image/zavDynamicImageViewHandler.h"
#include "platform/dispatch/zavAddressSpace.h"
#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/gl/zavGLView.h"
#include "platform/image/zavGifIO.h"
#include "platform/image/zavImageIO.h"
#include "source/common/zavLog.h"
#include "platform/files/zavFileOps.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavPlatformImage.h"
#include "tools/zavLookSteps.h"
#include "zavVersion.h"

namespace {

const char* kUsage =
    "usage: zav-anim -r RULE [-i INTENSITY] [--assets DIR] [--frames DIR] [-v] IN.gif OUT.gif\n"
    "Applies a look to every frame of an animated GIF, keeping its delays and loop count.\n"
    "  -r RULE        the look to apply (see docs/looks.md)\n"
    "  -i INTENSITY   how much of the look, 0 to 1 (default 1)\n"
    "  --assets DIR   where textures named in the rule are looked up\n"
    "  --frames DIR   also write the filtered frames as DIR/NNNN.png and DIR/delays.json (DIR is made,\n"
    "                 and removed again by a run that fails or is interrupted)\n"
    "  -v             show the progress and the engine's log on standard error\n"
    "  --version      print the version and exit\n"
    "  -h, --help     print this help and exit\n"
    "  --             ends the options: what follows is IN.gif and OUT.gif\n"
    "Exit status: 0 done, 1 failed or a bad command line (nothing written).\n";

struct Options {
    std::string rule;
    float intensity = 1.0f;
    std::string assets;
    std::string framesDir;
    std::string input;
    std::string output;
    bool verbose = false;
};

Options g_options;

int fail(const std::string& why) {
    std::fprintf(stderr, "zav-anim: %s\n", why.c_str());
    return 1;
}

int usage(const char* why) {
    std::fprintf(stderr, "zav-anim: %s (see zav-anim --help)\n", why);
    return 1;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ZAV::ZAVPlatformImageRef loadImage(const char* name, void*) {
    if (!name || !*name) return nullptr;
    std::string path = name;
    if (!isRegularFile(path) && !g_options.assets.empty() && name[0] != '/') path = g_options.assets + "/" + name;
    std::string error;
    auto image = platform::PlatformImage::fromFile(path, &error);
    // Said in the refusal of the step that names it; -v shows it as it happens.
    if (!image) zavtools::noteTextureFailure(name, error);
    if (!image && g_options.verbose) std::fprintf(stderr, "zav-anim: texture %s: %s\n", name, error.c_str());
    return image;
}

void releaseImage(const ZAV::ZAVPlatformImageRef&, void*) {}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a filtered frame as DIR/NNNN.png and notes it in the list for delays.json.
bool writeFrame(const ZAV::ZAVPlatformImageRef& image, double delay, const std::string& dir, nlohmann::json& list,
                std::string* error) {
    char name[32];
    std::snprintf(name, sizeof(name), "%04zu.png", list.size());
    std::vector<uint8_t> png;
    if (!platform::outputIsNotAnInput(dir + "/" + name, {g_options.input}, error)) return false;
    if (!image || !platform::encodeImagePNG(*image, png, error) ||
        !platform::writeFileAtomically(dir + "/" + name, png, error))
        return false;
    list.push_back({{"file", name}, {"delay", delay}});
    return true;
}

bool writeDelays(const nlohmann::json& list, const std::string& dir, std::string* error) {
    const std::string text = nlohmann::json{{"frames", list}}.dump(2) + "\n";
    if (!platform::outputIsNotAnInput(dir + "/delays.json", {g_options.input}, error)) return false;
    return platform::writeFileAtomically(dir + "/delays.json", std::vector<uint8_t>(text.begin(), text.end()), error);
}

int filterAndWrite();

int run() {
    const Options& o = g_options;
    if (platform::imageTypeForPath(o.output) != platform::ImageFileType::GIF) return usage("OUT must end in .gif");
    if (std::string why; !platform::outputIsNotAnInput(o.output, {o.input}, &why)) return fail(why);
    // --frames DIR is made when missing, with its missing parents; a failed run removes
    // what it made, and so does SIGTERM or SIGINT.
    platform::RunDirectory frames;
    if (!o.framesDir.empty()) {
        if (std::filesystem::exists(o.framesDir) && !isDirectory(o.framesDir))
            return fail("--frames: not a directory: " + o.framesDir);
        if (std::string why; !frames.make(o.framesDir, &why)) return fail("--frames: cannot make the directory " + why);
    }
    int status = 1;
    try {
        status = filterAndWrite();
    } catch (...) {
        frames.remove();
        throw;
    }
    if (status != 0) frames.remove();
    return status;
}

int filterAndWrite() {
    const Options& o = g_options;
    // The screen's size and the frame count from a first look at the GIF (it is refused
    // here when past the limits); the frames are then decoded one at a time.
    std::string error;
    int width = 0, height = 0;
    size_t frames = 0;
    int loopCount = platform::kGifNoLoopCount;
    {
        auto header = platform::GifDecoder::openFile(o.input, &error);
        if (!header) return fail("cannot read " + o.input + ": " + error);
        width = header->width();
        height = header->height();
        frames = header->frameCount();
        loopCount = header->loopCount();
    }
    if (o.verbose) std::fprintf(stderr, "zav-anim: %zu frames of %dx%d\n", frames, width, height);

    ZAV::zavSetAppImageCallbacks(loadImage, releaseImage, nullptr);
    // The renderer is brought up first: it says why it cannot be (an address-space limit too small for it).
    if (platform::eglDisplay() == EGL_NO_DISPLAY) return fail("no OpenGL ES 2 renderer: " + platform::eglDisplayError());
    ZAV::ZAVSharedGLContext::useGlobalGLContext();
    if (!ZAV::ZAVSharedGLContext::globalGLContext()) return fail("no OpenGL ES 2 context");
    // A step that cannot be built is refused, as every tool refuses it, before any frame is drawn.
    std::string refusal;
    ZAV::ZAVSharedGLContext::globalSyncProcessingQueue([&] {
        ZAV::ZAVSharedGLContext::globalGLContext()->makeCurrent();
        refusal = zavtools::checkLook(o.rule, ZAV::zavLoadTextureFromAppImage, nullptr);
    });
    if (!refusal.empty()) return fail(refusal);
    auto view = std::make_shared<platform::GLView>(platform::Rect{0, 0, double(width), double(height)});
    auto handler = ZAV::ZAVDynamicImageViewHandler::initWithGLKView(view);
    struct Clear {
        std::shared_ptr<ZAV::ZAVDynamicImageViewHandler> h;
        ~Clear() { h->clear(); }
    } clearAtEnd{handler};
    if (!handler->setFilterWithConfig(o.rule.c_str())) return fail("the rule builds no filter");
    handler->setFilterIntensity(o.intensity);
    if (auto context = handler->sharedContext()) context->syncProcessingQueue([] {});  // the intensity is set

    // One pass, one frame alive at a time: each is decoded, filtered, written into the GIF
    // (and --frames) and let go. A picture that plays once stays so: no loop count is written.
    std::unique_ptr<platform::GifEncoder> encoder;
    nlohmann::json list = nlohmann::json::array();
    std::string why;
    const bool filtered = handler->filterGifFrames(
        o.input,
        [&](const ZAV::ZAVPlatformImageRef& image, double delay) {
            platform::RGBAImage frame;
            if (!image || !platform::uprightStraight(*image, frame, &why)) {
                if (why.empty()) why = "a filtered frame is missing";
                return false;
            }
            if (!o.framesDir.empty() && !writeFrame(image, delay, o.framesDir, list, &why)) {
                why = "cannot write the frames: " + why;
                return false;
            }
            if (!encoder)
                encoder = platform::GifEncoder::createFile(o.output, frame.width, frame.height, loopCount, &why);
            if (!encoder || !encoder->addFrame(frame, delay, &why)) {
                why = "cannot write " + o.output + (why.empty() ? "" : ": " + why);
                return false;
            }
            return true;
        },
        &error);
    if (!filtered) {
        if (!why.empty()) return fail(why);
        return fail("cannot read " + o.input + ": " + (error.empty() ? "the frames could not be filtered" : error));
    }
    if (o.verbose) std::fprintf(stderr, "zav-anim: filtered %zu frames\n", encoder ? encoder->frameCount() : size_t(0));
    if (!o.framesDir.empty() && !writeDelays(list, o.framesDir, &error))
        return fail("cannot write the frames: " + error);
    if (!encoder || !encoder->finishFile(&error))
        return fail("cannot write " + o.output + (error.empty() ? "" : ": " + error));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::applyAddressSpaceSettings();
    Options& options = g_options;
    bool haveRule = false;
    std::vector<std::string> positional;
    bool onlyPositional = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (onlyPositional) {
            positional.push_back(arg);
        } else if (arg == "--") {
            onlyPositional = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("zav-anim %s\n", ZAV_VERSION);
            return 0;
        } else if (arg == "-r") {
            const char* v = next();
            if (!v) return usage("-r needs a rule");
            options.rule = v;
            haveRule = true;
        } else if (arg == "-i") {
            std::string why = "-i needs a number from 0 to 1";
            const char* v = next();
            if (!v || !zavtools::readIntensity(v, options.intensity, why)) return usage(why.c_str());
        } else if (arg == "-v") {
            options.verbose = true;
        } else if (arg == "--assets" || arg == "--frames") {
            const char* v = next();
            if (!v) return usage((arg + " needs a directory").c_str());
            (arg == "--assets" ? options.assets : options.framesDir) = v;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (!haveRule) return usage("a rule is required (-r)");
    // A look past the limits is refused before anything is read or drawn.
    if (std::string why; !ZAV::zavLookWithinLimits(options.rule.c_str(), &why)) return fail(why);
    if (positional.size() != 2) return usage("IN.gif and OUT.gif are required");
    options.input = positional[0];
    options.output = positional[1];
    // The handler's and the contexts' log lines are for -v: a failure is told in one line.
    if (!options.verbose) ZAV::zavSetLogSink([](const std::string&) {});
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // Whatever was being written is dropped with its temporary.
        return fail("out of memory");
    } catch (const std::exception& e) {
        // A thread that could not be started (an address-space limit reached), say.
        return fail(e.what());
    }
}
