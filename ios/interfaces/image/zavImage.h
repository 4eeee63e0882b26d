#pragma once
// The filtered picture view the host places as "RIZIVOvedi": a picture from a
// file or the photo library, shown through an image view handler with the
// current look and display mode; saves the full picture re-filtered with its
// metadata (as zav-filter filters and keeps them), or the shown result as a plain
// JPEG; both saves keep the picture's colour profile.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/image/zavImageIO.h"
#include "platform/image/zavJPEGMetadata.h"
#include "ios/interfaces/host/zavFilteredHostView.h"
#include "ios/interfaces/image/zavImageViewHandler.h"

namespace ZAV {

class ZAVImage : public ZAVFilteredHostView<ZAVImageViewHandler> {
public:
    // The outcome of a save: the path on success, otherwise an error code and message;
    // and what of the picture's metadata was left out and why ("" for nothing).
    struct SaveResult {
        bool ok = false;
        std::string path;
        std::string code;
        std::string message;
        std::string note;
    };
    // What a load gives: the picture upright to show (null when it could not be read), or
    // for a save its pixels upright with straight alpha (as the file holds the colour under
    // every alpha); and what the picture's file says of it.
    struct LoadedPicture {
        ZAVPlatformImageRef image;
        std::shared_ptr<platform::RGBAImage> pixels;
        std::shared_ptr<const platform::PictureMetadata> metadata;
    };
    enum class LoadFor { Showing, Saving };
    // Gets the picture read and answers why the view does not show its picture ("" when it
    // does), which "onLoaded" then carries.
    using ImageCompletion = std::function<std::string(const LoadedPicture& picture)>;

    void loadSource() override;
    void loadFullImage(ImageCompletion completion, LoadFor use = LoadFor::Showing);
    void loadImage(ImageCompletion completion, LoadFor use = LoadFor::Showing);
    void updateFilter() override;
    void saveImage(std::function<void(const SaveResult&)> completion);
    // The filtered picture the view holds, at the picture's own size (not the view's, nor
    // placed by the display mode), as JPEG at quality 0.8 without EXIF but with the
    // picture's colour profile, at path; refused when the view shows no picture (none
    // loaded yet, or its last load failed). The save is of the source and look set before
    // it: a file source or a look still on its way is put in place first.
    void saveTo(const std::string& path, std::function<void(const SaveResult&)> completion);
    // Why the view does not show its source ("" when it does or while it loads).
    std::string loadFailure() const;

    std::shared_ptr<ZAVImageViewHandler> imageViewHandler() const { return viewHandler(); }

protected:
    void configureHandler(const std::shared_ptr<ZAVImageViewHandler>& handler) override;

private:
    std::weak_ptr<ZAVImage> weakSelf();

    // The metadata of the picture handed to the view handler, for "saveToNative".
    mutable std::mutex m_profileMutex;
    std::shared_ptr<const platform::PictureMetadata> m_shownMetadata;
    // The outcome of loading source request `number`: shown, or not with the reason.
    void loadEnded(uint64_t number, const std::string& failure);
    // Why the last read of the picture gave none.
    void setReadError(const std::string& error);
    std::string readError() const;

    std::string m_loadFailure;  // under m_mutex
    uint64_t m_endedLoad = 0;   // under m_mutex: the latest source request whose load has ended
    std::string m_readError;    // under m_mutex
};

}  // namespace ZAV
