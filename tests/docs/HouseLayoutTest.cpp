// The rooms lean only downwards: a file under ios/interfaces includes headers of its own room or of
// a room below it, never of a room beside or above it; the same holds for the rooms of platform/ and
// of the engine (source/), whose headers are included by their bare names.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

// Calls fn(line number, header) for each header of ours the file includes by its bare name.
template <class Fn>
void forEachBareInclude(const fs::path& file, Fn fn) {
    static const std::regex include(R"re(^\s*#\s*include\s*"(zav[A-Za-z0-9]+\.h)")re");
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (std::regex_search(line, m, include)) fn(number, m[1].str());
    }
}

// The floor of each room: the views (camera, image, video) stand on what the host's views share (host)
// and on movies (movie), which stand on the core.
const std::map<std::string, int> kFloors = {{"core", 0}, {"host", 1}, {"movie", 1},
                                            {"camera", 2}, {"image", 2}, {"video", 2}};

TEST(HouseLayout, PipelineRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    const fs::path interfaces = fs::path(ZAV_SOURCE_DIR) / "ios" / "interfaces";
    const std::regex include(R"re(^\s*#\s*include\s*"([a-z]+)/[^"]+")re");
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(interfaces)) {
        if (!entry.is_regular_file()) continue;
        const std::string room = entry.path().parent_path().filename().string();
        ASSERT_TRUE(kFloors.count(room)) << "a room with no floor: " << room;
        ++files;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const std::string target = m[1];
            ASSERT_TRUE(kFloors.count(target)) << entry.path() << ":" << number << " includes an unknown room";
            if (target == room) continue;
            EXPECT_LT(kFloors.at(target), kFloors.at(room))
                << entry.path().lexically_relative(interfaces) << ":" << number << " leans on " << target;
        }
    }
    EXPECT_GT(files, 40u);
}

// Above the pipeline stand the host's modules (ios/src) and the app: nothing in the pipeline
// includes their headers, which are found by their bare names.
TEST(HouseLayout, ThePipelineIncludesNothingOfTheHostModulesOrTheApp) {
    const fs::path root(ZAV_SOURCE_DIR);
    std::map<std::string, std::string> above;
    for (const char* dir : {"ios/src", "app"})
        for (const auto& entry : fs::directory_iterator(root / dir))
            if (entry.path().extension() == ".h") above[entry.path().filename().string()] = dir;
    ASSERT_FALSE(above.empty());
    const std::regex include(R"re(^\s*#\s*include\s*"([^"/]+\.h)")re");
    for (const auto& entry : fs::recursive_directory_iterator(root / "ios" / "interfaces")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (std::regex_search(line, m, include) && above.count(m[1]))
                ADD_FAILURE() << entry.path().lexically_relative(root) << ":" << number << " reaches up into "
                              << above.at(m[1]) << " (" << m[1] << ")";
        }
    }
}

// The stand-in platform's floors: files (reading, temporaries, outputs put in place) at the bottom; JSON
// reading, queues and stills on them; views on those; GL views on views; movies on GL; the camera on
// movies; the host on everything.
const std::map<std::string, int> kPlatformFloors = {{"files", 0}, {"json", 1},  {"dispatch", 1},
                                                    {"image", 1}, {"ui", 2},    {"gl", 3},
                                                    {"media", 4}, {"capture", 5}, {"host", 6}};

TEST(HouseLayout, PlatformRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    const fs::path platform = fs::path(ZAV_SOURCE_DIR) / "platform";
    std::map<std::string, std::string> roomOfHeader;
    for (const auto& entry : fs::recursive_directory_iterator(platform))
        if (entry.is_regular_file() && entry.path().extension() == ".h")
            roomOfHeader[entry.path().filename().string()] = entry.path().parent_path().filename().string();
    size_t includes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(platform)) {
        if (!entry.is_regular_file()) continue;
        const std::string room = entry.path().parent_path().filename().string();
        ASSERT_TRUE(kPlatformFloors.count(room)) << "a room with no floor: " << room;
        forEachBareInclude(entry.path(), [&](int number, const std::string& header) {
            const auto found = roomOfHeader.find(header);
            if (found == roomOfHeader.end() || found->second == room) return;
            ++includes;
            EXPECT_LT(kPlatformFloors.at(found->second), kPlatformFloors.at(room))
                << entry.path().lexically_relative(platform) << ":" << number << " leans on " << found->second;
        });
    }
    EXPECT_GT(includes, 40u);
}

// The engine's floors: the core (GL utilities, the filter interface, the image handler), the filter
// classes on it, and the rule language (tokenizer, keyword tables, parsers) on the filters.
const std::map<std::string, int> kEngineFloors = {{"source/common", 0}, {"source/filters", 1},
                                                  {"source/filters/rules", 2}};

TEST(HouseLayout, EngineRoomsIncludeOnlyTheirOwnOrLowerRooms) {
    const fs::path root(ZAV_SOURCE_DIR);
    std::map<std::string, std::string> roomOfHeader;
    for (const auto& [room, floor] : kEngineFloors)
        for (const auto& entry : fs::directory_iterator(root / room))
            if (entry.path().extension() == ".h") roomOfHeader[entry.path().filename().string()] = room;
    size_t includes = 0;
    for (const auto& [name, level] : kEngineFloors) {
        const std::string room = name;
        const int floor = level;
        for (const auto& entry : fs::directory_iterator(root / room)) {
            if (!entry.is_regular_file()) continue;
            forEachBareInclude(entry.path(), [&](int number, const std::string& header) {
                const auto found = roomOfHeader.find(header);
                if (found == roomOfHeader.end()) {
                    ADD_FAILURE() << entry.path() << ":" << number << " includes " << header
                                  << ", which is in no room of the engine";
                    return;
                }
                if (found->second == room) return;
                ++includes;
                EXPECT_LT(kEngineFloors.at(found->second), floor)
                    << entry.path().lexically_relative(root) << ":" << number << " leans on " << found->second;
            });
        }
    }
    EXPECT_GT(includes, 40u);
    // The rule language has a room of its own.
    for (const char* header : {"zavEffectRuleTokenizer.h", "zavDataParsingEngine.h", "zavParserArgs.h", "zavRuleRows.h"})
        EXPECT_EQ(roomOfHeader[header], "source/filters/rules") << header;
}

}  // namespace
