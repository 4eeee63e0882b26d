// Tests of the host stand-in: property conversions, views, commands and events.

#include <atomic>
#include <thread>

#include "platform/host/zavHost.h"
#include "platform/dispatch/zavMainLoop.h"
#include "tests/support/zavTestSupport.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Records each effect of the host on the view: the name batches passed to didSetProps, every frame
// set, and how often it was removed.
class Thing : public HostView {
public:
    std::string text;
    double amount = -1;
    bool flag = false;
    Json dict;
    int mode = -1;
    EventBlock onDone;
    std::vector<std::vector<std::string>> batches;
    std::vector<Rect> frames;
    int removed = 0;
    // Called once per batch with the names that changed, so mounting with four properties adds a
    // single batch of four.
    void didSetProps(const std::vector<std::string>& changed) override { batches.push_back(changed); }
    // The base call comes first so HostView's own frame handling still runs before the frame is
    // recorded.
    void hostSetFrame(const Rect& f) override {
        HostView::hostSetFrame(f);
        frames.push_back(f);
    }
    void removeFromSuperview() override {
        ++removed;
        HostView::removeFromSuperview();
    }
};

// Built once and shared by every call; modeDefault and modeFill both map to 0, and the last
// argument, 2, is what convertEnum returns for null, unknown names, unknown numbers and fractions,
// as the cases below show.
std::shared_ptr<const EnumMapping> modes() {
    static auto m = std::make_shared<EnumMapping>(EnumMapping{
        "ThingMode", {{"modeDefault", 0}, {"modeFill", 0}, {"modeAspectFill", 1}, {"modeAspectFit", 2}}, 2});
    return m;
}

class ThingManager : public ViewManager {
public:
    std::string moduleName() const override { return "Thing"; }
    std::shared_ptr<HostView> view() override { return std::make_shared<Thing>(); }
    std::map<std::string, PropDef> properties() override {
        // The static_cast relies on every view handed to these setters having come from view(),
        // which always makes a Thing.
        auto thing = [](HostView& v) -> Thing& { return static_cast<Thing&>(v); };
        std::map<std::string, PropDef> p;
        // A null string clears the text; the conversion table below shows String passes null
        // through unchanged.
        p["text"] = {PropKind::String, [=](HostView& v, const Json& j) { thing(v).text = j.is_null() ? "" : j.get<std::string>(); }, {}, {}};
        p["amount"] = {PropKind::Float, [=](HostView& v, const Json& j) { thing(v).amount = j.get<double>(); }, {}, {}};
        p["flag"] = {PropKind::Bool, [=](HostView& v, const Json& j) { thing(v).flag = j.get<bool>(); }, {}, {}};
        p["dict"] = {PropKind::Dictionary, [=](HostView& v, const Json& j) { thing(v).dict = j; }, {}, {}};
        p["mode"] = {PropKind::Enum, [=](HostView& v, const Json& j) { thing(v).mode = j.get<int>(); }, {}, modes()};
        // An event has no value setter, only a binder that stores the block; true subscribes and
        // false later leaves the view with an empty block.
        p["onDone"] = {PropKind::Event, {}, [=](HostView& v, EventBlock b) { thing(v).onDone = std::move(b); }, {}};
        return p;
    }
    std::map<std::string, CommandFn> commands() override {
        std::map<std::string, CommandFn> c;
        // Records the calling thread, then queues a UI block that looks the tag up in the view
        // registry and resolves with that view's text.
        c["finish"] = [this](const Json& args, const Promise& promise) {
            commandThread = std::this_thread::get_id();
            const int tag = args.at(0).get<int>();
            host()->addUIBlock([tag, promise, this](const Host::ViewRegistry& registry) {
                auto it = registry.find(tag);
                // An unknown tag, or a view that is not a Thing, logs an error and returns without
                // settling, which is why p2 stays pending.
                auto* view = it == registry.end() ? nullptr : dynamic_cast<Thing*>(it->second.get());
                if (!view) {
                    host()->logError(__FILE__, __LINE__, "Invalid view returned from registry, expecting Thing");
                    return;
                }
                uiOnMain = MainLoop::isMainThread();
                promise.resolve(view->text);
                // The second resolve is ignored: only the line resolving with hello reaches the
                // output.
                promise.resolve("twice");  // settles once
            });
        };
        c["fail"] = [](const Json&, const Promise& promise) { promise.reject("ERROR", "fail"); };
        c["work"] = [](const Json& args, const Promise& promise) {
            // A command that keeps its method queue busy a while before it answers.
            std::this_thread::sleep_for(std::chrono::milliseconds(args.at(0).get<int>()));
            promise.resolve("worked");
        };
        return c;
    }
    // Written by the finish command on the method queue; the test reads it only after the
    // command's results have been delivered.
    std::thread::id commandThread;
    std::atomic<bool> uiOnMain{false};
};

// Float accepts the integer 2 and gives 2.0; Bool refuses 0 and 1; null gives each kind's empty
// value: null for String, false for Bool, an empty object for Dictionary; Event accepts only a
// bool.
TEST(HostConversions, Table) {
    struct Case {
        PropKind kind;
        Json in;
        bool ok;
        Json out;
    } cases[] = {
        {PropKind::String, "abc", true, "abc"},   {PropKind::String, nullptr, true, nullptr},
        {PropKind::String, 3, false, nullptr},    {PropKind::Float, 0.5, true, 0.5},
        {PropKind::Float, 2, true, 2.0},          {PropKind::Float, "0.5", false, nullptr},
        {PropKind::Bool, true, true, true},       {PropKind::Bool, 0, false, nullptr},
        {PropKind::Bool, 1, false, nullptr},      {PropKind::Bool, nullptr, true, false},
        {PropKind::Bool, "yes", false, nullptr},  {PropKind::Dictionary, {{"a", 1}}, true, {{"a", 1}}},
        {PropKind::Dictionary, nullptr, true, Json::object()}, {PropKind::Dictionary, "x", false, nullptr},
        {PropKind::Event, true, true, true},      {PropKind::Event, false, true, false},
        {PropKind::Event, "x", false, nullptr},
    };
    for (const Case& c : cases) {
        PropDef def;
        def.kind = c.kind;
        Json out;
        std::string error;
        // The input's JSON text is attached so a failing row can be identified.
        EXPECT_EQ(convertProperty(def, c.in, out, &error), c.ok) << c.in.dump();
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.in.dump();
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // An enumeration takes a name, a whole number or null: other types are wrong.
    struct EnumType {
        Json in;
        bool ok;
    } enumTypes[] = {{"modeAspectFill", true}, {"nope", true}, {1, true}, {7, true}, {nullptr, true},
                     {1.5, false},             {true, false},  {Json::array({1}), false}, {Json::object(), false}};
    PropDef enumDef;
    enumDef.kind = PropKind::Enum;
    enumDef.mapping = modes();
    for (const EnumType& e : enumTypes) {
        Json out;
        std::string error;
        EXPECT_EQ(convertProperty(enumDef, e.in, out, &error), e.ok) << e.in.dump();
        EXPECT_EQ(error.empty(), e.ok) << e.in.dump();
    }
    const EnumMapping& m = *modes();
    struct EnumCase {
        Json in;
        int out;
    } enums[] = {{nullptr, 2}, {Json(), 2}, {"modeAspectFill", 1}, {"modeDefault", 0}, {"modeFill", 0},
                 {"nope", 2},  {7, 2},      {1, 1},                {0, 0},             {1.5, 2}};
    // convertEnum maps known names and numbers to their values and falls back to 2 for null, nope,
    // 7 and 1.5.
    for (const EnumCase& e : enums) EXPECT_EQ(convertEnum(m, e.in), e.out) << e.in.dump();
}

TEST(Host, ViewsPropertiesCommandsAndEvents) {
    std::vector<Json> lines;
    auto manager = std::make_shared<ThingManager>();
    {
        Host host([&](const Json& line) { lines.push_back(line); });
        host.registerViewManager(manager);
        std::string error;
        // A module name with no registered view manager fails the mount and names the view in the
        // error.
        EXPECT_FALSE(host.mount("Nope", 1, Json::object(), &error));
        EXPECT_NE(error.find("unknown view Nope"), std::string::npos);

        // The enum is given by name and arrives as 1; onDone true subscribes the view to the
        // event.
        ASSERT_TRUE(host.mount("Thing", 1, {{"text", "hello"}, {"amount", 0.25}, {"mode", "modeAspectFill"}, {"onDone", true}},
                               &error))
            << error;
        auto thing = std::dynamic_pointer_cast<Thing>(host.viewForTag(1));
        ASSERT_TRUE(thing);
        EXPECT_EQ(thing->text, "hello");
        EXPECT_EQ(thing->amount, 0.25);
        EXPECT_EQ(thing->mode, 1);
        ASSERT_EQ(thing->batches.size(), 1u);
        EXPECT_EQ(thing->batches[0].size(), 4u);
        ASSERT_TRUE(thing->onDone);

        // A wrong type is reported and that property is skipped; the others still apply.
        zavtest::LogCapture log;
        // setProps reports failure if any property fails, yet applies the rest: amount keeps 0.25,
        // flag is set, and the new batch holds only flag.
        EXPECT_FALSE(host.setProps(1, {{"amount", "lots"}, {"flag", true}}, &error));
        EXPECT_TRUE(log.contains("Thing property \"amount\": expected a number"));
        EXPECT_EQ(thing->amount, 0.25);
        EXPECT_TRUE(thing->flag);
        EXPECT_EQ(thing->batches.back(), (std::vector<std::string>{"flag"}));

        ASSERT_TRUE(host.setFrame(1, Rect{0, 0, 390, 844}, &error));
        EXPECT_EQ(thing->frames.back(), (Rect{0, 0, 390, 844}));

        // An event sent from another thread reaches the output on the main loop.
        std::thread([&] { thing->onDone(Json{{"value", 1}}); }).join();
        // finish on tag 1 resolves with hello, tag 99 stays pending, fail rejects, and an unknown
        // method gives back a promise that never settles.
        Promise p = host.callCommand("Thing", "finish", {1}, "p1", &error);
        Promise q = host.callCommand("Thing", "finish", {99}, "p2", &error);  // no such view: stays pending
        Promise r = host.callCommand("Thing", "fail", Json::array(), "p3", &error);
        EXPECT_FALSE(host.callCommand("Thing", "nope", {}, "p4", &error).settled());
        // Waits for the event line and the two settled promises; the extra 50 ms of pumping gives
        // any further line time to appear, so the size check of 3 catches extras.
        ASSERT_TRUE(MainLoop::main().runUntil([&] { return lines.size() >= 3; }, zavtest::kEventWait));
        MainLoop::main().runUntil([] { return false; }, 50ms);
        // The command ran off the test thread, while its UI block ran on the main loop.
        EXPECT_NE(manager->commandThread, std::this_thread::get_id());
        EXPECT_TRUE(manager->uiOnMain.load());
        EXPECT_TRUE(log.contains("Invalid view returned from registry, expecting Thing"));
        EXPECT_EQ(host.pendingPromises(), (std::vector<std::string>{"p2"}));
        ASSERT_EQ(lines.size(), 3u);
        // The event was sent before any command was called, so it comes first; p1 and p3 may
        // arrive in either order, hence the searches.
        EXPECT_EQ(lines[0], (Json{{"event", "onDone"}, {"tag", 1}, {"payload", {{"value", 1}}}}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), Json{{"promise", "p1"}, {"resolve", "hello"}}), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            Json{{"promise", "p3"}, {"reject", {{"code", "ERROR"}, {"message", "fail"}}}}),
                  lines.end());

        // Unsubscribing drops the handler.
        host.setProps(1, {{"onDone", false}}, &error);
        // Setting onDone to false leaves the view with an empty block.
        EXPECT_FALSE(thing->onDone);

        // Unmount calls removeFromSuperview once and forgets the tag, so a second unmount of the
        // same tag fails.
        ASSERT_TRUE(host.unmount(1, &error));
        EXPECT_EQ(thing->removed, 1);
        EXPECT_EQ(host.viewForTag(1), nullptr);
        EXPECT_FALSE(host.unmount(1, &error));
    }
}

TEST(Host, DeliverQueuedReturnsOnceEveryQueuedCommandRanAndItsLinesAreOut) {
    std::vector<Json> lines;
    auto manager = std::make_shared<ThingManager>();
    Host host([&](const Json& line) { lines.push_back(line); });
    host.registerViewManager(manager);
    std::string error;
    ASSERT_TRUE(host.mount("Thing", 1, {{"text", "hello"}}, &error)) << error;
    // Lines produced by the mount are flushed and then discarded so that only command results are
    // counted.
    MainLoop::main().runPending();
    lines.clear();
    // Queued behind a busy command: one settled by a UI block on the main loop, one on
    // the method queue, one that never settles.
    host.callCommand("Thing", "work", {200}, "w", &error);
    host.callCommand("Thing", "finish", {1}, "p1", &error);
    host.callCommand("Thing", "fail", Json::array(), "p3", &error);
    host.callCommand("Thing", "finish", {99}, "p2", &error);
    EXPECT_TRUE(lines.empty());  // nothing has been delivered yet
    // Returns true once every queued command has run and the lines of those that settled are out;
    // the never-settling p2 does not hold it back.
    ASSERT_TRUE(host.deliverQueued(zavtest::kEventWait));
    EXPECT_EQ(host.pendingPromises(), (std::vector<std::string>{"p2"}));
    ASSERT_EQ(lines.size(), 3u);
    // The method queue runs commands in call order, so the busy command's result is the first
    // line.
    EXPECT_EQ(lines[0], (Json{{"promise", "w"}, {"resolve", "worked"}}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), Json{{"promise", "p1"}, {"resolve", "hello"}}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        Json{{"promise", "p3"}, {"reject", {{"code", "ERROR"}, {"message", "fail"}}}}),
              lines.end());
    // With nothing queued it returns at once.
    EXPECT_TRUE(host.deliverQueued(zavtest::kEventWait));
    // The second call delivered nothing new.
    EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
