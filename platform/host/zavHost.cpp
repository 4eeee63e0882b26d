// The JavaScript host stand-in: registers view managers and native modules by name, creates views by tag,
// converts properties, runs commands on the manager's method queue and UI blocks on the main loop, settles
// promises exactly once and delivers events without blocking their sender.

#include "platform/host/zavHost.h"

#include <cmath>
#include <new>

#include "platform/json/zavJsonLimits.h"
#include "source/common/zavLog.h"
#include "platform/dispatch/zavMainLoop.h"
#include "platform/ui/zavSafeConvert.h"
#include "platform/dispatch/zavSerialQueue.h"

namespace platform {

// Promise

struct Promise::State {
    // The caller's promise id, copied into every line this promise sends so the JavaScript side
    // can match the answer to its call.
    std::string id;
    // Flipped by exchange in resolve and reject, so exactly one of them gets through even when
    // both race on different threads.
    std::atomic<bool> settled{false};
    // Receives the finished settle line; callCommand sets it to post the line to the output
    // through emit.
    std::function<void(const Json&)> onSettle;
};

// exchange(true) returns the previous flag, so only the first settle proceeds. A
// default-constructed Promise has no state and ignores the call. The line sent has the shape
// {"promise": id, "resolve": value}.
void Promise::resolve(const Json& value) const {
    if (!m_state || m_state->settled.exchange(true)) return;
    if (m_state->onSettle) m_state->onSettle(Json{{"promise", m_state->id}, {"resolve", value}});
}

// Same once-only rule as resolve; the line carries {"reject": {"code", "message"}} in place of
// "resolve".
void Promise::reject(const std::string& code, const std::string& message) const {
    if (!m_state || m_state->settled.exchange(true)) return;
    if (m_state->onSettle)
        m_state->onSettle(Json{{"promise", m_state->id}, {"reject", {{"code", code}, {"message", message}}}});
}

// A stateless promise, such as the one callCommand returns for an unknown command, reports false.
bool Promise::settled() const { return m_state && m_state->settled.load(); }

// The static empty string gives a stateless promise a reference that stays valid after the call
// returns.
const std::string& Promise::id() const {
    static const std::string empty;
    return m_state ? m_state->id : empty;
}

// Conversions

int convertEnum(const EnumMapping& mapping, const Json& value) {
    // A number must be whole and either the default or one of the mapped values. With values
    // {"a":1,"b":2} and default 0, 2.0 gives 2, while 2.5 and 3 each log and give 0.
    if (value.is_number()) {
        const double d = value.get<double>();
        const std::optional<int> truncated = truncatedInt(d);
        const int n = truncated.value_or(mapping.defaultValue);
        if (truncated && static_cast<double>(n) == d) {
            // The default is accepted even when no name maps to it.
            if (n == mapping.defaultValue) return n;
            for (const auto& [name, v] : mapping.values)
                if (v == n) return n;
        }
        ZAV_LOG_INFO("Host: %s value %s is not one of its values; using %d", mapping.typeName.c_str(),
                     cutForMessage(value.dump()).c_str(), mapping.defaultValue);
        return mapping.defaultValue;
    }
    // A name is looked up directly; an unknown name falls back to the default without a log line.
    if (value.is_string()) {
        auto it = mapping.values.find(value.get<std::string>());
        return it == mapping.values.end() ? mapping.defaultValue : it->second;
    }
    // Booleans, arrays, objects and null all give the default.
    return mapping.defaultValue;
}

bool convertProperty(const PropDef& def, const Json& value, Json& out, std::string* error) {
    // Writes "expected X, got <shortened dump>" and returns false, so each case can simply return
    // fail(...).
    auto fail = [&](const char* expected) {
        if (error) *error = std::string("expected ") + expected + ", got " + cutForMessage(value.dump());
        return false;
    };
    switch (def.kind) {
        case PropKind::String:
            // For every kind, null stands for the empty value: a null string, 0.0, false, an empty
            // dictionary, a false event, or the enumeration's default.
            if (value.is_null()) {
                out = Json();
                return true;
            }
            if (!value.is_string()) return fail("a string");
            out = value;
            return true;
        case PropKind::Float:
            if (value.is_null()) {
                out = 0.0;
                return true;
            }
            if (!value.is_number()) return fail("a number");
            // The value is rounded through float, so 0.1 arrives as about 0.100000001490116.
            out = static_cast<double>(static_cast<float>(value.get<double>()));
            return true;
        case PropKind::Bool:
            if (value.is_null()) {
                out = false;
                return true;
            }
            if (value.is_boolean()) {
                out = value;
                return true;
            }
            return fail("true or false");
        case PropKind::Dictionary:
            if (value.is_null()) {
                out = Json::object();
                return true;
            }
            if (!value.is_object()) return fail("a dictionary");
            out = value;
            return true;
        case PropKind::Event:
            if (value.is_null() || value.is_boolean()) {
                // The output is always a bool, which applyProps reads with get<bool>; true means
                // the JavaScript side listens.
                out = value.is_boolean() && value.get<bool>();
                return true;
            }
            return fail("true or false for an event");
        case PropKind::Enum:
            // A name, a whole number (one that is not a value gives the default) or null;
            // anything else (a fraction, true, a list) is of the wrong type.
            if (!value.is_null() && !value.is_string() &&
                !(value.is_number() && std::isfinite(value.get<double>()) &&
                  value.get<double>() == std::trunc(value.get<double>())))
                return fail("a whole number or a name");
            // An Enum property without a mapping always converts to 0.
            out = def.mapping ? convertEnum(*def.mapping, value) : 0;
            return true;
    }
    // Reached only for a kind value outside the listed cases.
    return fail("a known kind");
}

// Host

struct Host::ManagerEntry {
    // properties and commands are read once, at registration, so later changes to the manager's
    // maps go unseen. Module methods, by contrast, are fetched on every call.
    std::shared_ptr<ViewManager> manager;
    std::map<std::string, PropDef> properties;
    std::map<std::string, CommandFn> commands;
};

// m_alive is shared with every block the host posts or hands out, so blocks that run after the
// host is gone see false and do nothing.
Host::Host(Output output) : m_output(std::move(output)), m_alive(std::make_shared<std::atomic<bool>>(true)) {}

Host::~Host() {
    // The flag goes false first, so main-loop blocks and event handlers that run during teardown
    // send nothing.
    m_alive->store(false);
    for (auto& [tag, view] : m_views) view->removeFromSuperview();
    m_views.clear();
    // The queues are taken out under the lock and destroyed after it is released, so the draining
    // and joining happen without m_mutex held.
    std::map<std::string, std::unique_ptr<SerialQueue>> queues;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        queues.swap(m_methodQueues);
    }
    queues.clear();  // drains and joins
}

// A second manager with the same moduleName replaces the earlier entry. Views it already made keep
// that name in m_viewManagerName.
void Host::registerViewManager(std::shared_ptr<ViewManager> manager) {
    if (!manager) return;
    manager->attach(this);
    auto entry = std::make_shared<ManagerEntry>();
    entry->manager = manager;
    entry->properties = manager->properties();
    entry->commands = manager->commands();
    m_managers[manager->moduleName()] = entry;
}

// A module with an already registered name replaces the earlier one.
void Host::registerModule(std::shared_ptr<NativeModule> module) {
    if (!module) return;
    m_modules[module->moduleName()] = module;
}

// Each module's queue is made on first use and lives in a map node until the host ends, so the
// returned reference stays valid.
SerialQueue& Host::methodQueue(const std::string& moduleName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& q = m_methodQueues[moduleName];
    if (!q) q = std::make_unique<SerialQueue>("host.methods." + moduleName);
    return *q;
}

// Each key is handled on its own, and a bad key does not stop the rest. For {"a":1,"zz":2} where
// zz is unknown, a is applied, changed is ["a"], the call returns false and error holds the last
// failure.
bool Host::applyProps(ManagerEntry& entry, HostView& view, const Json& props, std::vector<std::string>& changed,
                      std::string* error) {
    if (props.is_null()) return true;
    if (!props.is_object()) {
        if (error) *error = "props must be a dictionary";
        return false;
    }
    bool ok = true;
    for (auto it = props.begin(); it != props.end(); ++it) {
        auto def = entry.properties.find(it.key());
        if (def == entry.properties.end()) {
            ZAV_LOG_ERROR("%s has no property \"%s\"", entry.manager->moduleName().c_str(), it.key().c_str());
            if (error) *error = "unknown property " + it.key();
            ok = false;
            continue;
        }
        Json converted;
        std::string why;
        if (!convertProperty(def->second, it.value(), converted, &why) ||
            !entry.manager->checkProperty(it.key(), converted, &why)) {
            ZAV_LOG_ERROR("%s property \"%s\": %s", entry.manager->moduleName().c_str(), it.key().c_str(), why.c_str());
            if (error) *error = "property " + it.key() + ": " + why;
            ok = false;
            continue;
        }
        if (def->second.kind == PropKind::Event) {
            if (def->second.setEvent) {
                EventBlock block;
                // True builds a handler that sends under the view's tag and the property name
                // while the host lives. False passes an empty handler, so the view stops sending.
                if (converted.get<bool>()) {
                    const int tag = view.tag();
                    const std::string name = it.key();
                    block = [this, tag, name, alive = m_alive](const Json& body) {
                        if (alive->load()) sendEvent(tag, name, body);
                    };
                }
                def->second.setEvent(view, block);
            }
        } else if (def->second.set) {
            def->second.set(view, converted);
        }
        // A key counts as changed once it converts and passes its check, even when the definition
        // has no setter.
        changed.push_back(it.key());
    }
    return ok;
}

bool Host::mount(const std::string& managerName, int tag, const Json& props, std::string* error) {
    auto it = m_managers.find(managerName);
    if (it == m_managers.end()) {
        if (error) *error = "unknown view " + managerName;
        return false;
    }
    // The checks run in order: known manager, free tag, room under kMaxLiveViews, and a view
    // actually made.
    if (m_views.count(tag)) {
        if (error) *error = "tag " + std::to_string(tag) + " is already mounted";
        return false;
    }
    // With kMaxLiveViews at 64, a mount succeeds while 63 views are live and is refused at 64.
    if (m_views.size() >= kMaxLiveViews) {
        if (error)
            *error = "at most " + std::to_string(kMaxLiveViews) + " views can be mounted at once: unmount one first";
        return false;
    }
    std::shared_ptr<HostView> view = it->second->manager->view();
    if (!view) {
        if (error) *error = managerName + " made no view";
        return false;
    }
    // The tag is set before the props so that event handlers built in applyProps capture it. If
    // the props fail, the view stays mounted under this tag anyway.
    view->setTag(tag);
    m_views[tag] = view;
    m_viewManagerName[tag] = managerName;
    std::vector<std::string> changed;
    const bool ok = applyProps(*it->second, *view, props, changed, error);
    view->didSetProps(changed);
    return ok;
}

bool Host::setProps(int tag, const Json& props, std::string* error) {
    auto v = m_views.find(tag);
    if (v == m_views.end()) {
        if (error) *error = "no view with tag " + std::to_string(tag);
        return false;
    }
    // mount and unmount keep both maps in step, so at() finds an entry for any mounted tag.
    auto& entry = *m_managers.at(m_viewManagerName.at(tag));
    std::vector<std::string> changed;
    const bool ok = applyProps(entry, *v->second, props, changed, error);
    v->second->didSetProps(changed);
    return ok;
}

bool Host::setFrame(int tag, const Rect& frame, std::string* error) {
    auto v = m_views.find(tag);
    if (v == m_views.end()) {
        if (error) *error = "no view with tag " + std::to_string(tag);
        return false;
    }
    v->second->hostSetFrame(frame);
    return true;
}

bool Host::unmount(int tag, std::string* error) {
    auto v = m_views.find(tag);
    if (v == m_views.end()) {
        if (error) *error = "no view with tag " + std::to_string(tag);
        return false;
    }
    // The shared_ptr copy keeps the view alive through removeFromSuperview after its registry
    // entry is erased.
    std::shared_ptr<HostView> view = v->second;
    m_views.erase(v);
    m_viewManagerName.erase(tag);
    view->removeFromSuperview();
    return true;
}

std::shared_ptr<HostView> Host::viewForTag(int tag) const {
    auto v = m_views.find(tag);
    return v == m_views.end() ? nullptr : v->second;
}

std::string Host::managerNameForTag(int tag) const {
    auto it = m_viewManagerName.find(tag);
    return it == m_viewManagerName.end() ? std::string() : it->second;
}

// Managers come before modules, each group in name order, so a manager wins when both export the
// command.
std::string Host::moduleExporting(const std::string& command) const {
    const std::vector<std::string> owners = modulesExporting(command);
    return owners.empty() ? std::string() : owners.front();
}

std::vector<std::string> Host::modulesExporting(const std::string& command) const {
    std::vector<std::string> owners;
    for (const auto& [name, entry] : m_managers)
        if (entry->commands.count(command)) owners.push_back(name);
    for (const auto& [name, module] : m_modules)
        if (module->methods().count(command)) owners.push_back(name);
    return owners;
}

bool Host::exportsCommand(const std::string& moduleName, const std::string& command) const {
    // When a manager and a module share a name, only the manager is consulted.
    if (auto m = m_managers.find(moduleName); m != m_managers.end()) return m->second->commands.count(command) > 0;
    if (auto mod = m_modules.find(moduleName); mod != m_modules.end()) return mod->second->methods().count(command) > 0;
    return false;
}

// Modules and unknown names count as settling; only a manager's commandsWithoutResult list can
// make this false.
bool Host::commandSettles(const std::string& moduleName, const std::string& command) const {
    auto m = m_managers.find(moduleName);
    return m == m_managers.end() || m->second->manager->commandsWithoutResult().count(command) == 0;
}

Promise Host::callCommand(const std::string& moduleName, const std::string& command, const Json& args,
                          const std::string& promiseId, std::string* error) {
    CommandFn fn;
    bool returnsResult = true;
    // For a manager, returnsResult comes from its own list even when the command is missing; that
    // case still ends at !fn below.
    if (auto m = m_managers.find(moduleName); m != m_managers.end()) {
        auto c = m->second->commands.find(command);
        if (c != m->second->commands.end()) fn = c->second;
        returnsResult = m->second->manager->commandsWithoutResult().count(command) == 0;
    } else if (auto mod = m_modules.find(moduleName); mod != m_modules.end()) {
        auto methods = mod->second->methods();
        auto c = methods.find(command);
        if (c != methods.end()) fn = c->second;
    }
    if (!fn) {
        if (error) {
            *error = moduleName + " exports no command " + command;
            // Every module that has it: the line's "module" may name any of them.
            const std::vector<std::string> owners = modulesExporting(command);
            for (size_t i = 0; i < owners.size(); ++i)
                *error += (i == 0 ? ": it is a command of " : i + 1 == owners.size() ? " and " : ", ") + owners[i];
        }
        return Promise();
    }
    auto state = std::make_shared<Promise::State>();
    state->id = promiseId;
    state->onSettle = [this, alive = m_alive](const Json& line) {
        if (alive->load()) emit(line);
    };
    // Only commands that return a result are tracked for pendingPromises. Reusing a promiseId
    // replaces the earlier entry.
    if (returnsResult) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_promises[promiseId] = state;
    }
    Promise promise(state);
    // Arguments that are not a list become an empty list.
    Json argsCopy = args.is_array() ? args : Json::array();
    // A command that throws (out of memory on a huge picture, say) rejects its
    // promise and is reported; it never ends the app.
    methodQueue(moduleName).async([fn, argsCopy, promise, command] {
        std::string why;
        try {
            fn(argsCopy, promise);
            return;
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
            why = "unknown failure";
        }
        ZAV_LOG_ERROR("%s: %s", command.c_str(), why.c_str());
        promise.reject("ERROR", command + ": " + why);
    });
    return promise;
}

void Host::addUIBlock(std::function<void(const ViewRegistry&)> block) {
    // The block sees m_views as they stand when it runs, not as they were when it was posted.
    MainLoop::main().post([this, block = std::move(block), alive = m_alive] {
        if (alive->load()) block(m_views);
    });
}

void Host::sendEvent(int tag, const std::string& name, const Json& body) {
    // The event goes through emit, so it reaches the output on the main loop rather than on the
    // sending thread.
    emit(Json{{"event", name}, {"tag", tag}, {"payload", body}});
}

void Host::logError(const char* file, int line, const std::string& message) {
    ZAV::zavLogErrorFrame(false, file, line, "%s", message.c_str());
}

void Host::note(const std::string& text) {
    // Without a receiver, the note goes to the engine's info log.
    if (m_noteOutput)
        m_noteOutput(text);
    else
        ZAV_LOG_INFO("%s", text.c_str());
}

std::function<void(const std::string&)> Host::noteSender() {
    // The returned function may be called from any thread and outlive the host. Each note is
    // posted to the main loop behind the lines already queued and is dropped once m_alive is
    // false.
    return [this, alive = m_alive](const std::string& text) {
        MainLoop::main().post([this, text, alive] {
            if (alive->load()) note(text);
        });
    };
}

void Host::emit(Json line) {
    MainLoop::main().post([this, line = std::move(line), alive = m_alive] {
        if (!alive->load()) return;
        // The count includes lines delivered while no output is set.
        ++m_outputCount;
        if (m_output) m_output(line);
    });
}

bool Host::deliverQueued(std::chrono::milliseconds timeout, const std::string& moduleName) {
    std::vector<SerialQueue*> queues;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The queue list is a snapshot: queues first made after it are not waited on.
        for (const auto& [name, queue] : m_methodQueues)
            if (moduleName.empty() || name == moduleName) queues.push_back(queue.get());
    }
    // A marker through each method queue, then through the main loop: once every marker
    // is back, what was queued before it has run and what that posted has been delivered.
    auto back = std::make_shared<std::atomic<size_t>>(0);
    for (SerialQueue* queue : queues)
        queue->async([back] { MainLoop::main().post([back] { ++*back; }); });
    // With two queues, the wait ends when back reaches 2 or the timeout passes. Only this first
    // wait decides the return value.
    const bool all = MainLoop::main().runUntil([&] { return back->load() == queues.size(); }, timeout);
    // Then the lines that the main-loop blocks run meanwhile (a command's UI block
    // settling its promise) posted in turn: a last marker behind them.
    auto last = std::make_shared<std::atomic<bool>>(false);
    MainLoop::main().post([last] { *last = true; });
    // This second wait has its own full timeout, so the call can take up to twice timeout.
    MainLoop::main().runUntil([&] { return last->load(); }, timeout);
    return all;
}

void Host::awaitEventAnswers(std::chrono::milliseconds timeout) {
    // Each view's own wait runs first; their answers land on the main loop, which the marker then
    // flushes.
    for (const auto& [tag, view] : m_views) view->awaitEventAnswers();
    // The answers were posted to the main loop: a marker behind them.
    auto delivered = std::make_shared<std::atomic<bool>>(false);
    MainLoop::main().post([delivered] { *delivered = true; });
    MainLoop::main().runUntil([&] { return delivered->load(); }, timeout);
}

std::vector<std::string> Host::pendingPromises() const {
    std::vector<std::string> pending;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Settled states stay in the map but are left out of the list.
    for (const auto& [id, state] : m_promises)
        if (!state->settled.load()) pending.push_back(id);
    return pending;
}

}  // namespace platform
