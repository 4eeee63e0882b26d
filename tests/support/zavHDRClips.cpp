// HDR test support: HLG and PQ clips made by ffmpeg from known SDR colours, ffmpeg's road back, and the
// measures of the HDR tests.

#include "tests/support/zavHDRClips.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "tests/support/zavTestProcess.h"

namespace zavtest {

// 160/4 gives four bars of 40 pixels.
const Bars kHDRBarColours = {RGB{204, 63, 34}, RGB{34, 170, 68}, RGB{48, 80, 208}, RGB{224, 208, 160}};
// 160/8 gives eight patches of 20 pixels.
const std::array<RGB, 8> kPQPatchColours = {RGB{60, 60, 60},   RGB{128, 128, 128}, RGB{190, 190, 190},
                                            RGB{255, 255, 255}, RGB{200, 60, 40},   RGB{60, 170, 80},
                                            RGB{60, 80, 200},   RGB{230, 190, 60}};
const char* const kFFmpegSDRRoad = "zscale=t=bt709:p=bt709:m=bt709:r=tv,format=yuv420p";

namespace {

// Made clips by name. A failed build is stored as "", so it is not retried; the directory lives as
// long as the static store does.
struct HDRClipStore {
    TempDir dir{"zav-hdr"};
    std::mutex mutex;
    std::map<std::string, std::string> made;
};

HDRClipStore& hdrClipStore() {
    static HDRClipStore s;
    return s;
}

// Formats the colour as "0x" and six upper-case hex digits, a form lavfi's color source accepts;
// 16 bytes holds those 8 characters and the terminator.
std::string hex(const RGB& c) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X%02X%02X", c[0], c[1], c[2]);
    return text;
}

// Solid columns of the colours side by side, as planar RGB, made by lavfi (a second of them).
template <size_t N>
std::string columns(const std::array<RGB, N>& colours) {
    // Integer division, so N must divide kHDRClipWidth for the stack to fill it: 4 gives 40 and 8
    // gives 20, while 3 would stack to only 159.
    const int w = kHDRClipWidth / int(N);
    std::string graph, inputs;
    for (size_t i = 0; i < N; ++i) {
        // Each column is a 1 s, 30 fps solid source in planar RGB, labelled [c0], [c1] and so on;
        // hstack then joins the labels left to right.
        graph += "color=c=" + hex(colours[i]) + ":s=" + std::to_string(w) + "x" + std::to_string(kHDRClipHeight) +
                 ":r=30:d=1,format=gbrp[c" + std::to_string(i) + "];";
        inputs += "[c" + std::to_string(i) + "]";
    }
    return graph + inputs + "hstack=" + std::to_string(N);
}

const std::vector<std::string> kHEVC10BitLossless = {"-c:v", "libx265", "-x265-params", "lossless=1:log-level=error",
                                                    "-pix_fmt", "yuv420p10le"};

// The clip of that name, made when first asked for; the store's lock is held.
std::string madeLocked(HDRClipStore& s, const std::string& name) {
    // The cached result is returned as is, including "" from an earlier failure.
    auto it = s.made.find(name);
    if (it != s.made.end()) return it->second;
    const std::string path = s.dir / (name + ".mp4");
    std::vector<std::string> args;
    if (name == "sdr-bars") {
        args = {"-f", "lavfi", "-i", columns(kHDRBarColours), "-frames:v", "6",
                "-vf", "scale=out_color_matrix=bt709:out_range=tv:flags=accurate_rnd+full_chroma_int,format=yuv420p",
                "-c:v", "libx264", "-qp", "0", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
                "bt709", "-color_range", "tv"};
    } else if (name == "hlg-bars") {
        // This calls madeLocked directly because the lock is already held; calling make here would
        // lock the same std::mutex twice.
        const std::string sdr = madeLocked(s, "sdr-bars");
        // On failure the HLG name is not stored, but every later call finds the cached failed SDR
        // clip and returns "" again.
        if (sdr.empty()) return "";
        args = {"-i", sdr, "-vf",
                "zscale=tin=bt709:pin=bt709:min=bt709:rin=tv:t=arib-std-b67:p=bt2020:m=bt2020nc:r=tv,"
                "format=yuv420p10le"};
        args.insert(args.end(), kHEVC10BitLossless.begin(), kHEVC10BitLossless.end());
        args.insert(args.end(), {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                                 "bt2020nc", "-color_range", "tv"});
    } else {
        // Every name other than the two above builds the PQ patches.
        args = {"-f", "lavfi", "-i", columns(kPQPatchColours), "-frames:v", "6", "-vf",
                "zscale=tin=bt709:pin=bt709:rin=full:t=smpte2084:p=bt2020:m=bt2020nc:r=tv:npl=1000,"
                "format=yuv420p10le"};
        args.insert(args.end(), kHEVC10BitLossless.begin(), kHEVC10BitLossless.end());
        args.insert(args.end(), {"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc",
                                 "-color_range", "tv"});
    }
    args.push_back(path);
    // The path is recorded only when runFFmpeg reports success.
    const std::string made = runFFmpeg(args) ? path : std::string();
    s.made[name] = made;
    return made;
}

std::string make(const std::string& name) {
    HDRClipStore& s = hdrClipStore();
    // Holding the lock for the whole build means concurrent callers make each clip only once.
    std::lock_guard<std::mutex> lock(s.mutex);
    return madeLocked(s, name);
}

}  // namespace

std::string sdrBarsClipPath() { return make("sdr-bars"); }
std::string hlgBarsClipPath() { return make("hlg-bars"); }
std::string pqPatchClipPath() { return make("pq-patches"); }

bool decodeYUV420(const std::string& path, std::string& raw, std::string* error, const std::string& filter) {
    std::vector<std::string> args{"-i", path};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "pipe:1"});
    return runFFmpeg(args, &raw, error);
}

double rawPSNR(const std::string& a, const std::string& b) {
    // Streams of different length, or empty ones, cannot be compared and score 0.
    if (a.empty() || a.size() != b.size()) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    // Identical streams give 99 dB, avoiding a division by zero.
    if (sum == 0.0) return 99.0;
    // PSNR is 10*log10(255^2/MSE); for example an MSE of 1 gives about 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

std::vector<RGB> columnsOfPicture(const uint8_t* pixels, int width, int height, int bytesPerPixel, size_t rowBytes,
                                  int n) {
    std::vector<RGB> out;
    const int y = height / 2;
    for (int i = 0; i < n; ++i) {
        // The centre x of column i: with width 160 and n = 4 this gives 20, 60, 100 and 140, all
        // taken on the middle row.
        const int x = width * (2 * i + 1) / (2 * n);
        const uint8_t* p = pixels + size_t(y) * rowBytes + size_t(x) * size_t(bytesPerPixel);
        out.push_back(RGB{p[0], p[1], p[2]});
    }
    return out;
}

bool ffmpegColumns(const std::string& path, int n, std::vector<RGB>& columns, std::string* error) {
    std::string rgb, failure;
    // One rgb24 frame of the clips' size, 160*120*3 = 57600 bytes; any other length counts as
    // failure.
    const size_t size = size_t(kHDRClipWidth) * kHDRClipHeight * 3;
    if (!runFFmpeg({"-i", path, "-frames:v", "1", "-sws_flags", "bicubic+accurate_rnd+full_chroma_int", "-f",
                    "rawvideo", "-pix_fmt", "rgb24", "-"},
                   &rgb, &failure) ||
        rgb.size() != size) {
        if (error) *error = "ffmpeg cannot decode " + path + " at the clips' size: " + failure;
        return false;
    }
    columns = columnsOfPicture(reinterpret_cast<const uint8_t*>(rgb.data()), kHDRClipWidth, kHDRClipHeight, 3,
                               size_t(kHDRClipWidth) * 3, n);
    return true;
}

HSV hsvOf(const RGB& c) {
    const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
    const double max = std::max({r, g, b}), min = std::min({r, g, b}), range = max - min;
    double hue = 0.0;
    if (range > 0.0) {
        // Red is tested first, so ties for the maximum use the earlier channel's formula. Adding 6
        // before fmod keeps the hue non-negative when g < b.
        if (max == r)
            hue = 60.0 * std::fmod((g - b) / range + 6.0, 6.0);
        else if (max == g)
            hue = 60.0 * ((b - r) / range + 2.0);
        else
            hue = 60.0 * ((r - g) / range + 4.0);
    }
    // Black has no range to divide by, so its saturation is 0.
    return HSV{hue, max > 0.0 ? range / max : 0.0, max};
}

double hueDistance(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), 360.0);
    // The difference is folded into 0-180: 350 and 10 give 340, which becomes 20.
    return d > 180.0 ? 360.0 - d : d;
}

// The BT.709 weights are applied to code values directly, without linearising, so white
// (255,255,255) gives 255.
double lumaOf(const RGB& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; }

}  // namespace zavtest
