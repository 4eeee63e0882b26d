// The asset writer's pixel-buffer adaptor: a pool of buffers sized for its video
// input, and appends passed on to that input.

#include "platform/media/zavAssetWriter.h"
#include "platform/media/zavAssetWriterState.h"

namespace platform {

std::shared_ptr<AssetWriterInputPixelBufferAdaptor> AssetWriterInputPixelBufferAdaptor::create(
    std::shared_ptr<AssetWriterInput> input, std::optional<PixelBufferAttributes> attributes) {
    // Only a video input gets an adaptor; a null input or one of any other media type gives null.
    if (!input || input->mediaType() != MediaType::Video) return nullptr;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> a(new AssetWriterInputPixelBufferAdaptor());
    a->m_input = std::move(input);
    a->m_attributes = attributes;
    return a;
}

std::shared_ptr<PixelBufferPool> AssetWriterInputPixelBufferAdaptor::pixelBufferPool() const {
    auto w = m_input->m_writer.lock();
    // The pool is handed out only while the writer is writing: null before writing starts, after
    // it ends, or once the writer is gone, even if a pool was made earlier.
    if (!w || w->status.load() != AssetWriterStatus::Writing) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Made once, under m_mutex, on the first call while writing, and then kept.
    if (!m_pool) {
        PixelBufferAttributes attrs = m_attributes.value_or(PixelBufferAttributes{});
        // If either side is missing, both sides come from the input's video settings; for example,
        // attributes of 0 x 720 take the settings' width and height. Without video settings there
        // is no pool.
        if (attrs.width <= 0 || attrs.height <= 0) {
            if (!m_input->videoSettings()) return nullptr;
            attrs.width = m_input->videoSettings()->width;
            attrs.height = m_input->videoSettings()->height;
        }
        m_pool = PixelBufferPool::create(attrs.width, attrs.height, attrs.pixelFormat);
    }
    return m_pool;
}

bool AssetWriterInputPixelBufferAdaptor::appendPixelBuffer(const std::shared_ptr<PixelBuffer>& buffer,
                                                           MediaTime presentationTime, MediaTime duration) {
    return m_input->appendPixelBuffer(buffer, presentationTime, duration);
}

bool AssetWriterInputPixelBufferAdaptor::prepareForPixelBuffer(PixelBuffer& like) {
    // False for an adaptor that has no input.
    return m_input && m_input->prepareForPixelBuffer(like);
}

}  // namespace platform
