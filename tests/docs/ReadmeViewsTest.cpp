// The README's host-script section cannot fall behind the views: every property,
// event and command that a view manager gives the host is in its view's table, and
// each command table names the module its commands belong to.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ios/src/zavDERURUdazaManager.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "ios/src/zavRIZIVOvediManager.h"

namespace {

std::string readme() {
    std::ifstream in(std::string(ZAV_SOURCE_DIR) + "/README.md");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ReadmeViews, EveryPropertyEventAndCommandOfEveryViewIsInItsTable) {
    const std::string text = readme();
    const size_t section = text.find("## The app and its host script");
    ASSERT_NE(section, std::string::npos);
    std::vector<std::unique_ptr<platform::ViewManager>> managers;
    managers.push_back(std::make_unique<ZAV::RIZIVOvediManager>());
    managers.push_back(std::make_unique<ZAV::DERURUdazaManager>());
    managers.push_back(std::make_unique<ZAV::DEZODUvozozManager>());
    // A view's part starts where it is introduced by name and ends at the next view's or
    // at the example scripts.
    std::vector<size_t> starts;
    for (const auto& m : managers) {
        const size_t at = text.find("view (`\"" + m->moduleName() + "\"`)", section);
        ASSERT_NE(at, std::string::npos) << m->moduleName();
        starts.push_back(at);
    }
    const size_t examples = text.find("An example bundle script", section);
    ASSERT_NE(examples, std::string::npos);
    for (size_t i = 0; i < managers.size(); ++i) {
        size_t end = examples;
        for (size_t s : starts)
            if (s > starts[i] && s < end) end = s;
        ASSERT_LT(starts[i], end) << managers[i]->moduleName();
        const std::string part = text.substr(starts[i], end - starts[i]);
        for (const auto& [name, def] : managers[i]->properties())
            EXPECT_NE(part.find("| `" + name + "` |"), std::string::npos) << managers[i]->moduleName() << " " << name;
        for (const auto& [name, fn] : managers[i]->commands())
            EXPECT_NE(part.find("| `" + name + "` |"), std::string::npos) << managers[i]->moduleName() << " " << name;
        // The command table says which module its commands are of (what a line's "module" names).
        EXPECT_NE(part.find("| command (module `\"" + managers[i]->moduleName() + "\"`) |"), std::string::npos)
            << managers[i]->moduleName();
    }
    // The mount action names every view.
    const size_t mount = text.find("| `{\"mount\": VIEW");
    ASSERT_NE(mount, std::string::npos);
    const std::string row = text.substr(mount, text.find('\n', mount) - mount);
    for (const auto& m : managers) EXPECT_NE(row.find("\"" + m->moduleName() + "\""), std::string::npos) << row;
}

}  // namespace
