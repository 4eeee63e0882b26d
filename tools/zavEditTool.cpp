// zav-edit: drives the crop and rotate editor or the rotating image view from a
// script of JSON lines, one action a line:
//
//   {"open": "editor" | "rotate", "image": PATH, "frame": [x, y, w, h]}
//   {"touch": "began" | "moved" | "ended" | "cancelled", "points": [[x, y], ...]}
//   {"rotation": RADIANS}  {"ratio": R}  {"reset": true}  {"save": NAME}  {"restore": NAME}
//   (R is the crop's width / height; 0 frees it)
//   {"advance": SECONDS}   (the main loop's manual clock)
//   {"rotateBy": RADIANS}  {"rotateAt": RADIANS}  {"flip": "horizontal" | "vertical"}
//   {"print": "geometry"}  {"render": PICTURE}  {"result": PICTURE}  (.png, or .jpg/.jpeg for JPEG)
//
// Each print writes a JSON line on stdout. A refused action ends the script: it
// writes {"refused": REASON, "line": N} on stdout and the reason on stderr, no
// later line runs, and the exit status is 1. The engine's and the views' log is
// shown with -v only. SCRIPT must be a regular file of at most 512 MB (the file
// cap zav-app's script has too), each line at most 64 KB: a longer line is refused
// as an action is. The exit status is 0 only when every line was read and ran.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/zavAddressSpace.h"
#include "platform/files/zavFileOps.h"
#include "platform/image/zavImageIO.h"
#include "editor/zavImageTweakView.h"
#include "platform/image/zavJPEGMetadata.h"
#include "platform/json/zavJsonLimits.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/image/zavPNGMetadata.h"
#include "platform/image/zavPlatformImage.h"
#include "editor/zavRotateImageView.h"
#include "platform/ui/zavTouch.h"
#include "zavVersion.h"
#include "platform/ui/zavViewRenderer.h"

using nlohmann::json;
using platform::Point;
using platform::Rect;

namespace {

const char* kUsage =
    "usage: zav-edit [-v] SCRIPT\n"
    "Drives the crop and rotate editor from SCRIPT, one JSON action a line (see README.md).\n"
    "A result keeps the photo's colour profile, and as JPEG its EXIF (orientation 1, the new size, no\n"
    "thumbnail), XMP (the new size) and IPTC; a block that cannot be read is left out with a note.\n"
    "A result is as wide as the photo; one over the picture budget is refused.\n"
    "  -v             also show the engine's log on standard error\n"
    "  --version      print the version and exit\n"
    "  -h, --help     print this help and exit\n"
    "  --             ends the options: what follows is SCRIPT\n"
    "SCRIPT is a regular file of at most 512 MB, each line at most 64 KB.\n"
    "Exit status: 0 done, 1 an action was refused (the script stops there), the script cannot be read\n"
    "or a bad command line.\n";

json rectJson(const Rect& r) { return json::array({r.x, r.y, r.width, r.height}); }
json pointJson(const Point& p) { return json::array({p.x, p.y}); }

struct Session {
    // The opened picture's file, whose metadata its results keep, its path and the picture.
    std::vector<uint8_t> photoFile;
    std::string photoPath;
    std::shared_ptr<platform::PlatformImage> photo;
    // The script's path: with the photo, what no picture may replace.
    std::string scriptPath;
    std::shared_ptr<ZAV::ImageTweakView> editor;
    std::shared_ptr<platform::View> rotateParent;
    std::shared_ptr<ZAV::UIRotateImageView> rotateView;
    std::unique_ptr<platform::TouchDispatcher> touches;
    std::map<std::string, ZAV::ImageTweak> saved;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();

    platform::View* root() const {
        return editor ? static_cast<platform::View*>(editor.get()) : rotateParent.get();
    }

    json geometry() const {
        if (editor) {
            return {{"crop", rectJson(editor->cropView->frame())},
                    {"masks",
                     {{"top", rectJson(editor->topMask->frame())},
                      {"left", rectJson(editor->leftMask->frame())},
                      {"bottom", rectJson(editor->bottomMask->frame())},
                      {"right", rectJson(editor->rightMask->frame())}}},
                    {"zoom", editor->scrollView->zoomScale()},
                    {"offset", pointJson(editor->scrollView->contentOffset())},
                    {"rotation", editor->angle},
                    {"scrollBounds", rectJson(editor->scrollView->bounds())},
                    {"scrollCenter", pointJson(editor->scrollView->center())},
                    {"ratio", editor->cropView->ratio}};
        }
        return {{"frame", rectJson(rotateView->frame())},
                {"bounds", rectJson(rotateView->bounds())},
                {"imageWidth", rotateView->imageWidth()},
                {"imageHeight", rotateView->imageHeight()},
                {"diagonal", rotateView->diagonal()},
                {"rotationAngle", rotateView->rotationAngle()},
                {"scale", rotateView->calculateScaleForAngle(rotateView->rotationAngle())}};
    }
};

// JPEG quality of "render" and "result" pictures named .jpg or .jpeg.
constexpr double kJPEGQuality = 0.9;

// Writes the picture in the format its name asks for: PNG, or JPEG for .jpg and .jpeg.
// With the data of the file it was made from, it keeps that file's metadata as
// zav-filter does: a JPEG its EXIF, XMP, IPTC and colour profile, a PNG its colour labels and text.
bool writePicture(const std::string& path, const platform::RGBAImage& image, const std::vector<uint8_t>* from,
                  std::string* why) {
    std::vector<uint8_t> bytes, kept;
    std::string note;
    if (platform::imageTypeForPath(path) == platform::ImageFileType::JPEG) {
        if (!platform::encodeJPEG(image, kJPEGQuality, bytes, why)) return false;
        if (from) {
            if (!platform::copyJPEGMetadata(*from, bytes, image.width, image.height, kept, why, &note))
                return false;
            bytes = std::move(kept);
        }
    } else {
        if (!platform::encodePNG(image, bytes, why)) return false;
        if (from) {
            if (!platform::writePNGLabels(bytes, platform::readPNGLabels(*from), kept, why, &note)) return false;
            bytes = std::move(kept);
        }
    }
    if (!note.empty()) std::fprintf(stderr, "zav-edit: %s: %s\n", path.c_str(), note.c_str());
    return platform::writeFileAtomically(path, bytes, why);
}

// The open view's result as straight-alpha RGBA. Premultiplied pixels keep little of a
// colour under a low alpha and nothing of it under none: the result of a photo that is not
// opaque is drawn twice, from its colours made opaque and from its alpha as grey, and the
// two are put together, so that it keeps the colour under every alpha (as zav-filter does).
// That while the view draws the photo as it was opened: a turn or flip of the rotating
// view draws a picture of its own, whose colours are what it has.
bool drawResult(const Session& s, platform::RGBAImage& out, std::string* why) {
    auto draw = [&s](const platform::PlatformImage& picture) -> std::shared_ptr<const platform::Raster> {
        auto image = s.editor ? s.editor->resultImage(picture) : s.rotateView->finalImage(picture);
        return image ? image->uprightRaster() : nullptr;
    };
    const std::shared_ptr<platform::PlatformImage> shown = s.editor ? s.editor->image : s.rotateView->image();
    bool opaque = true;
    if (shown && shown == s.photo) {
        const std::vector<uint8_t>& pixels = shown->raster()->data();
        for (size_t i = 3; i < pixels.size() && opaque; i += 4) opaque = pixels[i] == 255;
    }
    // The photo's straight colours, decoded again (a picture the view drew has only its premultiplied ones).
    platform::RGBAImage photo;
    if (!opaque && (!platform::decodeImage(s.photoFile.data(), s.photoFile.size(), photo, nullptr) ||
                    photo.width != shown->raster()->width() || photo.height != shown->raster()->height()))
        opaque = true;
    std::shared_ptr<const platform::Raster> colour, alpha;
    if (opaque) {
        colour = shown ? draw(*shown) : nullptr;
    } else {
        std::vector<uint8_t> colours = photo.pixels, alphas(photo.pixels.size());
        for (size_t i = 0; i < colours.size(); i += 4) {
            alphas[i] = alphas[i + 1] = alphas[i + 2] = colours[i + 3];
            colours[i + 3] = alphas[i + 3] = 255;
        }
        auto picture = [&](std::vector<uint8_t> pixels) {
            return platform::PlatformImage::create(platform::Raster::create(photo.width, photo.height, std::move(pixels)),
                                                   shown->scale(), shown->orientation());
        };
        const auto colourPicture = picture(std::move(colours)), alphaPicture = picture(std::move(alphas));
        if (colourPicture && alphaPicture) {
            colour = draw(*colourPicture);
            alpha = draw(*alphaPicture);
        }
        if (!alpha) colour = nullptr;
    }
    if (!colour) {
        if (why) *why = "no result picture";
        return false;
    }
    out.width = colour->width();
    out.height = colour->height();
    out.pixels = colour->unpremultiplied();
    if (alpha)
        for (size_t i = 0; i + 3 < out.pixels.size(); i += 4) out.pixels[i + 3] = alpha->pixels()[i];
    return true;
}

bool number(const json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return std::isfinite(out);
}

// Each action below returns an empty string, or the reason it was refused.

std::string openAction(Session& s, const json& a) {
    const std::string kind = a["open"].is_string() ? a["open"].get<std::string>() : "";
    if (kind != "editor" && kind != "rotate") return "open needs \"editor\" or \"rotate\"";
    if (!a.contains("image") || !a["image"].is_string()) return "open needs an image path";
    const json& f = a.contains("frame") ? a["frame"] : json();
    if (!f.is_array() || f.size() != 4) return "open needs a frame [x, y, w, h]";
    double v[4];
    for (int i = 0; i < 4; ++i)
        if (!number(f[size_t(i)], v[i])) return "the frame needs four numbers";
    std::string error, damage;
    std::vector<uint8_t> file;
    if (!platform::readFile(a["image"].get<std::string>(), file, &error)) return "cannot read the image: " + error;
    auto image = platform::PlatformImage::fromData(file.data(), file.size(), &error, 1.0, &damage);
    if (!image) return "cannot read the image: " + error;
    // What the decoder made up for damaged data is not edited as if it were the photo.
    if (!damage.empty()) return "cannot read the image: the data is damaged (" + damage + ")";
    const std::string notice = platform::decodingNotice(file.data(), file.size());
    if (!notice.empty()) std::fprintf(stderr, "zav-edit: %s: %s\n", a["image"].get<std::string>().c_str(), notice.c_str());
    const Rect frame{v[0], v[1], v[2], v[3]};
    s.editor.reset();
    s.rotateView.reset();
    s.rotateParent.reset();
    s.saved.clear();
    s.photoFile = std::move(file);
    s.photoPath = a["image"].get<std::string>();
    s.photo = image;
    if (kind == "editor") {
        s.editor = ZAV::ImageTweakView::initWithFrame(frame, image);
        if (!s.editor) return "the editor needs a frame over 60 points each way and a picture";
        s.touches = std::make_unique<platform::TouchDispatcher>(s.editor);
        return "";
    }
    if (!(frame.width > 0) || !(frame.height > 0)) return "the frame must not be empty";
    s.rotateParent = std::make_shared<platform::View>();
    s.rotateParent->setFrame(frame);
    s.rotateView = std::make_shared<ZAV::UIRotateImageView>();
    s.rotateParent->addSubview(s.rotateView);
    s.rotateView->setImage(image);
    s.touches.reset();
    return "";
}

std::string advanceAction(Session& s, const json& a) {
    double t = 0;
    if (!number(a["advance"], t) || t < 0) return "advance needs a number of seconds";
    s.clock->advance(t);
    platform::MainLoop::main().runPending();
    return "";
}

std::string printAction(Session& s, const json& a) {
    if (a["print"] != "geometry") return "print knows \"geometry\"";
    std::cout << json{{"geometry", s.geometry()}}.dump() << std::endl;
    return "";
}

// "render" (the view tree) or "result" (the cropped picture) into a PNG or JPEG.
std::string pictureAction(Session& s, const json& a) {
    const bool render = a.contains("render");
    const json& p = render ? a["render"] : a["result"];
    if (!p.is_string()) return "a path is needed";
    platform::RGBAImage out;
    std::string why;
    if (platform::outputPictureType(p.get<std::string>(), &why) == platform::ImageFileType::Unknown) return why;
    if (!platform::outputIsNotAnInput(p.get<std::string>(), {s.photoPath, s.scriptPath}, &why)) return why;
    if (render) {
        if (!platform::renderViewTree(*s.root(), platform::RenderOptions{}, out, &why)) return why;
    } else {
        // The result is as wide as the photo: a narrow crop makes it tall. One past the
        // picture budget is refused before any of it is drawn.
        if (s.editor) {
            const platform::Size size = s.editor->resultPixelSize();
            if (!platform::pictureSizeWithinBudget("the result", size_t(size.width), size_t(size.height), &why))
                return why + " (a result is as wide as the photo, as tall as the crop's shape makes it)";
        }
        if (!drawResult(s, out, &why)) return why;
    }
    if (!writePicture(p.get<std::string>(), out, render ? nullptr : &s.photoFile, &why))
        return "cannot write the picture: " + why;
    return "";
}

std::string touchAction(Session& s, const json& a) {
    static const std::map<std::string, platform::TouchPhase> phases = {
        {"began", platform::TouchPhase::Began}, {"moved", platform::TouchPhase::Moved},
        {"ended", platform::TouchPhase::Ended}, {"cancelled", platform::TouchPhase::Cancelled}};
    const auto it = a["touch"].is_string() ? phases.find(a["touch"].get<std::string>()) : phases.end();
    if (it == phases.end()) return "touch needs began, moved, ended or cancelled";
    std::vector<Point> points;
    if (!a.contains("points") || !a["points"].is_array() || a["points"].empty()) return "touch needs points";
    for (const json& p : a["points"]) {
        double x = 0, y = 0;
        if (!p.is_array() || p.size() != 2 || !number(p[0], x) || !number(p[1], y)) return "a point is [x, y]";
        points.push_back({x, y});
    }
    if (!s.touches->dispatch(it->second, points)) return "the touch reached no view (or did not begin)";
    return "";
}

// The crop and rotate editor's own actions.
std::string editorAction(Session& s, const json& a) {
    if (a.contains("touch")) return touchAction(s, a);
    if (a.contains("rotation")) {
        double r = 0;
        if (!number(a["rotation"], r)) return "rotation needs radians";
        s.editor->setRotation(r);
        return "";
    }
    if (a.contains("ratio")) {
        double ratio = 0;
        if (!number(a["ratio"], ratio) || ratio < 0 || !std::isfinite(float(ratio)))
            return "ratio needs a width / height above 0, or 0 for a free aspect";
        s.editor->setRatio(float(ratio));
        return "";
    }
    if (a.contains("reset")) {
        s.editor->reset();
        return "";
    }
    if (a.contains("save")) {
        if (!a["save"].is_string()) return "save needs a name";
        s.saved.insert_or_assign(a["save"].get<std::string>(), ZAV::ImageTweak::initWith(*s.editor));
        return "";
    }
    if (a.contains("restore")) {
        const auto it = a["restore"].is_string() ? s.saved.find(a["restore"].get<std::string>()) : s.saved.end();
        if (it == s.saved.end()) return "no geometry saved under that name";
        it->second.copyTo(*s.editor);
        return "";
    }
    return "unknown action for the editor";
}

// The rotating image view's own actions.
std::string rotateViewAction(Session& s, const json& a) {
    if (a.contains("rotateBy")) {
        double r = 0;
        if (!number(a["rotateBy"], r)) return "rotateBy needs radians";
        if (!s.rotateView->rotateWithAngle(r * 180.0 / 3.141592653589793))
            return "rotateBy: the angle is too large to preview";
        return "";
    }
    if (a.contains("rotateAt")) {
        double r = 0;
        if (!number(a["rotateAt"], r)) return "rotateAt needs radians";
        s.rotateView->rotateAtPosition(r);
        return "";
    }
    if (a.contains("flip")) {
        if (a["flip"] == "horizontal") s.rotateView->flipHorizontally();
        else if (a["flip"] == "vertical") s.rotateView->flipVertically();
        else return "flip needs horizontal or vertical";
        return "";
    }
    return "unknown action for the rotating view";
}

// Runs one action: the first key it has names it.
std::string run(Session& s, const json& a) {
    if (!a.is_object() || a.empty()) return "an action is a JSON object";
    if (a.contains("open")) return openAction(s, a);
    if (a.contains("advance")) return advanceAction(s, a);
    if (!s.root()) return "nothing is open";
    if (a.contains("print")) return printAction(s, a);
    if (a.contains("render") || a.contains("result")) return pictureAction(s, a);
    return s.editor ? editorAction(s, a) : rotateViewAction(s, a);
}

// The longest line a script may have: an action is a short object (a path, a few numbers).
constexpr size_t kMaxScriptLineBytes = 64 * 1024;

// Reads a script a line at a time. Only a regular file is read (a directory, FIFO or
// device is refused before anything is read), of at most the file cap in all
// (platform::maxReadFileBytes, as for zav-app's script); a line past
// kMaxScriptLineBytes is not taken in.
class ScriptReader {
public:
    enum class Got { Line, End, TooLong, Failed };

    ~ScriptReader() {
        if (m_fd >= 0) ::close(m_fd);
    }

    bool open(const std::string& path, std::string* error) {
        m_path = path;
        if (platform::pathHoldsNul(path, error)) return false;
        // O_NONBLOCK: a FIFO is not waited for (it is refused below).
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd < 0) return failed(std::strerror(errno), error);
        struct stat st;
        if (::fstat(m_fd, &st) != 0) return failed(std::strerror(errno), error);
        if (!S_ISREG(st.st_mode)) return failed("not a regular file", error);
        if (static_cast<unsigned long long>(st.st_size) > platform::maxReadFileBytes()) return tooLarge(error);
        return true;
    }

    // The next line, without its end of line; End after the last one. TooLong leaves
    // the line unread; Failed says why in *error.
    Got next(std::string& line, std::string* error) {
        line.clear();
        for (;;) {
            while (m_start < m_end) {
                const char* begin = m_buffer + m_start;
                const char* newline = static_cast<const char*>(std::memchr(begin, '\n', m_end - m_start));
                const size_t n = newline ? size_t(newline - begin) : m_end - m_start;
                if (line.size() + n > kMaxScriptLineBytes) return Got::TooLong;
                line.append(begin, n);
                m_start += n + (newline ? 1 : 0);
                if (newline) return Got::Line;
            }
            const ssize_t n = ::read(m_fd, m_buffer, sizeof m_buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed(std::strerror(errno), error);
                return Got::Failed;
            }
            if (n == 0) return line.empty() ? Got::End : Got::Line;  // a last line without its end of line
            m_total += size_t(n);
            if (m_total > platform::maxReadFileBytes()) {  // grew while being read
                tooLarge(error);
                return Got::Failed;
            }
            m_start = 0;
            m_end = size_t(n);
        }
    }

private:
    bool failed(const std::string& why, std::string* error) {
        if (error) *error = "cannot read " + m_path + ": " + why;
        return false;
    }
    bool tooLarge(std::string* error) {
        return failed("larger than the " + std::to_string(platform::maxReadFileBytes()) +
                          " bytes a file may have here",
                      error);
    }

    std::string m_path;
    int m_fd = -1;
    char m_buffer[1 << 16];
    size_t m_start = 0, m_end = 0, m_total = 0;
};

// Runs the script's lines in order up to the first refused one, which is reported
// on standard output ({"refused": REASON, "line": N}) and standard error; false then,
// and false when the script could not be read to its end (the reason on standard error).
bool runScript(ScriptReader& in, Session& session) {
    int number = 0;
    std::string line, error;
    for (;;) {
        const ScriptReader::Got got = in.next(line, &error);
        if (got == ScriptReader::Got::End) return true;
        if (got == ScriptReader::Got::Failed) {
            std::fprintf(stderr, "zav-edit: %s\n", error.c_str());
            return false;
        }
        ++number;
        std::string why;
        if (got == ScriptReader::Got::TooLong) {
            why = "the line is longer than " + std::to_string(kMaxScriptLineBytes) + " bytes";
        } else if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        } else {
            try {
                json action;
                if (!platform::parseJsonLimited(line, action, &why))
                    why = why == "malformed JSON" ? "not JSON" : why;
                else
                    why = run(session, action);
            } catch (const std::bad_alloc&) {
                why = "out of memory";
            } catch (const std::exception& e) {
                why = e.what();
            }
        }
        if (!why.empty()) {
            std::cout << json{{"refused", why}, {"line", number}}.dump() << std::endl;
            std::fprintf(stderr, "zav-edit: line %d: %s\n", number, why.c_str());
            return false;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::applyAddressSpaceSettings();
    bool verbose = false;
    std::vector<std::string> scripts;
    bool onlyPositional = false;  // after "--"
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (onlyPositional) {
            scripts.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyPositional = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("zav-edit %s\n", ZAV_VERSION);
            return 0;
        }
        if (arg == "-v") {
            verbose = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "zav-edit: unknown option %s (see zav-edit --help)\n", arg.c_str());
            return 1;
        } else {
            scripts.push_back(arg);
        }
    }
    if (scripts.size() != 1) {
        std::fprintf(stderr, "zav-edit: %s (see zav-edit --help)\n",
                     scripts.empty() ? "a script is required" : "one script only");
        return 1;
    }
    // A refusal is told in its one line: what the views log on the way is for -v.
    if (!verbose) ZAV::zavSetLogSink([](const std::string&) {});
    ScriptReader in;
    std::string error;
    if (!in.open(scripts.front(), &error)) {
        std::fprintf(stderr, "zav-edit: %s\n", error.c_str());
        return 1;
    }
    Session session;
    session.scriptPath = scripts.front();
    platform::MainLoop::main().setClock(session.clock);
    bool done = false;
    try {
        done = runScript(in, session);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "zav-edit: out of memory\n");
    } catch (const std::exception& e) {
        // A thread that could not be started (an address-space limit reached), say.
        std::fprintf(stderr, "zav-edit: %s\n", e.what());
    }
    platform::MainLoop::main().setClock(nullptr);
    return done ? 0 : 1;
}
