#pragma once
// HDR video to SDR: decoded frames with an HLG or PQ transfer (as phones record,
// in BT.2020) are mapped to 8-bit BT.709 before the media layer codes them as its
// own frames. The work is libavfilter's, zimg's colour conversion (zscale) and
// FFmpeg's tone mapper:
//   HLG  zscale straight to BT.709: the HLG EOTF of the 1000-nit reference display
//        (inverse OETF, then the system gamma on luminance), BT.2020 to BT.709
//        primaries, the inverse of BT.1886's EOTF, with SDR white at 100 nits:
//        the inverse of zscale's own road from SDR to HLG; no tone map, HLG's range
//        above SDR white is clipped;
//   PQ   zscale to linear light in BT.709 primaries (1.0 = 100 nits), the mobius
//        tone map on the brightest channel of each pixel (hue and saturation kept,
//        and the order of lightness of one hue; what lies below 30 nits is kept as
//        it is; the peak from the stream's light-level or mastering metadata, 1000
//        nits without), then zscale to BT.1886's coding.
// The PQ road holds two 32-bit float RGB pictures; a large frame goes through it
// in bands of rows under a memory budget, each band with enough rows around it
// that the chroma filters see what they would see in the whole frame. SDR frames
// (any other transfer, 10-bit ones included) are not touched here. libavfilter is
// loaded with the first converter's first frame; where it cannot be, each frame
// fails with the reason.

#include <cstddef>
#include <memory>
#include <string>

#include "platform/media/zavFFmpegSupport.h"

struct AVFilterGraph;
struct AVFilterContext;

namespace platform {

// True for a frame with an HLG or PQ transfer.
bool isHDRFrame(const AVFrame* frame);

// What an HDR frame is converted to: 8-bit 4:2:0 Y'CbCr in BT.709 at limited or
// full range, or 8-bit planar RGB (full range).
enum class SDRCoding { VideoRange, FullRange, RGB };

class HDRToSDRConverter {
public:
    // About the float pictures of the PQ road: 16 MB (a 3840x2160 frame in 13 bands).
    static constexpr size_t kDefaultBandBudget = size_t(16) << 20;
    // The filters' own threads, joined when the converter goes (0: two, or one in
    // ThreadSanitizer builds, as the decoder's).
    explicit HDRToSDRConverter(size_t bandBudget = kDefaultBandBudget, int threads = 0);
    ~HDRToSDRConverter();
    HDRToSDRConverter(const HDRToSDRConverter&) = delete;
    HDRToSDRConverter& operator=(const HDRToSDRConverter&) = delete;

    // The frame as SDR in the coding, with its timing and BT.709 tags; it is the
    // converter's and stays valid until the next call. Null, with the reason, when
    // the frame cannot be converted.
    AVFrame* convert(const AVFrame* original, SDRCoding coding, std::string& reason);

    // The rows of each band of the last frame (its height when it went whole).
    int lastBandRows() const { return m_bandRows; }

private:
    struct GraphDeleter {
        void operator()(AVFilterGraph* graph) const;
    };
    bool configure(const AVFrame* frame, SDRCoding coding, int windowRows, std::string& reason);
    const AVFrame* evenSized(const AVFrame* frame, std::string& reason);
    // The steps of convert: a result picture of the size to fill band by band; one
    // window of the frame (rows top to top + windowRows) through the filters into
    // m_band; the band's rows from y0 (w pixels wide) copied into the result; the result cut to the
    // original's size, with its timing and tags.
    bool prepareResult(int w, int h, AVPixelFormat format, std::string& reason);
    bool filterWindow(const AVFrame* frame, int top, int windowRows, std::string& reason);
    void copyBand(int y0, int rows, int top, int w, AVPixelFormat format);
    void finishResult(const AVFrame* original, SDRCoding coding);

    size_t m_budget;
    int m_threads;
    std::unique_ptr<AVFilterGraph, GraphDeleter> m_graph;
    AVFilterContext* m_source = nullptr;  // owned by the graph
    AVFilterContext* m_sink = nullptr;
    std::string m_key;  // what the graph was made for
    Frame m_window;     // a band of the decoded frame (its buffers referenced)
    Frame m_band;       // the graph's output for a band
    Frame m_padded;     // an odd-sized frame one column or row larger
    Frame m_result;
    int m_resultWidth = 0, m_resultHeight = 0;  // the picture m_result holds when it is ours
    int m_bandRows = 0;
};

}  // namespace platform
