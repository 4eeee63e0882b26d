// The pipeline's rooms lean only downwards: a file under ios/interfaces includes headers of its own
// room or of a room below it, never of a room beside or above it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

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

}  // namespace
