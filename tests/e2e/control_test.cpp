// Whole runs of the commands an administrator finds the instance of a folder
// with: the data folder that holds every file a run writes, named by the
// settings or by the marker, and `valtorin status` run from the program's
// folder finding the instance through it.
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "e2e/e2erun.h"

namespace {

namespace fs = std::filesystem;

using E2eControl = te2erun;

// The value of a "key: value" line of a status text; empty when there is none.
std::string statusvalue(const std::string& text, const std::string& key)
{
    std::string wanted = "\n" + key + ": ";
    std::string all = "\n" + text;
    size_t at = all.find(wanted);
    if (at == std::string::npos)
        return "";
    size_t start = at + wanted.size();
    std::string value = all.substr(start, all.find('\n', start) - start);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    return value;
}

std::set<std::string> filesin(const fs::path& path)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

// A one-shot dry run whose data folder another file names: while it runs,
// `valtorin status` from the program's folder finds it; afterwards the
// program's folder holds only what the test put there, and the data folder
// the log, the drift file, the status file and the lock.
void runwithdatafolder(te2erun& run)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    run.serveron({&peer});
    run.start({"--dry-run=+1.5"});
    ASSERT_TRUE(run.waitforlog("starting", 30)) << "no log in " << run.datafolder.string();
    tfinishedrun running = run.runtoend({"status"});
    EXPECT_TRUE(running.out.starts_with("instance: running")) << running.out;
    EXPECT_EQ(statusvalue(running.out, "state"), "running") << running.out;
    ASSERT_TRUE(run.finish(90));
    EXPECT_EQ(run.child.exitcode, 0);
    EXPECT_EQ(run.count("adjust "), 1);

    std::set<std::string> placed = {"valtorin.ini", "servers.ini", fs::path(VALTORIN_BINARY).filename().string()};
    if (fs::exists(run.folder / "valtorin.nt"))
        placed.insert("valtorin.nt");
    EXPECT_EQ(filesin(run.folder), placed);
    const std::set<std::string> written = {"valtorin.log", "valtorin_drift.txt", "valtorin_status.txt", "valtorin.lock"};
    EXPECT_EQ(filesin(run.datafolder), written);

    tfinishedrun after = run.runtoend({"status"});
    EXPECT_EQ(after.exitcode, 1);
    EXPECT_TRUE(after.out.starts_with("instance: not running")) << after.out;
    EXPECT_EQ(statusvalue(after.out, "state"), "stopped") << after.out;
    EXPECT_EQ(statusvalue(after.out, "synchronised"), "yes") << after.out;
}

TEST_F(E2eControl, TheDataFolderOptionHoldsEveryFileTheRunWrites)
{
    datafolder = folder.string() + "-data";
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=" + datafolder.string() + "\r\n");
    runwithdatafolder(*this);
}

// The marker keeps its first line as it is; its DataFolder line names the
// folder when the settings do not.
TEST_F(E2eControl, TheMarkersDataFolderLineHoldsEveryFileTheRunWrites)
{
    datafolder = folder.string() + "-data";
    fs::create_directory(datafolder);
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    writefile("valtorin.nt",
        "The presence of this file causes Valtorin to attempt to run as NT service.\r\nDataFolder="
            + datafolder.string() + "\r\n");
    runwithdatafolder(*this);
}

// A name that is not an absolute path is no folder of ours: the program's
// folder is used, and the log says why.
TEST_F(E2eControl, ARelativeDataFolderIsIgnoredWithAWarning)
{
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=data\r\n");
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_FALSE(fs::exists(folder / "data"));
    EXPECT_EQ(find("valtorin.ini: DataFolder \"data\" is not an absolute path, ignored").category, 6);
}

} // namespace
