// The rooms lean only downwards. Every header of ours is included by its path from the source root
// ("platform/media/zavAsset.h"), so an include names the room it reaches into: a file includes headers of
// its own room or of a room below it, never of a room beside or above it (the build refuses those too:
// cmake/zavRooms.cmake). And no file leans on itself through others: the files (a header with its
// sources) include each other in no cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The folders that hold our sources, from the root.
const char* const kHouse[] = {"source", "platform", "ios", "editor", "app", "tools", "bench", "tests", "examples"};
// Headers the build makes (not in the sources), included by their names.
const std::set<std::string> kGenerated = {"zavVersion.h"};

bool isSource(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

// Every source file under the given folders of root, by its path from root.
std::vector<std::string> sourcesUnder(const fs::path& root, std::initializer_list<const char*> folders) {
    std::vector<std::string> files;
    for (const char* folder : folders) {
        if (!fs::exists(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder))
            if (entry.is_regular_file() && isSource(entry.path()))
                files.push_back(entry.path().lexically_relative(root).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> houseSources(const fs::path& root) {
    std::vector<std::string> files;
    for (const char* folder : kHouse) {
        auto more = sourcesUnder(root, {folder});
        files.insert(files.end(), more.begin(), more.end());
    }
    return files;
}

// Calls fn(line number, name) for each quoted include of the file.
void forEachInclude(const fs::path& file, const std::function<void(int, const std::string&)>& fn) {
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_search(line, m, include)) fn(number, m[1].str());
    }
}

// A file's unit: its path without the extension (a header and its source are one file here).
std::string unitOf(const std::string& path) { return fs::path(path).replace_extension().generic_string(); }

// The include cycles between the units of the given files (paths from root): each cycle as the
// units along it, the first repeated at the end. Includes of what is not under root, and the edges
// (from unit, to unit) in leftOut, are left out.
using Edge = std::pair<std::string, std::string>;
std::vector<std::vector<std::string>> includeCycles(const fs::path& root, const std::vector<std::string>& files,
                                                    const std::set<Edge>& leftOut = {}) {
    std::map<std::string, std::set<std::string>> edges;
    for (const auto& file : files) {
        edges[unitOf(file)];
        forEachInclude(root / file, [&](int, const std::string& name) {
            if (!fs::is_regular_file(root / name)) return;
            const std::string to = unitOf(fs::path(name).lexically_normal().generic_string());
            if (to != unitOf(file) && !leftOut.count({unitOf(file), to})) edges[unitOf(file)].insert(to);
        });
    }
    // Depth first; an edge back to a unit on the path closes a cycle.
    std::vector<std::vector<std::string>> cycles;
    std::map<std::string, int> state;  // 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string&)> visit = [&](const std::string& unit) {
        state[unit] = 1;
        path.push_back(unit);
        for (const auto& next : edges[unit]) {
            if (state[next] == 1) {
                std::vector<std::string> cycle(std::find(path.begin(), path.end(), next), path.end());
                cycle.push_back(next);
                cycles.push_back(cycle);
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[unit] = 2;
    };
    for (const auto& [unit, to] : edges)
        if (state[unit] == 0) visit(unit);
    return cycles;
}

std::string describe(const std::vector<std::string>& cycle) {
    std::string text;
    for (const auto& unit : cycle) text += (text.empty() ? "" : " -> ") + unit;
    return text;
}

TEST(HouseLayout, EveryIncludeOfOursIsByItsPathFromTheRoot) {
    const fs::path root(ZAV_SOURCE_DIR);
    size_t includes = 0;
    for (const auto& file : houseSources(root)) {
        forEachInclude(root / file, [&](int number, const std::string& name) {
            ++includes;
            if (kGenerated.count(name)) return;
            EXPECT_TRUE(fs::is_regular_file(root / name) && fs::path(name).lexically_normal().generic_string() == name)
                << file << ":" << number << " includes \"" << name << "\", which is no path from the root";
        });
    }
    EXPECT_GT(includes, 1000u);
}

// The rooms of the product and their floors. A room stands on the rooms of its part below it and on the
// parts below its part: the engine (source/), the stand-in platform (platform/), then the pipeline
// (ios/interfaces) and, beside it, the editor; the host's modules (ios/src) on the pipeline; the app on them.
struct Room {
    int part;   // the floor of its part
    int floor;  // its floor within its part
    std::string partName;
};
const std::map<std::string, Room> kRooms = {
    {"source/common", {0, 0, "engine"}},
    {"source/filters", {0, 1, "engine"}},
    {"source/filters/rules", {0, 2, "engine"}},
    {"platform/files", {1, 0, "platform"}},
    {"platform/json", {1, 1, "platform"}},
    {"platform/dispatch", {1, 1, "platform"}},
    {"platform/image", {1, 1, "platform"}},
    {"platform/ui", {1, 2, "platform"}},
    {"platform/gl", {1, 3, "platform"}},
    {"platform/media", {1, 4, "platform"}},
    {"platform/capture", {1, 5, "platform"}},
    {"platform/host", {1, 6, "platform"}},
    {"ios/interfaces/core", {2, 0, "pipeline"}},
    {"ios/interfaces/host", {2, 1, "pipeline"}},
    {"ios/interfaces/movie", {2, 1, "pipeline"}},
    {"ios/interfaces/camera", {2, 2, "pipeline"}},
    {"ios/interfaces/image", {2, 2, "pipeline"}},
    {"ios/interfaces/video", {2, 2, "pipeline"}},
    {"editor", {2, 0, "editor"}},
    {"ios/src", {3, 0, "host modules"}},
    {"app", {4, 0, "app"}},
};

bool standsOn(const std::string& room, const std::string& below) {
    if (room == below) return true;
    const Room& a = kRooms.at(room);
    const Room& b = kRooms.at(below);
    if (a.partName == b.partName) return b.floor < a.floor;
    return b.part < a.part;
}

// Checks the includes of every file of the rooms whose paths start with prefix; returns how many
// reach into another room.
size_t checkRooms(const std::string& prefix) {
    const fs::path root(ZAV_SOURCE_DIR);
    size_t includes = 0;
    for (const auto& [room, place] : kRooms) {
        if (room.rfind(prefix, 0) != 0) continue;
        for (const auto& entry : fs::directory_iterator(root / room)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const std::string file = entry.path().lexically_relative(root).generic_string();
            forEachInclude(entry.path(), [&](int number, const std::string& name) {
                if (kGenerated.count(name)) return;
                const std::string target = fs::path(name).parent_path().generic_string();
                if (!kRooms.count(target)) {
                    ADD_FAILURE() << file << ":" << number << " includes " << name << ", which is in no room";
                    return;
                }
                if (target == room) return;
                ++includes;
                EXPECT_TRUE(standsOn(room, target)) << file << ":" << number << " leans on " << target;
            });
        }
    }
    return includes;
}

TEST(HouseLayout, PipelineRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    // Every folder under ios/interfaces is a room of the table.
    const fs::path interfaces = fs::path(ZAV_SOURCE_DIR) / "ios" / "interfaces";
    for (const auto& entry : fs::directory_iterator(interfaces))
        if (entry.is_directory()) {
            EXPECT_TRUE(kRooms.count("ios/interfaces/" + entry.path().filename().string()))
                << "a room with no floor: " << entry.path().filename();
        }
    EXPECT_GT(checkRooms("ios/interfaces/"), 40u);
}

// Above the pipeline stand the host's modules (ios/src) and the app: nothing in the pipeline
// includes their headers.
TEST(HouseLayout, ThePipelineIncludesNothingOfTheHostModulesOrTheApp) {
    const fs::path root(ZAV_SOURCE_DIR);
    for (const auto& file : sourcesUnder(root, {"ios/interfaces"}))
        forEachInclude(root / file, [&](int number, const std::string& name) {
            if (name.rfind("ios/src/", 0) == 0 || name.rfind("app/", 0) == 0)
                ADD_FAILURE() << file << ":" << number << " reaches up into " << name;
        });
}

TEST(HouseLayout, PlatformRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    for (const auto& entry : fs::directory_iterator(fs::path(ZAV_SOURCE_DIR) / "platform"))
        if (entry.is_directory()) {
            EXPECT_TRUE(kRooms.count("platform/" + entry.path().filename().string()))
                << "a room with no floor: " << entry.path().filename();
        }
    EXPECT_GT(checkRooms("platform/"), 40u);
}

TEST(HouseLayout, EngineRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    EXPECT_GT(checkRooms("source/"), 40u);
    // The rule language has a room of its own.
    const fs::path rules = fs::path(ZAV_SOURCE_DIR) / "source" / "filters" / "rules";
    for (const char* header : {"zavEffectRuleTokenizer.h", "zavDataParsingEngine.h", "zavParserArgs.h", "zavRuleRows.h"})
        EXPECT_TRUE(fs::is_regular_file(rules / header)) << header;
}

TEST(HouseLayout, TheEditorTheHostModulesAndTheAppIncludeOnlyWhatIsBelowThem) {
    EXPECT_GT(checkRooms("editor") + checkRooms("ios/src") + checkRooms("app"), 40u);
}

// No file reaches itself through its includes (a .cpp counts as its header's: a.cpp
// including b.h and b.cpp including a.h tie a and b together).
TEST(HouseLayout, NoFilesIncludeEachOtherInACycle) {
    const fs::path root(ZAV_SOURCE_DIR);
    const auto files = houseSources(root);
    for (const auto& cycle : includeCycles(root, files))
        ADD_FAILURE() << "files that include each other: " << describe(cycle);
}

// The cycle finder on small trees of its own: a pair, a longer ring, and a tree without a cycle.
TEST(HouseLayout, TheCycleFinderFindsPairsAndLongerRings) {
    const fs::path root = fs::path(testing::TempDir()) / "zav-house-layout-fixture";
    fs::remove_all(root);
    auto write = [&](const std::string& path, std::initializer_list<const char*> includes) {
        fs::create_directories((root / path).parent_path());
        std::ofstream out(root / path);
        for (const char* name : includes) out << "#include \"" << name << "\"\n";
    };
    // a.cpp -> b.h, b.cpp -> a.h (each file's source includes the other's header).
    write("x/a.h", {});
    write("x/a.cpp", {"x/a.h", "y/b.h"});
    write("y/b.h", {});
    write("y/b.cpp", {"y/b.h", "x/a.h"});
    // c.h -> d.h -> e.h -> c.h.
    write("z/c.h", {"z/d.h"});
    write("z/d.h", {"z/e.h"});
    write("z/e.h", {"z/c.h"});
    // f -> g, g alone: no cycle.
    write("w/f.cpp", {"w/g.h"});
    write("w/g.h", {});
    const auto cycles = includeCycles(root, sourcesUnder(root, {"w", "x", "y", "z"}));
    std::vector<std::string> found;
    for (const auto& c : cycles) found.push_back(describe(c));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"x/a -> y/b -> x/a", "z/c -> z/d -> z/e -> z/c"}));
    EXPECT_TRUE(includeCycles(root, sourcesUnder(root, {"w"})).empty());
    // Leaving out one include of a ring leaves it open.
    EXPECT_EQ(includeCycles(root, sourcesUnder(root, {"z"}), {{"z/d", "z/e"}}).size(), 0u);
    EXPECT_EQ(includeCycles(root, sourcesUnder(root, {"x", "y", "z"}), {{"z/d", "z/e"}}).size(), 1u);
    fs::remove_all(root);
}

}  // namespace
