// The folders of src/ are the layers of the program, and every include of a
// source file names a header of its own layer or of one below it; the client
// (sync) and the time server (server) are siblings that never include each
// other. The build enforces the order between the libraries; this scan
// catches an include that points up before it becomes a link edge, and names
// the file and the line. Within the shell's one library the rooms (its
// folders) include each other in one direction, and across the whole tree no
// unit includes, however indirectly, a unit that includes it back, but for
// the circles named below. The layer table is the one in docs/tour.md: a new
// folder joins it there, in src/CMakeLists.txt and here.
#include <gtest/gtest.h>

#include <algorithm>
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

// The rooms of the shell, from the top: the entry (the shell's own folder:
// main, the command line, the roads, the commands), the run, the install, the
// instance, the service, the process. A room includes its own units and
// those of the rooms below it, never one above.
const std::vector<std::string> shellrooms = {"", "run", "install", "instance", "service", "process"};

// The room of a path under src/shell/, by its rank in shellrooms; -1 when
// its folder is none of them.
int roomof(const std::string& path)
{
    const std::string inshell = path.substr(path.find('/') + 1);
    const size_t slash = inshell.find('/');
    const std::string room = slash == std::string::npos ? "" : inshell.substr(0, slash);
    const auto at = std::find(shellrooms.begin(), shellrooms.end(), room);
    return at == shellrooms.end() ? -1 : static_cast<int>(at - shellrooms.begin());
}

// Which units every unit includes, by the includes of its header, its source
// and its platform halves; includes within one unit aside.
std::map<std::string, std::set<std::string>> unitgraph()
{
    std::map<std::string, std::set<std::string>> graph;
    for (const tinclude& include : includes())
        if (!folderof(include.name).empty() && unitof(include.file) != unitof(include.name))
            graph[unitof(include.file)].insert(unitof(include.name));
    return graph;
}

// The units that unit reaches through its includes, however indirectly.
std::set<std::string> reachedfrom(const std::string& unit, const std::map<std::string, std::set<std::string>>& graph)
{
    std::set<std::string> reached;
    std::vector<std::string> pending = {unit};
    while (!pending.empty()) {
        const auto found = graph.find(pending.back());
        pending.pop_back();
        if (found != graph.end())
            for (const std::string& next : found->second)
                if (reached.insert(next).second)
                    pending.push_back(next);
    }
    return reached;
}

// The circles of units: each set of units that all reach each other, of
// two units or more.
std::vector<std::set<std::string>> unitcircles()
{
    const std::map<std::string, std::set<std::string>> graph = unitgraph();
    std::map<std::string, std::set<std::string>> reach;
    for (const auto& [unit, direct] : graph)
        reach[unit] = reachedfrom(unit, graph);
    std::vector<std::set<std::string>> circles;
    std::set<std::string> placed;
    for (const auto& [unit, reached] : reach) {
        if (!reached.contains(unit) || placed.contains(unit))
            continue;
        std::set<std::string> circle;
        for (const std::string& other : reached)
            if (reach[other].contains(unit))
                circle.insert(other);
        placed.insert(circle.begin(), circle.end());
        circles.push_back(circle);
    }
    return circles;
}

// The circles the tree holds today, each the units that include each other
// round: the log stamps its lines with the smooth clock, which logs, and the
// log and the options read each other (through the journal too); drift and
// the system clock's steps; the name lookup's list and its resolver; and the
// client's ring of cycle, servers, replies, selection and outcome. A unit
// that joins one of them, or a circle of its own, fails the test.
const std::vector<std::set<std::string>> knowncircles = {
    {"clock/timesources", "config/log", "config/journal", "config/options"},
    {"clock/drift", "clock/systemclock"},
    {"nexio/dnswin", "nexio/resolver"},
    {"sync/cycle", "sync/outcome", "sync/replies", "sync/selection", "sync/servers"},
};

std::string named(const std::set<std::string>& units)
{
    std::string text;
    for (const std::string& unit : units)
        text += (text.empty() ? "" : " <-> ") + unit;
    return text;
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

// The start of the program goes one way: main and the roads, which include
// the run (the engine) and the service runner, whose service entry calls
// back only through the run routine it was handed. Each room of the shell
// includes its own or the rooms below it, and no unit of the shell
// includes, however indirectly, a unit that includes it back.
TEST(Layers, TheShellsUnitsIncludeEachOtherInOneDirection)
{
    std::map<std::string, std::set<std::string>> graph;
    size_t shellincludes = 0;
    for (const tinclude& include : includes()) {
        if (folderof(include.file) != "shell" || folderof(include.name) != "shell")
            continue;
        ++shellincludes;
        const int from = roomof(include.file);
        const int to = roomof(include.name);
        EXPECT_NE(from, -1) << "src/" << include.file << " lies in no room of the shell";
        EXPECT_NE(to, -1) << "src/" << include.file << ":" << include.line << ": #include \"" << include.name
                          << "\" names no room of the shell";
        EXPECT_LE(from, to) << "src/" << include.file << ":" << include.line << ": #include \"" << include.name
                            << "\" points up, from the room " << shellrooms.at(std::max(from, 0)) << " to the room "
                            << shellrooms.at(std::max(to, 0));
        if (unitof(include.file) != unitof(include.name))
            graph[unitof(include.file)].insert(unitof(include.name));
    }
    ASSERT_GT(shellincludes, 50u) << "no includes within src/shell";
    for (const auto& [unit, direct] : graph)
        EXPECT_FALSE(reachedfrom(unit, graph).contains(unit))
            << "src/" << unit << " includes a unit that includes it back";
}

// Across every folder of src/ and the rooms of the shell, the only circles of
// units are the known ones (a circle may shrink within its known one); a
// known one that has gone is struck from the list, so that it cannot come
// back unnoticed.
TEST(Layers, NoUnitsIncludeEachOtherRoundButTheKnownCircles)
{
    const std::vector<std::set<std::string>> circles = unitcircles();
    for (const std::set<std::string>& circle : circles) {
        const bool known
            = std::any_of(knowncircles.begin(), knowncircles.end(), [&](const std::set<std::string>& listed) {
                  return std::includes(listed.begin(), listed.end(), circle.begin(), circle.end());
              });
        EXPECT_TRUE(known) << "a new circle of units: " << named(circle);
    }
    for (const std::set<std::string>& listed : knowncircles) {
        const bool remains = std::any_of(circles.begin(), circles.end(), [&](const std::set<std::string>& circle) {
            return std::includes(listed.begin(), listed.end(), circle.begin(), circle.end());
        });
        EXPECT_TRUE(remains) << "the circle " << named(listed) << " is gone: strike it from knowncircles";
    }
}

namespace {

// A unit's state record (extern tname name; in its header) is changed by its
// own folder only: another folder asks the owner through a named call, so
// that whoever reads the state finds every change in the unit that holds it.
// options is left out: it holds the settings as read, which the run narrows
// where it cannot follow them, and no unit's own state.
struct tstatewrite {
    std::string file; // relative to src/
    int line = 0;
    std::string target; // the state and its fields, as written
    std::string owner; // the folder whose header declares the state
};

std::string ownfolderof(const std::filesystem::path& file, const std::filesystem::path& root)
{
    return std::filesystem::relative(file, root).parent_path().generic_string();
}

// The records: name to the folder of the header that declares it.
std::map<std::string, std::string> staterecords(const std::filesystem::path& root)
{
    static const std::regex declaration(R"(^extern t(\w+) (\w+);)");
    std::map<std::string, std::string> records;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h")
            continue;
        std::ifstream in(entry.path());
        std::smatch match;
        for (std::string text; std::getline(in, text);)
            if (text.starts_with("extern t") && std::regex_search(text, match, declaration) && match[1] == match[2]
                && match[2] != "options")
                records[match[2]] = ownfolderof(entry.path(), root);
    }
    return records;
}

bool wordchar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string trimmedright(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Whether the name that follows head is declared there (int32_t cycle = 2),
// a thing of its own rather than the state of that name.
bool declares(const std::string& head)
{
    static const std::regex declaration(R"((^|\W)(\w+)\s+$)");
    std::smatch match;
    return std::regex_search(head, match, declaration) && match[2] != "return" && match[2] != "else"
        && match[2] != "do";
}

// Whether name, found at start of code and followed by its fields up to end,
// is changed there: assigned, incremented, changed by a member call, copied
// into, bound to a non-const reference or passed by address.
bool changes(const std::string& code, size_t start, size_t end, const std::string& last)
{
    static const std::set<std::string> mutators = {"clear", "push_back", "emplace_back", "erase", "insert", "emplace",
        "assign", "resize", "pop_front", "pop_back", "push_front", "reset", "swap"};
    static const std::regex assignment(R"(^\s*([-+*/%|&^]|<<|>>)?=(?!=)|^\s*(\+\+|--))");
    static const std::regex before(
        R"((\+\+|--)\s*$|mem(cpy|set|move)\(\s*$|(^|[^&\w)\]\s])\s*&\s*$|^\s*(?!const\b)[\w:<>]+&\s*\w+\s*=\s*$)");
    const std::string rest = code.substr(end);
    const std::string head = trimmedright(code.substr(0, start));
    if (std::regex_search(rest, assignment) || (mutators.contains(last) && rest.starts_with("(")))
        return true;
    if (!std::regex_search(code.substr(0, start), before))
        return false;
    // A copy's source is read, not changed.
    const size_t copy = head.rfind("memcpy(");
    return !(head.ends_with("&") && copy != std::string::npos && head.find(',', copy) != std::string::npos);
}

std::vector<tstatewrite> statewrites(const std::filesystem::path& root)
{
    const std::map<std::string, std::string> records = staterecords(root);
    std::vector<tstatewrite> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        const std::string folder = ownfolderof(entry.path(), root);
        std::ifstream in(entry.path());
        int number = 0;
        for (std::string text; std::getline(in, text);) {
            ++number;
            const std::string code = text.substr(0, text.find("//"));
            for (const auto& [name, owner] : records) {
                if (owner == folder)
                    continue;
                for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
                    const char previous = at == 0 ? ' ' : code[at - 1];
                    size_t end = at + name.size();
                    if (wordchar(previous) || previous == '.' || previous == '>'
                        || (end < code.size() && wordchar(code[end])) || declares(code.substr(0, at)))
                        continue;
                    std::string last;
                    while (end < code.size() && (code[end] == '.' || code[end] == '[')) {
                        const size_t close = code[end] == '[' ? code.find(']', end) : end;
                        if (close == std::string::npos)
                            break;
                        size_t next = close + 1;
                        while (next < code.size() && wordchar(code[next]))
                            ++next;
                        last = code.substr(close + 1, next - close - 1);
                        end = next;
                    }
                    if (changes(code, at, end, last))
                        found.push_back({std::filesystem::relative(entry.path(), root).generic_string(), number,
                            code.substr(at, end - at), owner});
                }
            }
        }
    }
    return found;
}

} // namespace

TEST(Layers, NoFolderWritesAnotherFoldersState)
{
    const std::filesystem::path root = std::filesystem::path(VALTORIN_SOURCE_DIR) / "src";
    ASSERT_TRUE(staterecords(root).contains("serverstate")) << "no state records under " << root;
    for (const tstatewrite& write : statewrites(root))
        ADD_FAILURE() << "src/" << write.file << ":" << write.line << ": writes " << write.target << " of "
                      << write.owner << "; ask its owner through a named call";
}
