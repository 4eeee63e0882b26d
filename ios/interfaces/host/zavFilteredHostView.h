#pragma once
// What the filtered picture and video views share: a GL view at twice the screen's
// scale drawn by a view handler, the source string, the look's fields, the display
// mode and the "onLoaded" / "onLoading" event blocks, and the host's hooks around
// them (set-up on the main queue after the first properties, layout, removal).
// Handler is the view handler type: made with initWithGLKView, with
// setViewDisplayMode and clear.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/zavDisplayLink.h"
#include "platform/gl/zavGLView.h"
#include "platform/host/zavApplicationInputs.h"
#include "ios/interfaces/host/zavDrawTracker.h"
#include "ios/interfaces/host/zavHostSources.h"
#include "ios/interfaces/host/zavHostViewConventions.h"
#include "source/common/zavLog.h"
#include "ios/interfaces/core/zavProcessingContext.h"

namespace ZAV {

template <class Handler>
class ZAVFilteredHostView : public platform::HostView {
public:
    ZAVFilteredHostView() { ZAVSharedGLContext::useGlobalGLContext(); }
    ~ZAVFilteredHostView() override {
        platform::setApplicationInput(this, std::string());
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = std::move(m_handler);
        }
        if (handler) handler->clear();
    }

    // Makes the GL view and its handler once, then loads the source.
    void initGL() {
        if (viewHandler()) return;
        const platform::Rect f = frame();
        auto view = std::make_shared<platform::GLView>(platform::Rect{0, 0, f.width, f.height});
        view->setContentScaleFactor(platform::mainScreenScale() * 2.0);
        auto handler = Handler::initWithGLKView(view);
        configureHandler(handler);
        clipsToBounds = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_glkView = view;
            m_handler = handler;
            m_loadedSource.clear();
            // The new GL view shows the source once it is loaded again.
            if (!m_source.empty()) ++m_sourceNumber;
        }
        addSubview(view);
        loadChangedSource();
    }

    // Reads the look keys; true when the host is due its note that the filter does not
    // show for want of an intensity (ZAVLookFields::filterWithoutIntensityNoteDue).
    // A look string that is refused (over the limits, say) leaves that part of the look as it
    // was, and why is added to refused.
    bool setAttr(const platform::Json& attr, std::vector<std::string>* refused = nullptr) {
        m_look.setAttr(attr, refused);
        return m_look.filterWithoutIntensityNoteDue();
    }
    void setDisplayMode(int mode) {
        m_displayMode.store(mode);
        if (auto handler = viewHandler()) handler->setViewDisplayMode(mode);
    }
    // A changed source counts as frame work until its load has run: a look change on a
    // later line must not be drawn over the old picture while the load still waits in
    // the queue (a host stepping a manual clock would see the old picture, new look).
    // A file source is one of the app's inputs while the view has it: no save replaces it.
    void setSource(const std::string& source) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (source != m_source && !source.empty()) ++m_sourceNumber;
            m_source = source;
        }
        if (!source.empty()) {
            const ZAVImageSource parsed = zavParseImageSource(source);
            platform::setApplicationInput(this, parsed.isFile ? parsed.path : std::string());
        }
        std::weak_ptr<ZAVFilteredHostView> weak = weakBase();
        auto hold = std::make_shared<platform::FrameWorkHold>();
        ZAVSharedGLContext::globalAsyncProcessingQueue([weak, hold] {
            if (auto self = weak.lock()) self->loadChangedSource();
            hold->release();
        });
    }
    void setOnLoaded(platform::EventBlock block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onLoaded = std::move(block);
    }
    void setOnLoading(platform::EventBlock block) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onLoading = std::move(block);
    }

    // A changed look counts as frame work until it is applied (updateFilter takes the
    // hold): a host stepping a manual clock sees it on its next step.
    void didSetProps(const std::vector<std::string>&) override {
        ZAV_LOG_INFO("didSetProps");
        if (m_look.changed()) {
            auto hold = std::make_shared<platform::FrameWorkHold>();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lookHold = std::move(hold);  // a hold not yet taken is released with the last reference
        }
        std::weak_ptr<ZAVFilteredHostView> weak = weakBase();
        ZAVProcessingContext::mainASyncProcessingQueue([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->initGL();
            ZAVSharedGLContext::globalAsyncProcessingQueue([weak] {
                if (auto me = weak.lock()) me->updateFilter();
            });
        });
    }
    void hostSetFrame(const platform::Rect& f) override {
        HostView::hostSetFrame(f);
        auto handler = viewHandler();
        if (!handler) return;
        if (auto view = glkView()) view->setFrame(bounds());
        handler->setViewDisplayMode(m_displayMode.load());
    }
    void removeFromSuperview() override {
        std::shared_ptr<Handler> handler;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            handler = std::move(m_handler);
            m_handler.reset();
        }
        if (handler) handler->clear();
        platform::setApplicationInput(this, std::string());
        HostView::removeFromSuperview();
    }

    virtual void loadSource() = 0;
    virtual void updateFilter() = 0;

    std::shared_ptr<platform::GLView> glkView() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_glkView;
    }
    int displayMode() const { return m_displayMode.load(); }
    std::string source() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_source;
    }
    ZAVLookFields& look() { return m_look; }

    // Drawn once the latest source is loaded and the latest look applied, and the GL
    // view has presented a frame since; Failed when the source cannot be shown, and
    // when the view has no source and never showed one (it would show only black).
    DrawState drawState(std::string* why) const override {
        uint64_t sourceNumber;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            sourceNumber = m_source.empty() ? 0 : m_sourceNumber;
        }
        if (sourceNumber == 0 && !m_drawn.anySourceInstalled()) {
            if (why) *why = "the view has no source";
            return DrawState::Failed;
        }
        return m_drawn.state(sourceNumber, m_look.generation(), presentCount(), why);
    }

protected:
    // The handler just made, before it is stored and the source loads.
    virtual void configureHandler(const std::shared_ptr<Handler>& handler) { (void)handler; }
    std::shared_ptr<Handler> viewHandler() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_handler;
    }
    void sendEvent(bool loaded, const platform::Json& body) {
        platform::EventBlock block;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            block = loaded ? m_onLoaded : m_onLoading;
        }
        if (block) block(body);
    }
    bool listensForLoaded() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<bool>(m_onLoaded);
    }
    // The source to load and the number of its request (for m_drawn), read together.
    std::pair<std::string, uint64_t> sourceRequest() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_source, m_sourceNumber};
    }
    // How many frames the GL view has presented so far.
    size_t presentCount() const {
        auto view = glkView();
        return view ? view->displayCount() : 0;
    }
    // Where the frames are drawn: the look of the snapshot is in place.
    void lookInstalled(const ZAVLookFields::Snapshot& look) {
        m_drawn.installed(ZAVDrawTracker::kLook, look.generation, presentCount());
    }
    // The frame work of the last look change, for updateFilter to release once the look is
    // applied (null when none is held).
    std::shared_ptr<platform::FrameWorkHold> takeLookHold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::move(m_lookHold);
    }

    mutable std::mutex m_mutex;  // the handler, the GL view, the source, the event blocks and the subclass's own
    std::atomic<int> m_displayMode{0};
    ZAVLookFields m_look;
    ZAVDrawTracker m_drawn;

private:
    // Loads the source unless it is the one this view's handler already loads: the
    // setter's load and the first layout's both reach here once the handler exists,
    // in either order, and the picture or movie must load (and report) once.
    void loadChangedSource() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_handler || m_source.empty() || m_source == m_loadedSource) return;
            m_loadedSource = m_source;
        }
        loadSource();
    }

    std::weak_ptr<ZAVFilteredHostView> weakBase() {
        return std::static_pointer_cast<ZAVFilteredHostView>(shared_from_this());
    }

    std::shared_ptr<Handler> m_handler;
    std::shared_ptr<platform::GLView> m_glkView;
    std::string m_source;
    std::string m_loadedSource;  // the source last handed to loadSource with this handler
    uint64_t m_sourceNumber = 0;  // counts the sources to show (m_drawn)
    platform::EventBlock m_onLoaded, m_onLoading;
    std::shared_ptr<platform::FrameWorkHold> m_lookHold;
};

// The properties the managers of the filtered views share: "attr", "displayMode" (the
// enumeration named displayModeType), "source", "onLoaded" and "onLoading". Each manager
// adds its own rows; its checkProperty is zavCheckAttrProperty.
template <class View>
std::map<std::string, platform::PropDef> zavFilteredViewProperties(platform::ViewManager& manager,
                                                                   const std::string& displayModeType) {
    using platform::HostView;
    using platform::Json;
    using platform::PropKind;
    std::map<std::string, platform::PropDef> p;
    p["attr"] = zavAttrProperty<View>(manager);
    p["displayMode"] = {PropKind::Enum,
                        [](HostView& v, const Json& j) { static_cast<View&>(v).setDisplayMode(j.get<int>()); },
                        {},
                        zavDisplayModeMapping(displayModeType)};
    p["source"] = {PropKind::String,
                   [](HostView& v, const Json& j) {
                       static_cast<View&>(v).setSource(j.is_string() ? j.get<std::string>() : std::string());
                   },
                   {},
                   {}};
    p["onLoaded"] = {PropKind::Event, {}, [](HostView& v, platform::EventBlock b) { static_cast<View&>(v).setOnLoaded(std::move(b)); }, {}};
    p["onLoading"] = {PropKind::Event, {}, [](HostView& v, platform::EventBlock b) { static_cast<View&>(v).setOnLoading(std::move(b)); }, {}};
    return p;
}

}  // namespace ZAV
