// zav-filter: applies a look (an effect-rule string) to a still picture.
//
//   zav-filter -r RULE [-i INTENSITY] [--assets DIR] INPUT OUTPUT
//
// PNG or JPEG by extension on both sides; textures named in the rule are read
// from files (a path, or a name relative to --assets DIR).
#include <GLES2/gl2.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zavGLContext.h"
#include "zavEffectRuleTokenizer.h"
#include "zavGLFunctions.h"
#include "zavImageHandler.h"
#include "zavImageIO.h"
#include "zavMutipleEffectFilter.h"
#include "zavPlatformImage.h"

namespace {

struct Options {
    std::string rule;
    float intensity = 1.0f;
    std::string assets;
    std::string input;
    std::string output;
};

int usage(const char* why) {
    if (why) std::fprintf(stderr, "zav-filter: %s\n", why);
    std::fprintf(stderr, "usage: zav-filter -r RULE [-i INTENSITY] [--assets DIR] INPUT OUTPUT\n");
    return 2;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

GLuint loadTextureFile(const char* name, GLint* width, GLint* height, void* arg) {
    if (!name || !*name) return 0;
    const Options* options = static_cast<const Options*>(arg);
    std::string path = name;
    if (!isRegularFile(path) && !options->assets.empty() && name[0] != '/') path = options->assets + "/" + name;
    platform::RGBAImage image;
    std::string error;
    if (!platform::decodeImageFile(path, image, &error)) {
        std::fprintf(stderr, "zav-filter: texture %s: %s\n", name, error.c_str());
        return 0;
    }
    const GLint maxSize = ZAV::zavMaxTextureSize();
    if (image.width > maxSize || image.height > maxSize) {
        std::fprintf(stderr, "zav-filter: texture %s is larger than %d pixels\n", name, maxSize);
        return 0;
    }
    GLuint texture = ZAV::zavCreateTextureFromBuffer(image.pixels.data(), image.width, image.height, GL_RGBA,
                                                     GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (width) *width = image.width;
    if (height) *height = image.height;
    return texture;
}

// Reads a picture as straight RGBA, turned upright by a JPEG's EXIF orientation
// (JPEGs are opaque, so the platform image's premultiplied pixels are the same).
bool readUpright(const std::string& path, platform::RGBAImage& out, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!platform::readFile(path, bytes, error)) return false;
    if (platform::sniffImageType(bytes.data(), bytes.size()) != platform::ImageFileType::JPEG)
        return platform::decodeImage(bytes.data(), bytes.size(), out, error);
    auto image = platform::PlatformImage::fromData(bytes.data(), bytes.size(), error);
    auto raster = image ? image->uprightRaster() : nullptr;
    if (!raster) return false;
    out.width = raster->width();
    out.height = raster->height();
    out.pixels = raster->data();
    return true;
}

int run(const Options& options) {
    const platform::ImageFileType outType = platform::imageTypeForPath(options.output);
    if (outType != platform::ImageFileType::PNG && outType != platform::ImageFileType::JPEG)
        return usage("OUTPUT must end in .png, .jpg or .jpeg");

    platform::RGBAImage input;
    std::string error;
    if (!readUpright(options.input, input, &error)) {
        std::fprintf(stderr, "zav-filter: cannot read the input: %s\n", error.c_str());
        return 1;
    }

    auto context = platform::GLContext::create();
    if (!context || !context->makeCurrent()) {
        std::fprintf(stderr, "zav-filter: no OpenGL ES 2 context\n");
        return 1;
    }

    platform::RGBAImage result;
    {
        ZAV::ZAVImageHandler handler;
        if (!handler.initWithRawBufferData(input.pixels.data(), input.width, input.height, 3, false)) {
            std::fprintf(stderr, "zav-filter: the picture could not be loaded into a texture\n");
            return 1;
        }
        ZAV::ZAVMutipleEffectFilter* effect = ZAV::zavBuildEffectFilter(
            options.rule.c_str(), loadTextureFile, const_cast<Options*>(&options), options.intensity);
        if (!effect) {
            std::fprintf(stderr, "zav-filter: the rule builds no filter\n");
            return 1;
        }
        handler.addFilter(effect);
        handler.runFilters();
        result.width = handler.width();
        result.height = handler.height();
        result.pixels.resize(handler.resultBufferLength(4));
        if (result.pixels.empty() || !handler.readResultPixels(result.pixels.data(), 3)) {
            std::fprintf(stderr, "zav-filter: the result could not be read back\n");
            return 1;
        }
    }

    std::vector<uint8_t> encoded;
    const bool encodedOk = outType == platform::ImageFileType::PNG
                               ? platform::encodePNG(result, encoded, &error)
                               : platform::encodeJPEG(result, 0.9, encoded, &error);
    if (!encodedOk || !platform::writeFileAtomically(options.output, encoded, &error)) {
        std::fprintf(stderr, "zav-filter: cannot write the output: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool haveRule = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto next = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        if (arg == "-r") {
            const char* v = next("RULE");
            if (!v) return usage("-r needs a rule");
            options.rule = v;
            haveRule = true;
        } else if (arg == "-i") {
            const char* v = next("INTENSITY");
            if (!v) return usage("-i needs a number");
            char* end = nullptr;
            options.intensity = std::strtof(v, &end);
            if (end == v || *end != '\0') return usage("-i needs a number");
        } else if (arg == "--assets") {
            const char* v = next("DIR");
            if (!v) return usage("--assets needs a directory");
            options.assets = v;
        } else if (arg == "-h" || arg == "--help") {
            return usage(nullptr);
        } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1) {
            return usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    if (!haveRule) return usage("a rule is required (-r)");
    if (std::string why; !ZAV::zavLookWithinLimits(options.rule.c_str(), &why)) {
        std::fprintf(stderr, "zav-filter: %s\n", why.c_str());
        return 1;
    }
    if (positional.size() != 2) return usage("INPUT and OUTPUT are required");
    options.input = positional[0];
    options.output = positional[1];
    return run(options);
}
