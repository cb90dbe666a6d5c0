// The folders of src/ are the layers of the program, and every include of a
// source file names a header of its own layer or of one below it; the client
// (sync) and the time server (server) are siblings that never include each
// other. The build enforces the order between the libraries; this scan
// catches an include that points up before it becomes a link edge, and names
// the file and the line. The table is the one in the head of
// src/CMakeLists.txt: a new folder joins it there and here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each folder's layer, from the bottom. Folders of one layer may include
// each other unless they are siblings (below).
const std::map<std::string, int> layers = {
    {"base", 0},
    {"nexio", 1},
    {"config", 2},
    {"clock", 2},
    {"ntp", 3},
    {"sync", 4},
    {"server", 4},
    {"shell", 5},
};

// Folders of one layer that must not include each other.
const std::set<std::pair<std::string, std::string>> siblings = {{"sync", "server"}, {"server", "sync"}};

struct tinclude {
    std::string file; // relative to src/
    int line = 0;
    std::string name; // as written between the quotes
};

const fs::path sourcefolder = fs::path(VALTORIN_SOURCE_DIR) / "src";

// Every #include "..." of the source and header files under src/.
std::vector<tinclude> includes()
{
    static const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    std::vector<tinclude> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sourcefolder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch match;
            if (std::regex_search(text, match, include))
                found.push_back({fs::relative(entry.path(), sourcefolder).generic_string(), number, match[1]});
        }
    }
    return found;
}

std::string folderof(const std::string& path)
{
    const size_t slash = path.find('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Whether a folder of src/ holds a file of this name.
bool insources(const std::string& name)
{
    for (const auto& [folder, layer] : layers)
        if (fs::exists(sourcefolder / folder / name))
            return true;
    return false;
}

// What is wrong with one include; empty when nothing is. A name without a
// folder is a header the build makes (the Windows message table's), unless
// a folder of src/ holds it.
std::string fault(const tinclude& include)
{
    const std::string from = folderof(include.file);
    const std::string to = folderof(include.name);
    if (!layers.contains(from))
        return "the folder " + from + " is in no layer";
    if (to.empty() && !insources(include.name))
        return "";
    if (!layers.contains(to))
        return "names no folder of the layers (write \"folder/name.h\")";
    if (layers.at(to) > layers.at(from))
        return "points up, from " + from + " to " + to;
    if (siblings.contains({from, to}))
        return "joins the siblings " + from + " and " + to;
    return "";
}

// The unit of a file: its name without the platform suffix and extension.
std::string unitof(const std::string& path)
{
    static const std::regex platform(R"(_(posix|win32)$)");
    const fs::path name(path);
    return std::regex_replace((name.parent_path() / name.stem()).generic_string(), platform, "");
}

} // namespace

TEST(Layers, EveryIncludePointsToItsOwnLayerOrBelow)
{
    const std::vector<tinclude> found = includes();
    ASSERT_GT(found.size(), 100u) << "no sources under " << sourcefolder;
    for (const tinclude& include : found) {
        const std::string why = fault(include);
        EXPECT_TRUE(why.empty()) << "src/" << include.file << ":" << include.line << ": #include \"" << include.name
                                 << "\" " << why;
    }
}

// The start of the program goes one way, main, the roads, the service runner,
// the engine: no unit of the shell includes, however indirectly, a unit that
// includes it back.
TEST(Layers, TheShellsUnitsIncludeEachOtherInOneDirection)
{
    std::map<std::string, std::set<std::string>> graph;
    for (const tinclude& include : includes())
        if (folderof(include.file) == "shell" && folderof(include.name) == "shell"
            && unitof(include.file) != unitof(include.name))
            graph[unitof(include.file)].insert(unitof(include.name));
    for (const auto& [unit, direct] : graph) {
        std::set<std::string> reached;
        std::vector<std::string> pending(direct.begin(), direct.end());
        while (!pending.empty()) {
            const std::string next = pending.back();
            pending.pop_back();
            if (reached.insert(next).second)
                for (const std::string& further : graph[next])
                    pending.push_back(further);
        }
        EXPECT_FALSE(reached.contains(unit)) << "src/" << unit << " includes a unit that includes it back";
    }
}
