// Whole runs against another local user (POSIX, as root only: the other
// user is nobody). A root run refuses a data folder that another user owns
// or may write, or that lies in a folder of another user, with its line;
// neither it nor a run in a folder of root's alone touches a file behind
// the links planted at every name it writes;
// locks that another user holds on the data folder and on every file in it
// keep no instance from starting.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/e2erun.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// Every name a run writes in its data folder.
const char* const writtennames[] = {"valtorin.log", "valtorin.log.1", "valtorin.log.1.old", "valtorin_status.txt",
    "valtorin_status.txt.tmp", "valtorin_drift.txt", "valtorin_drift.txt.tmp", "valtorin.lock"};

struct tforeigncase {
    const char* name;
    uid_t owner; // of the data folder
    gid_t group;
    mode_t mode;
    bool innobodys; // the data folder lies in a folder that nobody owns
    const char* said; // in the refusal; nullptr: a folder of root's alone, which the run takes
};

class E2eForeignFolder : public te2erun, public ::testing::WithParamInterface<tforeigncase> { };

TEST_P(E2eForeignFolder, ARootRunRefusesItAndTouchesNothingBehindTheLinksPlantedThere)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a data folder of another user needs root to make";
    const tforeigncase& c = GetParam();
    const fs::path victims = folder.string() + "-victims";
    fs::create_directory(victims);
    fs::permissions(victims, fs::perms::owner_all);
    fs::path parent = folder;
    if (c.innobodys) {
        parent = folder / "nobodys";
        fs::create_directory(parent);
        ASSERT_EQ(::chown(parent.c_str(), nobody, nobody), 0);
    }
    datafolder = parent / "data";
    fs::create_directory(datafolder);
    ASSERT_EQ(::chown(datafolder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(datafolder.c_str(), c.mode), 0);
    for (const char* name : writtennames) {
        std::ofstream(victims / name) << "untouched";
        fs::create_symlink(victims / name, datafolder / name);
    }
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=" + datafolder.string() + "\r\n");
    tfinishedrun run = runtoend({"--dry-run"}, 60);
    ASSERT_TRUE(run.ended);
    if (c.said != nullptr) {
        EXPECT_EQ(run.exitcode, 1);
        EXPECT_NE(run.err.find("valtorin: not run as root: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("run valtorin as the folder's owner"), std::string::npos) << run.err;
        EXPECT_EQ(peer.requestcount(), 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(datafolder), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(std::size(writtennames)));
    } else {
        EXPECT_EQ(run.err.find("not run as root"), std::string::npos) << run.err;
        EXPECT_GT(peer.requestcount(), 0);
    }
    for (const char* name : writtennames) {
        std::ifstream file(victims / name);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()), "untouched")
            << name;
        if (c.said != nullptr) {
            EXPECT_TRUE(fs::is_symlink(datafolder / name)) << name;
        }
    }
    std::error_code ignored;
    fs::remove_all(victims, ignored);
}

INSTANTIATE_TEST_SUITE_P(Folders, E2eForeignFolder,
    ::testing::Values(tforeigncase{"OwnedByNobody", nobody, nobody, 0755, false, "belongs to user nobody"},
        tforeigncase{"WritableByAll", 0, 0, 0777, false, "may be written by other users"},
        tforeigncase{"WritableByAGroup", 0, nobody, 0775, false, "may be written by other users"},
        tforeigncase{"InAFolderOfNobody", 0, 0, 0755, true, "nobodys above the data folder"},
        tforeigncase{"RootsAlone", 0, 0, 0755, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A process of nobody that holds an exclusive flock on each of paths it
// can open, until it is ended; its id, once every lock it could take is
// held.
pid_t holdlocks(const std::vector<std::string>& paths)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(1);
        for (const std::string& path : paths) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::write(ready[1], "l", 1) != 1)
                ::_exit(1);
        }
        if (::write(ready[1], ".", 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    while (::read(ready[0], &got, 1) == 1 && got != '.')
        continue;
    ::close(ready[0]);
    return pid;
}

using E2eLocalLocks = te2erun;

// The folder and every file in it readable by all, an old lock file that
// anyone may open among them: nobody locks what it can, and a root run
// still starts, synchronises and makes its own lock file.
TEST_F(E2eLocalLocks, LocksOfAnotherUserOnTheFolderAndItsFilesKeepNoInstanceFromStarting)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a lock of another user needs root to take";
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    tfinishedrun first = runtoend({"--dry-run"}, 60);
    ASSERT_TRUE(first.ended);
    ASSERT_EQ(first.exitcode, 0) << first.err;
    std::ofstream(folder / "valtorin.lock", std::ios::trunc) << "1\n";
    ASSERT_EQ(::chmod((folder / "valtorin.lock").c_str(), 0644), 0);
    for (fs::path at = folder.parent_path(); at != at.root_path(); at = at.parent_path())
        if ((fs::status(at).permissions() & fs::perms::others_exec) == fs::perms::none)
            GTEST_SKIP() << at << " keeps other users out of the test's folder";
    fs::permissions(folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    std::vector<std::string> paths{folder.string()};
    for (const auto& entry : fs::directory_iterator(folder))
        paths.push_back(entry.path().string());
    const pid_t holder = holdlocks(paths);
    ASSERT_GT(holder, 0);
    tfinishedrun second = runtoend({"--dry-run"}, 60);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exitcode, 0) << second.err;
    EXPECT_EQ(second.err.find("another instance"), std::string::npos) << second.err;
    EXPECT_EQ(count("starting"), 2);
    struct stat lock { };
    ASSERT_EQ(::stat((folder / "valtorin.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
    EXPECT_EQ(lock.st_uid, 0u);
}

} // namespace
