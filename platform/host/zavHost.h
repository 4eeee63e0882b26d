#pragma once
// The JavaScript host stand-in: registers view managers and native modules by
// name, creates views by tag, converts properties, runs commands on the
// manager's method queue and UI blocks on the main loop, settles promises
// exactly once and delivers events without blocking their sender.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/json/zavJson.h"
#include "platform/ui/zavView.h"

namespace platform {

class Host;
class SerialQueue;

// A bubbling event handler: called with one dictionary, or null for no payload.
using EventBlock = std::function<void(const Json& body)>;

// A promise handed to a command; settles once, later calls are ignored.
class Promise {
public:
    struct State;
    Promise() = default;
    explicit Promise(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void resolve(const Json& value) const;
    void reject(const std::string& code, const std::string& message) const;
    bool settled() const;
    const std::string& id() const;

private:
    std::shared_ptr<State> m_state;
};

enum class PropKind { String, Float, Bool, Dictionary, Event, Enum };

// A named enumeration: names to values and the value for absent or unknown input.
struct EnumMapping {
    std::string typeName;
    std::map<std::string, int> values;
    int defaultValue = 0;
};

struct PropDef {
    PropKind kind = PropKind::String;
    // Receives the converted value: a string, a float number, a bool, an object or an int.
    std::function<void(HostView&, const Json&)> set;
    // For events: the handler, empty when the JavaScript side stopped listening.
    std::function<void(HostView&, EventBlock)> setEvent;
    std::shared_ptr<const EnumMapping> mapping;  // for enumerations
};

// Commands receive their arguments (the tag first where they take one) and a promise
// (unused by commands that have none).
using CommandFn = std::function<void(const Json& args, const Promise& promise)>;

class ViewManager {
public:
    virtual ~ViewManager() = default;
    virtual std::string moduleName() const = 0;
    virtual std::shared_ptr<HostView> view() = 0;
    virtual Json constantsToExport() { return Json::object(); }
    virtual std::map<std::string, PropDef> properties() = 0;
    // Checks a converted property value's contents (the keys of a dictionary, say): false
    // with the reason refuses it as a value of the wrong type is refused.
    virtual bool checkProperty(const std::string& name, const Json& value, std::string* why) const {
        (void)name;
        (void)value;
        (void)why;
        return true;
    }
    virtual std::map<std::string, CommandFn> commands() { return {}; }
    // Commands that return nothing (they answer with events, if at all): their
    // promise is never settled and never counts as pending.
    virtual std::set<std::string> commandsWithoutResult() const { return {}; }

    Host* host() const { return m_host; }
    void attach(Host* host) { m_host = host; }

private:
    Host* m_host = nullptr;
};

// A native module with no view.
class NativeModule {
public:
    virtual ~NativeModule() = default;
    virtual std::string moduleName() const = 0;
    virtual bool requiresMainQueueSetup() const { return false; }
    virtual std::map<std::string, CommandFn> methods() { return {}; }
};

// Converts a property value by its kind; false (with a reason) when the value has the wrong type
// (a boolean takes only true or false, an enumeration only a name, a whole number or null).
bool convertProperty(const PropDef& def, const Json& value, Json& out, std::string* error);
// Named-enumeration conversion: absent, null or unknown input gives the default.
int convertEnum(const EnumMapping& mapping, const Json& value);

class Host {
public:
    using Output = std::function<void(const Json& line)>;
    using NoteOutput = std::function<void(const std::string& text)>;
    using ViewRegistry = std::map<int, std::shared_ptr<HostView>>;
    // Views mounted at once at most: each holds GL contexts, queues and pictures of its own.
    static constexpr size_t kMaxLiveViews = 64;

    // Output receives one JSON object for each event and settled promise; it is
    // called on the main loop, never on the thread that sends the event.
    explicit Host(Output output);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void registerViewManager(std::shared_ptr<ViewManager> manager);
    void registerModule(std::shared_ptr<NativeModule> module);

    // Main-thread operations on views, as the JavaScript side drives them.
    bool mount(const std::string& managerName, int tag, const Json& props, std::string* error);
    bool setProps(int tag, const Json& props, std::string* error);
    bool setFrame(int tag, const Rect& frame, std::string* error);
    bool unmount(int tag, std::string* error);
    std::shared_ptr<HostView> viewForTag(int tag) const;
    // The manager that made the view with this tag ("" when none).
    std::string managerNameForTag(int tag) const;
    // A manager or module exporting a command of this name ("" when none).
    std::string moduleExporting(const std::string& command) const;
    // Every manager and module exporting a command of this name, managers first, by name.
    std::vector<std::string> modulesExporting(const std::string& command) const;
    // Whether the manager or module of this name exports the command.
    bool exportsCommand(const std::string& moduleName, const std::string& command) const;
    // Whether the command's promise settles (false for those that return nothing, which
    // answer by events, if at all: ViewManager::commandsWithoutResult).
    bool commandSettles(const std::string& moduleName, const std::string& command) const;

    // Runs a command of a manager or module by its exported name on the method queue
    // of that manager. Returns the promise (settled later).
    Promise callCommand(const std::string& moduleName, const std::string& command, const Json& args,
                        const std::string& promiseId, std::string* error);
    // Runs the block on the main thread with the registry of views by tag.
    void addUIBlock(std::function<void(const ViewRegistry&)> block);

    // Sends an event for a view (any thread): queued for the output on the main loop.
    void sendEvent(int tag, const std::string& name, const Json& body);
    // Logs an error through the host's error log.
    void logError(const char* file, int line, const std::string& message);
    // A note for whoever runs the host (the app prints it on stderr): something the script
    // asked for that has no visible effect, and why. Without a receiver it goes to the
    // engine's log. Called on the main thread.
    void note(const std::string& text);
    // A sender of notes for work that ends on another thread, maybe after the host: each
    // is said on the main thread, before the lines sent after it, while the host lives.
    std::function<void(const std::string&)> noteSender();
    void setNoteOutput(NoteOutput output) { m_noteOutput = std::move(output); }

    // On the main thread: returns once every command called so far has run on its
    // method queue and every line sent before that (and by the main-loop blocks it
    // posted) has reached the output; false when a method queue was still busy
    // after the timeout. With a module name, only that module's commands count.
    bool deliverQueued(std::chrono::milliseconds timeout, const std::string& moduleName = std::string());
    std::vector<std::string> pendingPromises() const;
    // On the main thread: waits until every mounted view's work that answers by events has
    // answered (HostView::awaitEventAnswers), then delivers those answers to the output.
    void awaitEventAnswers(std::chrono::milliseconds timeout);
    size_t outputCount() const { return m_outputCount.load(); }

private:
    struct ManagerEntry;
    SerialQueue& methodQueue(const std::string& moduleName);
    bool applyProps(ManagerEntry& entry, HostView& view, const Json& props, std::vector<std::string>& changed,
                    std::string* error);
    void emit(Json line);

    Output m_output;
    NoteOutput m_noteOutput;
    std::map<std::string, std::shared_ptr<ManagerEntry>> m_managers;
    std::map<std::string, std::shared_ptr<NativeModule>> m_modules;
    std::map<std::string, std::unique_ptr<SerialQueue>> m_methodQueues;
    ViewRegistry m_views;
    std::map<int, std::string> m_viewManagerName;
    mutable std::mutex m_mutex;  // guards the promise list and the method queues
    std::map<std::string, std::shared_ptr<Promise::State>> m_promises;
    std::atomic<size_t> m_outputCount{0};
    std::shared_ptr<std::atomic<bool>> m_alive;
};

}  // namespace platform
