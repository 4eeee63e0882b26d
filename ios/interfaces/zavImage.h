#pragma once
// The filtered picture view the host places as "RIZIVOvedi": a picture from a
// file or the photo library, shown through an image view handler with the
// current look and display mode; saves the full picture re-filtered with EXIF,
// or the shown result as a plain JPEG.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "zavExif.h"
#include "zavGLView.h"
#include "zavHostViewConventions.h"
#include "zavImageViewHandler.h"

namespace ZAV {

class ZAVImage : public platform::HostView {
public:
    // The outcome of a save: the path on success, otherwise an error code and message.
    struct SaveResult {
        bool ok = false;
        std::string path;
        std::string code;
        std::string message;
    };
    using ImageCompletion = std::function<void(const ZAVPlatformImageRef& image, const platform::ExifDictionary& props)>;

    ZAVImage();
    ~ZAVImage() override;

    void initGL();
    void setAttr(const platform::Json& attr);
    void setDisplayMode(int mode);
    void setSource(const std::string& source);
    void setOnLoaded(platform::EventBlock block);
    void setOnLoading(platform::EventBlock block);

    void didSetProps(const std::vector<std::string>& changed) override;
    void hostSetFrame(const platform::Rect& frame) override;
    void removeFromSuperview() override;

    void loadSource();
    void loadFullImage(ImageCompletion completion);
    void loadImage(ImageCompletion completion);
    void updateFilter();
    void saveImage(std::function<void(const SaveResult&)> completion);
    void saveTo(const std::string& path, std::function<void(const SaveResult&)> completion);

    std::shared_ptr<ZAVImageViewHandler> imageViewHandler() const;
    std::shared_ptr<platform::GLView> glkView() const;
    int displayMode() const { return m_displayMode.load(); }
    std::string source() const;
    ZAVLookFields& look() { return m_look; }

private:
    void sendEvent(bool loaded, const platform::Json& body);
    std::weak_ptr<ZAVImage> weakSelf();

    mutable std::mutex m_mutex;  // the handler, the GL view, the source and the event blocks
    std::shared_ptr<ZAVImageViewHandler> m_imageViewHandler;
    std::shared_ptr<platform::GLView> m_glkView;
    std::string m_source;
    platform::EventBlock m_onLoaded, m_onLoading;
    std::atomic<int> m_displayMode{0};
    ZAVLookFields m_look;
};

// Source strings: a file path with every "file://" removed, or a photo-library identifier.
struct ZAVImageSource {
    bool isFile = false;
    std::string path;        // for files
    std::string identifier;  // for library assets
};
ZAVImageSource zavParseImageSource(const std::string& source);

// Removes every occurrence of "file://".
std::string zavRemoveFileScheme(const std::string& text);

// Seconds since 2001-01-01 00:00:00 UTC.
double zavAbsoluteTimeNow();

}  // namespace ZAV
