// zav-filter: applies a look (an effect-rule string) to still pictures.
//
//   zav-filter -r RULE [options] INPUT OUTPUT
//   zav-filter -r RULE [options] --out-dir DIR INPUT...
//
// PNG or JPEG, by content on the way in and by extension (or --format) on the
// way out; "-" stands for standard input or output. Textures named in the rule
// are read from files (a path, or a name relative to --assets DIR). A step of
// the rule that the engine cannot build is an error unless --keep-going.
#include <GLES2/gl2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "source/filters/rules/zavEffectRuleTokenizer.h"
#include "platform/files/zavFileOps.h"
#include "platform/gl/zavGLContext.h"
#include "source/common/zavGLFunctions.h"
#include "platform/dispatch/zavAddressSpace.h"
#include "tools/zavHugePages.h"
#include "source/common/zavImageHandler.h"
#include "platform/image/zavImageIO.h"
#include "platform/image/zavJPEGMetadata.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavPNGMetadata.h"
#include "source/filters/zavMutipleEffectFilter.h"
#include "platform/image/zavPlatformImage.h"
#include "tools/zavLookSteps.h"
#include "tools/zavRuleVocabulary.h"
#include "zavVersion.h"


namespace {

constexpr int kExitFailure = 1;

struct Options {
    std::string rule;
    float intensity = 1.0f;
    int quality = 90;
    std::string assets;
    std::string format;  // "", "png" or "jpeg"
    std::string outDir;
    bool keepGoing = false;
    bool verbose = false;
    std::vector<std::string> inputs;
    std::string output;  // when not --out-dir
};

const char* const kUsage =
    "usage: zav-filter -r RULE [options] INPUT OUTPUT\n"
    "       zav-filter -r RULE [options] --out-dir DIR INPUT...\n"
    "Applies a look (an effect rule such as \"@adjust brightness 0.2\") to PNG or JPEG pictures.\n"
    "INPUT and OUTPUT may be - for standard input and output (then give --format).\n"
    "\n"
    "Options:\n"
    "  -r RULE             the look to apply (see --list and docs/looks.md)\n"
    "  -i INTENSITY        how much of the look, 0 to 1 (default 1)\n"
    "  -q QUALITY          JPEG quality, 1 to 100 (default 90)\n"
    "  --format png|jpeg   output format (default: by OUTPUT's extension; with --out-dir, the input's)\n"
    "  --out-dir DIR       write each INPUT's result to DIR under the input's file name (DIR is made,\n"
    "                      and removed again by a run that writes nothing or is interrupted)\n"
    "  --assets DIR        where textures named in the rule are looked up\n"
    "  --keep-going        skip steps of the rule that cannot be built (the engine's messages are shown)\n"
    "  -v                  also show the engine's log and the picture libraries' messages\n"
    "  --list              print every keyword, sub-keyword and blend mode, and exit\n"
    "  --version           print the version and exit\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "A JPEG made from a JPEG keeps its EXIF (without the thumbnail), XMP, IPTC and colour profile, one made\n"
    "from a PNG its EXIF and colour profile; a PNG keeps the input's colour profile (a JPEG's too), gAMA,\n"
    "cHRM and sRGB labels and text chunks. CMYK and grey pictures with a profile are turned into sRGB\n"
    "through it. A metadata block that cannot be read is left out with a note on stderr.\n"
    "\n"
    "Exit status: 0 done, 1 failed or a bad command line (nothing written for the failing picture).\n";

int usageError(const std::string& why) {
    std::fprintf(stderr, "zav-filter: %s (see zav-filter --help)\n", why.c_str());
    return kExitFailure;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "zav-filter: %s\n", why.c_str());
    return kExitFailure;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct TextureLoaderArg {
    const Options* options = nullptr;
    bool quiet = false;
};

// Why a texture could not be loaded: kept for the refusal of the step that names it, and
// said on stderr where the run goes on without the step (--keep-going) or shows its log (-v).
void textureFailed(const TextureLoaderArg& loader, const char* name, const std::string& why) {
    zavtools::noteTextureFailure(name, why);
    if (!loader.quiet && (loader.options->keepGoing || loader.options->verbose))
        std::fprintf(stderr, "zav-filter: texture %s: %s\n", name, why.c_str());
}

GLuint loadTextureFile(const char* name, GLint* width, GLint* height, void* arg) {
    if (!name || !*name) return 0;
    const TextureLoaderArg* loader = static_cast<const TextureLoaderArg*>(arg);
    const Options& options = *loader->options;
    std::string path = name;
    if (!isRegularFile(path) && !options.assets.empty() && name[0] != '/') path = options.assets + "/" + name;
    platform::RGBAImage image;
    std::string error;
    if (!platform::decodeImageFile(path, image, &error)) {
        textureFailed(*loader, name, error);
        return 0;
    }
    const GLint maxSize = ZAV::zavMaxTextureSize();
    if (image.width > maxSize || image.height > maxSize) {
        textureFailed(*loader, name, "larger than " + std::to_string(maxSize) + " pixels");
        return 0;
    }
    GLuint texture = ZAV::zavCreateTextureFromBuffer(image.pixels.data(), image.width, image.height, GL_RGBA,
                                                     GL_UNSIGNED_BYTE, 4, 0, GL_LINEAR, GL_CLAMP_TO_EDGE);
    if (width) *width = image.width;
    if (height) *height = image.height;
    return texture;
}

// Passes what the engine logs on as before, noting whether GL ran out of memory on
// the way: its textures are then incomplete and whatever is read back is no picture.
class GLMemoryWatch {
public:
    GLMemoryWatch() {
        m_previous = ZAV::zavSetLogSink([this](const std::string& text) {
            if (text.find("out of memory(0x505)") != std::string::npos) m_outOfMemory = true;
            if (m_previous) m_previous(text);
            else std::fwrite(text.data(), 1, text.size(), stderr);  // where the engine writes by default
        });
    }
    ~GLMemoryWatch() { ZAV::zavSetLogSink(std::move(m_previous)); }
    bool outOfMemory() const { return m_outOfMemory; }

private:
    bool m_outOfMemory = false;
    ZAV::LogSink m_previous;
};

bool readAll(FILE* f, std::vector<uint8_t>& out) {
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
    return !std::ferror(f);
}

bool writeAll(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Decodes a picture as straight RGBA, turned upright by its EXIF orientation (a PNG's eXIf chunk too).
// Damaged data (the decoder filled in what it could not read) is an error here.
bool decodeUpright(const std::vector<uint8_t>& bytes, platform::RGBAImage& out, std::string* error) {
    if (!platform::decodeImageUpright(bytes.data(), bytes.size(), out, error)) return false;
    if (!out.warning.empty()) {
        if (error) *error = "the data is damaged (" + out.warning + ")";
        return false;
    }
    return true;
}

std::string displayName(const std::string& path) { return path == "-" ? "standard input" : path; }

struct Job {
    std::string input;
    std::string output;
    platform::ImageFileType type = platform::ImageFileType::Unknown;
};

class Filterer {
public:
    explicit Filterer(const Options& options) : m_options(options), m_loaderArg{&options, false} {}

    // Returns the exit status for one picture.
    int run(const Job& job, std::shared_future<std::shared_ptr<platform::GLContext>>& contextFuture) {
        std::vector<uint8_t> bytes;
        platform::RGBAImage input;
        platform::PNGLabels labels;
        if (const int status = readInput(job, bytes, input, labels)) return status;
        if (const int status = makeContextCurrent(contextFuture)) return status;
        platform::RGBAImage result;
        if (const int status = filterPicture(job, input, result)) return status;
        std::vector<uint8_t> encoded;
        if (const int status = encodeResult(job, result, bytes, labels, encoded)) return status;
        std::string error;
        if (job.output == "-") {
            if (!writeAll(STDOUT_FILENO, encoded)) return fail(std::string("cannot write standard output: ") + std::strerror(errno));
        } else if (!platform::writeFileAtomically(job.output, encoded, &error)) {
            return fail("cannot write the output " + job.output + ": " + error);
        }
        return 0;
    }

    // True once the rule has failed: the same rule fails for every picture.
    bool ruleFailed() const { return m_ruleFailed; }
    // No picture can be filtered: the renderer could not be brought up.
    bool noRenderer() const { return m_noRenderer; }

private:
    // The steps of run, each 0 or the exit status. The input read and decoded upright,
    // with what a PNG output keeps of it; bytes keep the input's data for a JPEG output.
    int readInput(const Job& job, std::vector<uint8_t>& bytes, platform::RGBAImage& input,
                  platform::PNGLabels& labels) {
        std::string error;
        if (job.input == "-") {
            if (!readAll(stdin, bytes)) return fail("cannot read standard input");
        } else if (!platform::readFile(job.input, bytes, &error)) {
            return fail("cannot read the input " + job.input + ": " + error);
        }
        if (!decodeUpright(bytes, input, &error)) {
            if (platform::sniffImageType(bytes.data(), bytes.size()) == platform::ImageFileType::GIF)
                error += " (zav-anim filters GIF animations)";
            return fail("cannot read the input " + displayName(job.input) + ": " + error);
        }
        if (!input.notice.empty())
            std::fprintf(stderr, "zav-filter: %s: %s\n", displayName(job.input).c_str(), input.notice.c_str());
        // A PNG output keeps the input's colour description and text.
        if (job.type == platform::ImageFileType::PNG) labels = platform::readPNGLabels(bytes);
        // A JPEG output takes its metadata from the input's data, after the look.
        if (job.type != platform::ImageFileType::JPEG) bytes = {};
        return 0;
    }

    // The GL context, waited for on the first picture, made current.
    int makeContextCurrent(std::shared_future<std::shared_ptr<platform::GLContext>>& contextFuture) {
        if (m_context) return 0;
        m_context = contextFuture.get();
        // The renderer says why it could not be brought up (an address-space limit too small for it).
        if (platform::eglDisplay() == EGL_NO_DISPLAY) {
            m_noRenderer = true;
            return fail("no OpenGL ES 2 renderer: " + platform::eglDisplayError());
        }
        if (!m_context || !m_context->makeCurrent()) return fail("no OpenGL ES 2 context");
        return 0;
    }

    // The look built and run on the picture (whose pixels the result takes over).
    int filterPicture(const Job& job, platform::RGBAImage& input, platform::RGBAImage& result) {
        GLMemoryWatch glMemory;
        ZAV::ZAVImageHandler handler;
        if (!handler.initWithRawBufferData(input.pixels.data(), input.width, input.height, 3, false))
            return fail("the picture could not be loaded into a texture");
        if (handler.width() != input.width || handler.height() != input.height)
            std::fprintf(stderr, "zav-filter: %s is %dx%d, more than this GL's %d pixels a side: filtered at %dx%d\n",
                         displayName(job.input).c_str(), input.width, input.height, ZAV::zavMaxTextureSize(),
                         handler.width(), handler.height());
        // The input's buffer takes the result (same size unless scaled): no fresh 48 MB.
        std::vector<uint8_t> buffer = std::move(input.pixels);
        std::unique_ptr<ZAV::ZAVMutipleEffectFilter> effect;
        if (const int status = buildEffect(effect)) return status;
        handler.addFilter(effect.release());
        handler.runFilters();
        result.width = handler.width();
        result.height = handler.height();
        buffer.resize(handler.resultBufferLength(4));
        result.pixels = std::move(buffer);
        if (result.pixels.empty() || !handler.readResultPixels(result.pixels.data(), 3))
            return fail("the result could not be read back");
        if (glMemory.outOfMemory())
            return fail("GL ran out of memory for " + displayName(job.input) + " (" + std::to_string(input.width) +
                        "x" + std::to_string(input.height) + "): nothing written");
        return 0;
    }

    // The look of the rule; a step that cannot be built fails the rule unless --keep-going,
    // in one line that names each such step (the engine's log is for -v).
    int buildEffect(std::unique_ptr<ZAV::ZAVMutipleEffectFilter>& effect) {
        zavtools::BuiltLook built =
            zavtools::buildLook(m_options.rule, loadTextureFile, &m_loaderArg, m_options.intensity);
        if (!built.whole()) {
            if (m_options.keepGoing && built.effect) {
                // The run goes on without the steps: the engine's messages say which.
                if (!m_options.verbose)
                    for (const std::string& t : built.engineSaid) std::fwrite(t.data(), 1, t.size(), stderr);
            } else {
                m_ruleFailed = true;
                TextureLoaderArg quietLoader{&m_options, true};
                return fail(zavtools::lookRefusal(m_options.rule, built, loadTextureFile, &quietLoader,
                                                  "--keep-going skips the steps that cannot be built"));
            }
        }
        effect = std::move(built.effect);
        return 0;
    }

    // The result encoded in the output's format, with what it keeps of the input.
    int encodeResult(const Job& job, const platform::RGBAImage& result, const std::vector<uint8_t>& bytes,
                     const platform::PNGLabels& labels, std::vector<uint8_t>& encoded) {
        std::string error;
        const bool encodedOk = job.type == platform::ImageFileType::PNG
                                   ? platform::encodePNG(result, encoded, &error)
                                   : platform::encodeJPEG(result, m_options.quality / 100.0, encoded, &error);
        if (!encodedOk) return fail("cannot encode the result: " + error);
        if (job.type == platform::ImageFileType::PNG) {
            std::vector<uint8_t> labelled;
            std::string note;
            if (!platform::writePNGLabels(encoded, labels, labelled, &error, &note))
                return fail("cannot carry the input's colour description over: " + error);
            if (!note.empty()) std::fprintf(stderr, "zav-filter: %s: %s\n", displayName(job.input).c_str(), note.c_str());
            encoded = std::move(labelled);
        }
        // JPEG to JPEG keeps the EXIF tags (orientation now 1), the XMP packet, the IPTC and the ICC
        // profile; PNG to JPEG the EXIF and the ICC profile. What could not be read is said.
        if (job.type == platform::ImageFileType::JPEG) {
            std::vector<uint8_t> tagged;
            std::string note;
            if (!platform::copyJPEGMetadata(bytes, encoded, result.width, result.height, tagged, &error, &note))
                return fail("cannot carry the input's metadata over: " + error);
            if (!note.empty()) std::fprintf(stderr, "zav-filter: %s: %s\n", displayName(job.input).c_str(), note.c_str());
            encoded = std::move(tagged);
        }
        return 0;
    }

    bool m_ruleFailed = false;
    bool m_noRenderer = false;
    const Options& m_options;
    TextureLoaderArg m_loaderArg;
    std::shared_ptr<platform::GLContext> m_context;
};

platform::ImageFileType formatType(const std::string& format) {
    if (format == "png") return platform::ImageFileType::PNG;
    if (format == "jpeg" || format == "jpg") return platform::ImageFileType::JPEG;
    return platform::ImageFileType::Unknown;
}

bool parseNumber(const char* text, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && errno != ERANGE && std::isfinite(out);
}

// Reads the command line into options and the positional arguments. An exit status
// when the program ends here (help, version, the vocabulary, a usage error).
std::optional<int> parseArguments(int argc, char** argv, Options& options, std::vector<std::string>& positional) {
    bool haveRule = false;
    bool onlyPositional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char** out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (onlyPositional || arg == "-" || arg.empty() || arg[0] != '-') {
            positional.push_back(arg);
        } else if (arg == "--") {
            onlyPositional = true;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("zav-filter %s\n", ZAV_VERSION);
            return 0;
        } else if (arg == "--list") {
            std::fputs(zavtools::ruleVocabularyListing().c_str(), stdout);
            return 0;
        } else if (arg == "-r") {
            if (!value(&v)) return usageError("-r needs a rule");
            options.rule = v;
            haveRule = true;
        } else if (arg == "-i") {
            std::string why = "-i needs a number from 0 to 1";
            if (!value(&v) || !zavtools::readIntensity(v, options.intensity, why)) return usageError(why);
        } else if (arg == "-q") {
            double q = 0;
            if (!value(&v) || !parseNumber(v, q) || q != std::floor(q) || q < 1 || q > 100)
                return usageError("-q needs a whole number from 1 to 100");
            options.quality = static_cast<int>(q);
        } else if (arg == "--format") {
            if (!value(&v) || formatType(v) == platform::ImageFileType::Unknown)
                return usageError("--format needs png or jpeg");
            options.format = v;
        } else if (arg == "--out-dir") {
            if (!value(&v) || !*v) return usageError("--out-dir needs a directory");
            options.outDir = v;
        } else if (arg == "--assets") {
            if (!value(&v)) return usageError("--assets needs a directory");
            options.assets = v;
        } else if (arg == "--keep-going") {
            options.keepGoing = true;
        } else if (arg == "-v") {
            options.verbose = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (!haveRule) return usageError("a rule is required (-r)");
    return std::nullopt;
}

// No output replaces an input: not its own, and with --out-dir not another picture's
// still to be read either.
std::optional<int> refuseInputsAsOutputs(const std::vector<Job>& jobs) {
    std::vector<std::string> inputs;
    for (const Job& job : jobs) inputs.push_back(job.input);
    std::string why;
    for (const Job& job : jobs)
        if (!platform::outputIsNotAnInput(job.output, inputs, &why)) return fail(why);
    return std::nullopt;
}

// The pictures to filter and where each goes: INPUT to OUTPUT, or every INPUT into
// --out-dir (made here, with its missing parents, into outDir). An exit status when the
// arguments do not make jobs.
std::optional<int> planJobs(const Options& options, const std::vector<std::string>& positional,
                            std::vector<Job>& jobs, platform::RunDirectory& outDir) {
    if (options.outDir.empty()) {
        if (positional.size() != 2) return usageError("INPUT and OUTPUT are required (or --out-dir DIR INPUT...)");
        Job job{positional[0], positional[1], platform::ImageFileType::Unknown};
        job.type = !options.format.empty() ? formatType(options.format) : platform::imageTypeForPath(job.output);
        if (job.output == "-" && options.format.empty()) return usageError("writing to - needs --format png|jpeg");
        if (job.type != platform::ImageFileType::PNG && job.type != platform::ImageFileType::JPEG)
            return usageError("OUTPUT must end in .png, .jpg or .jpeg (or give --format)");
        jobs.push_back(job);
        return refuseInputsAsOutputs(jobs);
    }
    if (positional.empty()) return usageError("--out-dir needs at least one INPUT");
    std::set<std::string> outputs;
    for (const std::string& in : positional) {
        if (in == "-") return usageError("- cannot be used with --out-dir");
        std::filesystem::path name = std::filesystem::path(in).filename();
        Job job{in, "", platform::ImageFileType::Unknown};
        job.type = !options.format.empty() ? formatType(options.format) : platform::imageTypeForPath(in);
        if (job.type != platform::ImageFileType::PNG && job.type != platform::ImageFileType::JPEG)
            return usageError(in + ": the output format cannot be told from the name (give --format)");
        if (!options.format.empty()) name.replace_extension(job.type == platform::ImageFileType::PNG ? ".png" : ".jpg");
        job.output = (std::filesystem::path(options.outDir) / name).string();
        if (!outputs.insert(job.output).second) return usageError("two inputs would both write " + job.output);
        jobs.push_back(job);
    }
    if (const auto status = refuseInputsAsOutputs(jobs)) return status;
    // SIGTERM and SIGINT remove the directory made here with what was written into it.
    if (std::string why; !outDir.make(options.outDir, &why)) return fail("cannot make the directory " + why);
    return std::nullopt;
}

// Filters the pictures one after the other; the exit status.
int filterAll(const Options& options, const std::vector<Job>& jobs) {
    // The GL context comes up while the first picture is read and decoded.
    std::shared_future<std::shared_ptr<platform::GLContext>> context =
        std::async(std::launch::async, [] {
            // Without a renderer the first picture says why (see Filterer::run).
            if (platform::eglDisplay() == EGL_NO_DISPLAY) return std::shared_ptr<platform::GLContext>();
            return platform::GLContext::create();
        }).share();
    Filterer filterer(options);
    int status = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        // Progress for several pictures.
        if (jobs.size() > 1)
            std::fprintf(stderr, "zav-filter: %zu/%zu %s -> %s\n", i + 1, jobs.size(), job.input.c_str(),
                         job.output.c_str());
        int s = kExitFailure;
        try {
            s = filterer.run(job, context);
        } catch (const std::bad_alloc&) {
            // The picture's buffers and any temporary of its output went with the unwinding.
            fail("not enough memory for " + displayName(job.input));
        } catch (const std::exception& e) {
            // A thread that could not be started (an address-space limit reached), say.
            fail(displayName(job.input) + ": " + e.what());
        }
        if (s != 0) {
            status = s;
            if (filterer.ruleFailed() || filterer.noRenderer()) break;
            if (jobs.size() > 1) std::fprintf(stderr, "zav-filter: %s: not written\n", job.input.c_str());
        }
    }
    context.wait();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // A 12-megapixel picture lives in a few buffers of about 48 MB each.
    zavtools::restartWithHugePages(argv);
    platform::applyAddressSpaceSettings();
    Options options;
    std::vector<std::string> positional;
    if (const auto status = parseArguments(argc, argv, options, positional)) return *status;
    // A run says its own notes and reasons; the engine's log and what the picture libraries
    // say of a file are for -v.
    if (!options.verbose) ZAV::zavSetLogSink([](const std::string&) {});
    if (std::string why; !ZAV::zavLookWithinLimits(options.rule.c_str(), &why)) return fail(why);
    std::vector<Job> jobs;
    platform::RunDirectory outDir;
    if (const auto status = planJobs(options, positional, jobs, outDir)) return *status;
    const int status = filterAll(options, jobs);
    // A run that wrote no picture leaves no directory it made.
    if (status != 0) outDir.remove(true);
    return status;
}
