// The asset writer: encodes samples into an MPEG-4 (or QuickTime) file. This file
// holds AssetWriter itself (setting up the file and its inputs, starting, finishing
// and cancelling); its inputs, worker, encoders, PCM and pass-through paths have
// files of their own (zavAssetWriter*.cpp, sharing zavAssetWriterState.h).

#include "platform/media/zavAssetWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "platform/media/zavAssetWriterState.h"
#include "platform/media/zavFFmpegSupport.h"
#include "platform/files/zavFileOps.h"
#include "source/common/zavLog.h"
#include "platform/files/zavOutputFiles.h"
#include "platform/dispatch/zavWorkerPool.h"

namespace platform {

using writer_detail::LiveAppends;
using writer_detail::liveAppends;
using writer_detail::openEncoder;
using writer_detail::tryWriteHeader;
using writer_detail::workerLoop;

const char* const kFileTypeMPEG4 = "mp4";
const char* const kFileTypeQuickTimeMovie = "mov";
const char* const kVideoCodecH264 = "avc1";
const char* const kVideoProfileLevelH264BaselineAutoLevel = "H264_Baseline_AutoLevel";
const char* const kVideoProfileLevelH264MainAutoLevel = "H264_Main_AutoLevel";
const char* const kVideoProfileLevelH264HighAutoLevel = "H264_High_AutoLevel";

namespace {

// A handler that has no worker to run on runs on the process's worker pool.
void callOnWorkerPool(std::function<void()> handler) {
    if (handler) WorkerPool::shared().run(std::move(handler));
}

}  // namespace

std::shared_ptr<AssetWriter> AssetWriter::create(const std::string& path, const std::string& fileType,
                                                 ErrorPtr* error) {
    auto refuse = [&](MediaErrorCode code, const std::string& message) -> std::shared_ptr<AssetWriter> {
        if (error) *error = makeMediaError(code, message);
        return nullptr;
    };
    if (fileType != kFileTypeMPEG4 && fileType != kFileTypeQuickTimeMovie)
        return refuse(kMediaErrorInvalidArgument, "unknown file type \"" + fileType + "\"");
    if (path.empty()) return refuse(kMediaErrorInvalidArgument, "no output path");
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return refuse(kMediaErrorFileNotFound, "no directory " + dir);
    // A regular file at the path (or the one a link names) is replaced when the file is complete;
    // anything else there is refused.
    std::string target, why;
    if (!resolveOutputTarget(path, target, &why)) return refuse(kMediaErrorInvalidArgument, why);
    std::shared_ptr<AssetWriter> w(new AssetWriter());
    w->m_path = path;
    w->m_fileType = fileType;
    w->m_state = std::make_shared<AssetWriterState>();
    return w;
}

AssetWriter::~AssetWriter() {
    bool cancel = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        cancel = m_state->status.load() == AssetWriterStatus::Writing && !m_state->finishRequested;
    }
    if (cancel) cancelWriting();
}

bool AssetWriter::canAddInput(const std::shared_ptr<AssetWriterInput>& input) const {
    if (!input || m_state->status.load() != AssetWriterStatus::Unknown) return false;
    if (!input->m_writer.expired()) return false;
    return std::find(m_inputs.begin(), m_inputs.end(), input) == m_inputs.end();
}

void AssetWriter::addInput(std::shared_ptr<AssetWriterInput> input) {
    if (!canAddInput(input)) {
        ZAV_LOG_INFO("AssetWriter: an input was refused");
        return;
    }
    input->m_writer = m_state;
    m_inputs.push_back(std::move(input));
}

bool AssetWriter::startWriting() {
    AssetWriterState& w = *m_state;
    if (w.status.load() != AssetWriterStatus::Unknown) return false;
    quietFFmpegLogs();
    auto failStart = [&](MediaErrorCode code, const std::string& message) {
        w.fail(code, message);
        w.closeOutput();
        if (w.output) w.output->discard();
        return false;
    };
    // Writing starts now; failures below end it.
    w.status.store(AssetWriterStatus::Writing);
    if (m_inputs.empty()) return failStart(kMediaErrorInvalidState, "no inputs");
    w.path = m_path;
    w.fileType = m_fileType;
    w.faststart = m_faststart;
    w.fragmentInterval = m_fragmentInterval;
    w.metadata = m_metadata;
    w.chapters = m_chapters;
    int index = 0;
    for (auto& input : m_inputs) {
        auto& s = input->m_state;
        s->type = input->mediaType();
        s->video = input->videoSettings();
        s->audio = input->audioSettings();
        s->passthrough = input->isPassthrough();
        s->realTime = input->expectsMediaDataInRealTime();
        s->transform = input->transform();
        s->timecode = input->m_timecode;
        s->timecodeRate = input->m_timecodeRate;
        s->labels = input->labels();
        s->description = input->sourceFormatHint();
        if (s->description && !s->description->codecParameters()) s->description.reset();
        s->index = index++;
        std::string reason;
        if (!s->passthrough && !openEncoder(*s, reason)) return failStart(kMediaErrorEncoderNotFound, reason);
        w.inputs.push_back(s);
    }
    std::string why;
    w.output = OutputFile::create(m_path, &why);
    if (!w.output) return failStart(kMediaErrorWriteFailed, why);
    w.output->closeDescriptor();  // the muxer opens it by name (and again to move the index)
    w.tempPath = w.output->temporaryPath();
    AVFormatContext* out = nullptr;
    const int allocated = avformat_alloc_output_context2(&out, nullptr, m_fileType == kFileTypeMPEG4 ? "mp4" : "mov",
                                                         w.tempPath.c_str());
    w.out.reset(out);
    if (allocated < 0 || !w.out)
        return failStart(kMediaErrorWriteFailed, "cannot set up the " + m_fileType + " muxer");
    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const std::string url = "file:" + w.tempPath;
    int err = avio_open2(&w.out->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions);
    av_dict_free(&ioOptions);
    if (err < 0) return failStart(kMediaErrorWriteFailed, "cannot write " + w.tempPath + ": " + avErrorText(err));
    // The muxer reopens the file by name to move the index to the front.
    av_free(w.out->url);
    w.out->url = av_strdup(url.c_str());
    if (!tryWriteHeader(w, false) && w.status.load() != AssetWriterStatus::Writing)
        return failStart(kMediaErrorWriteFailed, w.error ? w.error->message : "cannot start the file");
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        w.workerRunning = true;
    }
    // The worker is a job of the process's worker pool: it ends once the file is closed
    // or removed, and the pool lets it finish when the process exits.
    WorkerPool::shared().run([state = m_state] { workerLoop(state); });
    return true;
}

void AssetWriter::setMetadata(std::vector<MetadataItem> items) {
    m_metadata = items;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->status.load() == AssetWriterStatus::Unknown) return;  // read at startWriting
    m_state->finishMetadata = std::move(items);
    m_state->hasFinishMetadata = true;
}

void AssetWriter::startSessionAtSourceTime(MediaTime time) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->status.load() != AssetWriterStatus::Writing || m_state->sessionStart.isValid()) return;
    if (!time.isNumeric()) return;
    m_state->sessionStart = time;
}

void AssetWriter::endSessionAtSourceTime(MediaTime time) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (m_state->status.load() != AssetWriterStatus::Writing || m_state->finishRequested) return;
    if (!time.isNumeric()) return;
    m_state->sessionEnd = time;
}

void AssetWriter::finishWritingWithCompletionHandler(std::function<void()> handler) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->status.load() == AssetWriterStatus::Writing && !m_state->finishRequested) {
            m_state->finishRequested = true;
            for (auto& in : m_state->inputs) in->finished = true;
            WriterItem item;
            item.kind = WriterItem::Kind::Finish;
            item.handler = std::move(handler);
            m_state->queue.push_back(std::move(item));
            m_state->cv.notify_all();
            return;
        }
        // Writing has ended but the worker is still closing or removing the file: the
        // handler follows that, so that it never sees a half-removed temporary file.
        if (handler && m_state->workerRunning && std::this_thread::get_id() != m_state->worker) {
            m_state->lateHandlers.push_back(std::move(handler));
            return;
        }
    }
    callOnWorkerPool(std::move(handler));
}

void AssetWriter::cancelWriting() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    const AssetWriterStatus s = m_state->status.load();
    if (s != AssetWriterStatus::Unknown && s != AssetWriterStatus::Writing) return;
    m_state->status.store(AssetWriterStatus::Cancelled);
    m_state->cv.notify_all();
    // Returns once the worker has dropped what was queued and removed the
    // temporary file (at most the time of the item it is writing).
    if (std::this_thread::get_id() == m_state->worker) return;
    m_state->cv.wait(lock, [this] { return !m_state->workerRunning; });
}

void AssetWriter::holdWorker(bool held) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->held = held;
    m_state->cv.notify_all();
}

void AssetWriter::failWriting(const std::string& reason) { m_state->fail(kMediaErrorEncodeFailed, reason); }

AssetWriterStatus AssetWriter::status() const { return m_state->status.load(); }

bool AssetWriter::waitForRoomInAnyInput(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto room = [this] {
        return std::any_of(m_state->inputs.begin(), m_state->inputs.end(),
                           [](const auto& in) { return !in->finished && in->pending < in->queueLimit(); });
    };
    // Nothing to wait for once every input is finished.
    auto open = [this] {
        return std::any_of(m_state->inputs.begin(), m_state->inputs.end(), [](const auto& in) { return !in->finished; });
    };
    m_state->cv.wait_for(lock, timeout, [&] {
        return m_state->status.load() != AssetWriterStatus::Writing || !open() || room();
    });
    return m_state->status.load() == AssetWriterStatus::Writing && room();
}

ErrorPtr AssetWriter::error() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->error;
}

bool AssetWriter::waitForLiveAppends(std::chrono::milliseconds timeout) {
    LiveAppends& live = liveAppends();
    std::unique_lock<std::mutex> lock(live.mutex);
    return live.changed.wait_for(lock, timeout, [&live] { return live.count == 0; });
}

}  // namespace platform
