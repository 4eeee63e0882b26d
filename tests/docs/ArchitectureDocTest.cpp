// docs/architecture.md cannot fall behind the code: every path it names exists, every room of
// the engine, the platform and the pipeline is on its map, every function or class a stop of
// its roads names is in the file the stop gives it, the view and module names are the ones the
// host is given, and the README links it on its first screen.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ios/src/zavDERURUdazaManager.h"
#include "ios/src/zavDEZODUvozozManager.h"
#include "ios/src/zavRIZIVOvediManager.h"
#include "ios/src/zavVIVOrori.h"

namespace fs = std::filesystem;

namespace {

const fs::path kRoot(ZAV_SOURCE_DIR);

std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string architecture() { return readText(kRoot / "docs" / "architecture.md"); }

// The text of the section that starts with the heading, up to the next heading of its level.
std::string section(const std::string& text, const std::string& heading) {
    const size_t start = text.find("\n" + heading);
    if (start == std::string::npos) return {};
    const size_t end = text.find("\n## ", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The words in backticks, in order.
std::vector<std::string> quoted(const std::string& text) {
    static const std::regex code("`([^`]+)`");
    std::vector<std::string> out;
    for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

bool isPath(const std::string& word) {
    return word.find('/') != std::string::npos && word.find(' ') == std::string::npos;
}

// A name of the code: a function, class or table, with its class when it has one.
bool isCodeName(const std::string& word) {
    static const std::regex name("[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*");
    return std::regex_match(word, name);
}

// The stops of a road: its numbered items (with the lines under them) and its paragraphs.
std::vector<std::string> stops(const std::string& road) {
    std::vector<std::string> out;
    std::istringstream in(road);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line.rfind("#", 0) == 0) {
            out.emplace_back();
            continue;
        }
        const bool startsAStop = std::isdigit(static_cast<unsigned char>(line[0])) != 0;
        if (out.empty() || startsAStop) out.emplace_back();
        out.back() += line + "\n";
    }
    return out;
}

// Whether each part of the name (Class::function) is a word of one of the files, or of a file
// in one of the folders.
bool namedIn(const std::string& name, const std::vector<std::string>& places) {
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
        const size_t sep = name.find("::", from);
        parts.push_back(name.substr(from, sep == std::string::npos ? std::string::npos : sep - from));
        if (sep == std::string::npos) break;
        from = sep + 2;
    }
    auto holds = [&](const fs::path& file) {
        const std::string text = readText(file);
        for (const std::string& part : parts)
            if (!std::regex_search(text, std::regex("\\b" + part + "\\b"))) return false;
        return true;
    };
    for (const std::string& place : places) {
        const fs::path path = kRoot / place;
        if (fs::is_directory(path)) {
            for (const auto& entry : fs::directory_iterator(path))
                if (entry.is_regular_file() && holds(entry.path())) return true;
        } else if (fs::is_regular_file(path) && holds(path)) {
            return true;
        }
    }
    return false;
}

TEST(ArchitectureDoc, EveryPathAndLinkItNamesExists) {
    const std::string text = architecture();
    ASSERT_FALSE(text.empty());
    size_t paths = 0;
    for (const std::string& word : quoted(text)) {
        if (!isPath(word)) continue;
        ++paths;
        EXPECT_TRUE(fs::exists(kRoot / word)) << word;
    }
    EXPECT_GT(paths, 50u);
    static const std::regex link(R"re(\]\(([^)#]+)\))re");
    size_t links = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it, ++links)
        EXPECT_TRUE(fs::exists(kRoot / "docs" / (*it)[1].str())) << (*it)[1];
    EXPECT_GE(links, 2u);
}

TEST(ArchitectureDoc, EveryRoomIsOnTheMap) {
    const std::string rooms = section(architecture(), "## The rooms");
    ASSERT_FALSE(rooms.empty());
    std::set<std::string> listed;
    std::istringstream in(rooms);
    std::string line;
    static const std::regex item("^- `([^`]+)`");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, item)) listed.insert(m[1]);
    }
    for (const char* house : {"source", "platform", "ios/interfaces"}) {
        for (const auto& entry : fs::recursive_directory_iterator(kRoot / house)) {
            if (!entry.is_directory()) continue;
            const std::string room = entry.path().lexically_relative(kRoot).string();
            EXPECT_TRUE(listed.count(room)) << room << " is not on the map";
        }
    }
    for (const char* room : {"source/common", "ios/src", "editor/", "app/", "tools/"})
        EXPECT_TRUE(listed.count(room)) << room;
}

// Each stop of a road gives the file of each function or class it names: the first path that
// follows the name in the stop ("`ZAVImage::updateFilter` (`ios/interfaces/image/zavImage.cpp`)",
// or a list of names before one path), or, for a name after the stop's last path, that path. A
// function renamed, moved or gone, or a name given the wrong file, makes the stop untrue, and
// this test says which.
TEST(ArchitectureDoc, EveryNameOnTheRoadsIsInTheFileItIsGiven) {
    const std::string text = architecture();
    size_t names = 0;
    for (const char* heading : {"## A look's road", "## A movie's road"}) {
        const std::string road = section(text, heading);
        ASSERT_FALSE(road.empty()) << heading;
        for (const std::string& stop : stops(road)) {
            const std::vector<std::string> words = quoted(stop);
            for (size_t i = 0; i < words.size(); ++i) {
                if (isPath(words[i]) || !isCodeName(words[i])) continue;
                std::string place;
                for (size_t j = i + 1; j < words.size() && place.empty(); ++j)
                    if (isPath(words[j])) place = words[j];
                for (size_t j = i; j-- > 0 && place.empty();)
                    if (isPath(words[j])) place = words[j];
                ++names;
                EXPECT_TRUE(namedIn(words[i], {place}))
                    << heading << ": `" << words[i] << "` is not in `" << place << "`, the file " << stop << "gives it";
            }
        }
    }
    EXPECT_GT(names, 60u);
}

TEST(ArchitectureDoc, TheConventionalNamesAreTheHostsOwn) {
    const std::string names = section(architecture(), "## Names that come from the system's conventions");
    ASSERT_FALSE(names.empty());
    std::vector<std::unique_ptr<platform::ViewManager>> managers;
    managers.push_back(std::make_unique<ZAV::RIZIVOvediManager>());
    managers.push_back(std::make_unique<ZAV::DERURUdazaManager>());
    managers.push_back(std::make_unique<ZAV::DEZODUvozozManager>());
    for (const auto& m : managers)
        EXPECT_NE(names.find("| \"" + m->moduleName() + "\" |"), std::string::npos) << m->moduleName();
    EXPECT_NE(names.find(std::string("| \"") + ZAV::VIVOrori::moduleName_() + "\" |"), std::string::npos);
    // Every name of the code the table gives is in a place its row names.
    std::istringstream in(names);
    std::string row;
    size_t checked = 0;
    while (std::getline(in, row)) {
        if (row.rfind("| ", 0) != 0 || row.rfind("| name", 0) == 0) continue;
        std::vector<std::string> places, codeNames;
        // After the first cell, the name the row explains.
        for (const std::string& word : quoted(row.substr(row.find(" |", 1)))) {
            if (isPath(word))
                places.push_back(word);
            else if (isCodeName(word))
                codeNames.push_back(word);
        }
        for (const std::string& name : codeNames) {
            ++checked;
            EXPECT_TRUE(namedIn(name, places)) << "`" << name << "` is in none of " << row;
        }
    }
    EXPECT_GE(checked, 7u);
}

// The README's first screen (what comes before its first section) links the page, first of
// all its links.
TEST(ArchitectureDoc, TheReadmeLinksItOnItsFirstScreen) {
    const std::string readme = readText(kRoot / "README.md");
    const size_t link = readme.find("](docs/architecture.md)");
    ASSERT_NE(link, std::string::npos);
    EXPECT_LT(link, readme.find("\n## "));
    EXPECT_EQ(readme.find("]("), link);
}

}  // namespace
