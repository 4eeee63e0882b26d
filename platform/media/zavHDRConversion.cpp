// HDR video to SDR BT.709 through libavfilter (zimg's zscale and FFmpeg's tone mapper).

#include "platform/media/zavHDRConversion.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace platform {

namespace {

// libavfilter is loaded on the first HDR frame, not linked: with the thirty-odd
// libraries it brings (Vulkan, libplacebo, speech synthesis...) every program of
// the project started about a tenth of a second later and 12 MB larger, for what
// only HDR video needs.
struct FilterLibrary {
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_graph_set_auto_convert) setAutoConvert = nullptr;
    decltype(&avfilter_get_by_name) filterByName = nullptr;
    decltype(&avfilter_graph_create_filter) createFilter = nullptr;
    decltype(&avfilter_inout_alloc) inOutAlloc = nullptr;
    decltype(&avfilter_inout_free) inOutFree = nullptr;
    decltype(&avfilter_graph_parse_ptr) parse = nullptr;
    decltype(&avfilter_graph_config) config = nullptr;
    decltype(&av_buffersrc_add_frame_flags) addFrame = nullptr;
    decltype(&av_buffersink_get_frame) getFrame = nullptr;
    std::string error;  // why it is not there
};

const FilterLibrary& filterLibrary() {
    static const FilterLibrary library = [] {
        FilterLibrary l;
        const std::string name = "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR);
        // Kept for the process's life: its functions may be in use on any reader's thread.
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            l.error = "cannot load " + name + (why ? std::string(": ") + why : std::string());
            return l;
        }
        bool found = true;
        auto bind = [&](auto& function, const char* symbol) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, symbol));
            if (!function && found) {
                found = false;
                l.error = name + " has no " + symbol;
            }
        };
        bind(l.graphAlloc, "avfilter_graph_alloc");
        bind(l.graphFree, "avfilter_graph_free");
        bind(l.setAutoConvert, "avfilter_graph_set_auto_convert");
        bind(l.filterByName, "avfilter_get_by_name");
        bind(l.createFilter, "avfilter_graph_create_filter");
        bind(l.inOutAlloc, "avfilter_inout_alloc");
        bind(l.inOutFree, "avfilter_inout_free");
        bind(l.parse, "avfilter_graph_parse_ptr");
        bind(l.config, "avfilter_graph_config");
        bind(l.addFrame, "av_buffersrc_add_frame_flags");
        bind(l.getFrame, "av_buffersink_get_frame");
        return l;
    }();
    return library;
}

// Rows of context kept above and below a band: zscale's bilinear chroma filters on
// the way in (4:2:0 to 4:4:4) and out reach four or five rows between them; even,
// so that a band starts on a chroma row.
constexpr int kBandContext = 8;
#if defined(__SANITIZE_THREAD__)
// libavfilter's slice threads meet in the (uninstrumented) library: ThreadSanitizer
// builds filter on the calling thread, as they decode on it.
constexpr int kDefaultThreads = 1;
#else
constexpr int kDefaultThreads = 2;
#endif
// The smallest band worth a pass through the filters.
constexpr int kMinBandRows = 32;
// The PQ road's float RGB pictures: zscale's output and the tone mapper's.
constexpr size_t kFloatPictureBytesPerPixel = 2 * 3 * sizeof(float);

bool isPQ(const AVFrame* frame) { return frame->color_trc == AVCOL_TRC_SMPTE2084; }

// The H.273 codes of the frame's coding (zimg uses the same numbers), with what an
// HDR stream is taken to be when a tag is missing: BT.2020 primaries and matrix,
// limited range.
int primariesOf(const AVFrame* f) {
    return f->color_primaries == AVCOL_PRI_UNSPECIFIED || f->color_primaries == AVCOL_PRI_RESERVED ||
                   f->color_primaries == AVCOL_PRI_RESERVED0
               ? int(AVCOL_PRI_BT2020)
               : int(f->color_primaries);
}
int matrixOf(const AVFrame* f) {
    return f->colorspace == AVCOL_SPC_UNSPECIFIED || f->colorspace == AVCOL_SPC_RESERVED ? int(AVCOL_SPC_BT2020_NCL)
                                                                                          : int(f->colorspace);
}
const char* rangeOf(const AVFrame* f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool jpeg = d && std::string(d->name).rfind("yuvj", 0) == 0;
    return f->color_range == AVCOL_RANGE_JPEG || jpeg ? "full" : "limited";
}

// The filter chain from the frame's coding to BT.709 in the coding. zscale runs on
// one thread: its slices (in this FFmpeg) are filtered apart, the chroma rows at
// their edges without their neighbours; the tone mapper, pixel by pixel, takes the
// graph's threads.
std::string filterChain(const AVFrame* f, SDRCoding coding) {
    const std::string in = "threads=1:pin=" + std::to_string(primariesOf(f)) + ":min=" + std::to_string(matrixOf(f)) +
                           ":rin=" + rangeOf(f);
    const std::string out =
        std::string("p=bt709:t=bt709:m=bt709:r=") + (coding == SDRCoding::VideoRange ? "limited" : "full");
    if (!isPQ(f)) return "zscale=" + in + ":tin=arib-std-b67:npl=100:" + out;
    return "zscale=" + in + ":tin=smpte2084:npl=100:p=bt709:t=linear,format=gbrpf32le," +
           "tonemap=tonemap=mobius:desat=0," + "zscale=threads=1:pin=bt709:tin=linear:npl=100:" + out;
}

AVPixelFormat outputFormat(SDRCoding coding) {
    return coding == SDRCoding::RGB ? AV_PIX_FMT_GBRP : AV_PIX_FMT_YUV420P;
}

void copyTiming(AVFrame* to, const AVFrame* from) {
    to->pts = from->pts;
    to->pkt_dts = from->pkt_dts;
    to->best_effort_timestamp = from->best_effort_timestamp;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    to->duration = from->duration;
#else
    to->pkt_duration = from->pkt_duration;
#endif
    to->sample_aspect_ratio = from->sample_aspect_ratio;
    to->key_frame = from->key_frame;
    to->pict_type = from->pict_type;
}

// The stream's light levels, which the tone mapper takes its peak from.
bool copyLightLevels(AVFrame* to, const AVFrame* from) {
    for (AVFrameSideDataType type : {AV_FRAME_DATA_MASTERING_DISPLAY_METADATA, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL}) {
        av_frame_remove_side_data(to, type);
        const AVFrameSideData* data = av_frame_get_side_data(from, type);
        if (!data) continue;
        AVFrameSideData* copy = av_frame_new_side_data(to, type, data->size);
        if (!copy) return false;
        std::memcpy(copy->data, data->data, data->size);
    }
    return true;
}

}  // namespace

bool isHDRFrame(const AVFrame* frame) {
    return frame && (frame->color_trc == AVCOL_TRC_SMPTE2084 || frame->color_trc == AVCOL_TRC_ARIB_STD_B67);
}

void HDRToSDRConverter::GraphDeleter::operator()(AVFilterGraph* graph) const { filterLibrary().graphFree(&graph); }

HDRToSDRConverter::HDRToSDRConverter(size_t bandBudget, int threads)
    : m_budget(bandBudget),
      m_threads(threads > 0 ? threads : kDefaultThreads),
      m_window(av_frame_alloc()),
      m_band(av_frame_alloc()),
      m_padded(av_frame_alloc()),
      m_result(av_frame_alloc()) {}

HDRToSDRConverter::~HDRToSDRConverter() = default;

bool HDRToSDRConverter::configure(const AVFrame* f, SDRCoding coding, int windowRows, std::string& reason) {
    const std::string chain = filterChain(f, coding);
    const std::string key = chain + "|" + std::to_string(f->format) + "|" + std::to_string(f->width) + "x" +
                            std::to_string(windowRows) + "|" + std::to_string(int(coding));
    if (m_graph && key == m_key) return true;
    m_graph.reset();
    m_key.clear();
    m_source = m_sink = nullptr;
    auto failed = [&](const std::string& what, int err) {
        reason = "cannot convert the HDR frames: " + what + (err < 0 ? " (" + avErrorText(err) + ")" : "");
        m_graph.reset();
        return false;
    };
    const FilterLibrary& av = filterLibrary();
    if (!av.error.empty()) return failed(av.error, 0);
    m_graph.reset(av.graphAlloc());
    if (!m_graph) return failed("out of memory", 0);
    m_graph->nb_threads = m_threads;
    // Exactly the chain above: no conversion that libavfilter would add by itself.
    av.setAutoConvert(m_graph.get(), AVFILTER_AUTO_CONVERT_NONE);
    const std::string sourceArgs = "video_size=" + std::to_string(f->width) + "x" + std::to_string(windowRows) +
                                   ":pix_fmt=" + std::to_string(f->format) + ":time_base=1/1:pixel_aspect=1/1";
    int err = av.createFilter(&m_source, av.filterByName("buffer"), "in", sourceArgs.c_str(),
                                           nullptr, m_graph.get());
    if (err < 0) return failed("the frames' format", err);
    err = av.createFilter(&m_sink, av.filterByName("buffersink"), "out", nullptr, nullptr,
                                       m_graph.get());
    if (err < 0) return failed("no buffer sink", err);
    const AVPixelFormat formats[] = {outputFormat(coding), AV_PIX_FMT_NONE};
    err = av_opt_set_int_list(m_sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (err < 0) return failed("the output format", err);
    AVFilterInOut* outputs = av.inOutAlloc();
    AVFilterInOut* inputs = av.inOutAlloc();
    if (!outputs || !inputs) {
        av.inOutFree(&outputs);
        av.inOutFree(&inputs);
        return failed("out of memory", 0);
    }
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_sink;
    err = av.parse(m_graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
    av.inOutFree(&outputs);
    av.inOutFree(&inputs);
    if (err < 0) return failed("the filters (" + chain + ")", err);
    err = av.config(m_graph.get(), nullptr);
    if (err < 0) return failed("the filters (" + chain + ")", err);
    m_key = key;
    return true;
}

const AVFrame* HDRToSDRConverter::evenSized(const AVFrame* frame, std::string& reason) {
    const AVPixelFormat format = AVPixelFormat(frame->format);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const int w = frame->width + (d->log2_chroma_w ? frame->width & 1 : 0);
    const int h = frame->height + (d->log2_chroma_h ? frame->height & 1 : 0);
    if (w == frame->width && h == frame->height) return frame;
    if (!m_padded->buf[0] || m_padded->width != w || m_padded->height != h || m_padded->format != format) {
        av_frame_unref(m_padded.get());
        m_padded->format = format;
        m_padded->width = w;
        m_padded->height = h;
        if (av_frame_get_buffer(m_padded.get(), 0) < 0) {
            reason = "out of memory";
            return nullptr;
        }
    }
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
        const bool chroma = p == 1 || p == 2;
        const int shift = chroma ? d->log2_chroma_h : 0;
        const int rows = (frame->height + (1 << shift) - 1) >> shift;
        const int paddedRows = (h + (1 << shift) - 1) >> shift;
        const int bytes = av_image_get_linesize(format, frame->width, p);
        const int extra = av_image_get_linesize(format, w, p) - bytes;  // one sample, or none
        if (bytes <= 0 || extra < 0) {
            reason = "cannot convert the HDR frames: an unknown picture layout";
            return nullptr;
        }
        uint8_t* to = m_padded->data[p];
        const int stride = m_padded->linesize[p];
        av_image_copy_plane(to, stride, frame->data[p], frame->linesize[p], bytes, rows);
        for (int y = 0; y < rows && extra > 0; ++y)
            std::memcpy(to + ptrdiff_t(y) * stride + bytes, to + ptrdiff_t(y) * stride + bytes - extra, size_t(extra));
        if (paddedRows > rows)
            std::memcpy(to + ptrdiff_t(rows) * stride, to + ptrdiff_t(rows - 1) * stride, size_t(bytes + extra));
    }
    copyTiming(m_padded.get(), frame);
    if (!copyLightLevels(m_padded.get(), frame)) {
        reason = "out of memory";
        return nullptr;
    }
    m_padded->color_trc = frame->color_trc;
    m_padded->color_primaries = frame->color_primaries;
    m_padded->colorspace = frame->colorspace;
    m_padded->color_range = frame->color_range;
    m_padded->chroma_location = frame->chroma_location;
    return m_padded.get();
}

namespace {

// The rows of a band and of the window it is filtered in (the band with its context
// above and below): the whole frame, or bands whose float pictures keep to the budget.
struct BandPlan {
    int bandRows;
    int windowRows;
};

BandPlan planBands(const AVFrame* frame, size_t budget) {
    const int w = frame->width, h = frame->height;
    BandPlan plan{h, h};
    if (!isPQ(frame)) return plan;
    const size_t rowBytes = size_t(w) * kFloatPictureBytesPerPixel;
    const size_t fitting = budget / rowBytes;
    if (size_t(h) <= fitting) return plan;
    plan.bandRows = std::max(kMinBandRows, int(std::min<size_t>(fitting, size_t(h))) - 2 * kBandContext) & ~1;
    plan.windowRows = plan.bandRows + 2 * kBandContext + (h & 1);
    if (plan.windowRows >= h) plan.bandRows = plan.windowRows = h;
    return plan;
}

}  // namespace

bool HDRToSDRConverter::prepareResult(int w, int h, AVPixelFormat format, std::string& reason) {
    if (m_result->buf[0] && m_resultWidth == w && m_resultHeight == h && m_result->format == format &&
        av_frame_is_writable(m_result.get()))
        return true;
    av_frame_unref(m_result.get());
    m_result->format = format;
    m_result->width = m_resultWidth = w;
    m_result->height = m_resultHeight = h;
    if (av_frame_get_buffer(m_result.get(), 0) < 0) {
        reason = "out of memory";
        return false;
    }
    return true;
}

bool HDRToSDRConverter::filterWindow(const AVFrame* frame, int top, int windowRows, std::string& reason) {
    av_frame_unref(m_window.get());
    if (av_frame_ref(m_window.get(), frame) < 0) {
        reason = "out of memory";
        return false;
    }
    const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    const int inPlanes = av_pix_fmt_count_planes(AVPixelFormat(frame->format));
    for (int p = 0; p < inPlanes; ++p) {
        const int shift = (p == 1 || p == 2) ? in->log2_chroma_h : 0;
        m_window->data[p] += ptrdiff_t(top >> shift) * m_window->linesize[p];
    }
    m_window->height = windowRows;
    const FilterLibrary& av = filterLibrary();
    int err = av.addFrame(m_source, m_window.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_unref(m_band.get());
    if (err >= 0) err = av.getFrame(m_sink, m_band.get());
    av_frame_unref(m_window.get());
    if (err < 0) {
        reason = "cannot convert the HDR frames: " + avErrorText(err);
        m_graph.reset();  // made again for the next frame
        m_key.clear();
        return false;
    }
    return true;
}

void HDRToSDRConverter::copyBand(int y0, int rows, int top, int w, AVPixelFormat format) {
    const AVPixFmtDescriptor* out = av_pix_fmt_desc_get(format);
    const int outPlanes = av_pix_fmt_count_planes(format);
    for (int p = 0; p < outPlanes; ++p) {
        const int shift = (p == 1 || p == 2) ? out->log2_chroma_h : 0;
        const int first = y0 >> shift, end = (y0 + rows + (1 << shift) - 1) >> shift;
        const int bytes = av_image_get_linesize(format, w, p);
        av_image_copy_plane(m_result->data[p] + ptrdiff_t(first) * m_result->linesize[p], m_result->linesize[p],
                            m_band->data[p] + ptrdiff_t(first - (top >> shift)) * m_band->linesize[p],
                            m_band->linesize[p], bytes, end - first);
    }
}

void HDRToSDRConverter::finishResult(const AVFrame* original, SDRCoding coding) {
    m_result->width = original->width;
    m_result->height = original->height;
    copyTiming(m_result.get(), original);
    if (coding == SDRCoding::RGB) {
        m_result->color_range = AVCOL_RANGE_JPEG;
        m_result->colorspace = AVCOL_SPC_RGB;
        m_result->color_primaries = AVCOL_PRI_BT709;
        m_result->color_trc = AVCOL_TRC_BT709;
    } else {
        setVideoColourTags(m_result.get(), VideoColour{YCbCrMatrix::BT709, coding == SDRCoding::FullRange});
    }
}

AVFrame* HDRToSDRConverter::convert(const AVFrame* original, SDRCoding coding, std::string& reason) {
    if (!m_window || !m_band || !m_result || !m_padded) {
        reason = "out of memory";
        return nullptr;
    }
    const AVPixFmtDescriptor* in = av_pix_fmt_desc_get(AVPixelFormat(original->format));
    if (original->width <= 0 || original->height <= 0 || !in ||
        (in->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))) {
        reason = "cannot convert the HDR frames: not a picture in memory";
        return nullptr;
    }
    // zimg takes subsampled pictures of even sizes only: an odd one goes through a
    // copy with its last column and row repeated, and comes out cut to its size.
    const AVFrame* frame = evenSized(original, reason);
    if (!frame) return nullptr;
    const int w = frame->width, h = frame->height;
    const BandPlan plan = planBands(frame, m_budget);
    if (!configure(frame, coding, plan.windowRows, reason)) return nullptr;
    const AVPixelFormat format = outputFormat(coding);
    if (plan.windowRows < h && !prepareResult(w, h, format, reason)) return nullptr;
    for (int y0 = 0; y0 < h; y0 += plan.bandRows) {
        const int rows = std::min(plan.bandRows, h - y0);
        // The band with its context, inside the frame; both ends even.
        const int top = std::clamp(y0 - kBandContext, 0, h - plan.windowRows);
        if (!filterWindow(frame, top, plan.windowRows, reason)) return nullptr;
        if (plan.windowRows == h) {
            av_frame_unref(m_result.get());
            av_frame_move_ref(m_result.get(), m_band.get());
            m_resultWidth = m_resultHeight = 0;  // the graph's, not one of ours to fill
            break;
        }
        copyBand(y0, rows, top, w, format);
        av_frame_unref(m_band.get());
    }
    m_bandRows = std::min(plan.bandRows, original->height);
    finishResult(original, coding);
    return m_result.get();
}

}  // namespace platform
