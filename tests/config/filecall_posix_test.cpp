// The file calls on POSIX against links planted in the data folder: no
// call writes through a symbolic link, a temporary file is made afresh in
// the place of whatever had its name, and the lock file is its owner's
// alone. The file behind each link keeps its content.
#include "config/filecall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "config/wholefile.h"
#include "support/tempfolder.h"

namespace fs = std::filesystem;

namespace {

class FileCallLinks : public ::testing::Test {
protected:
    // A link at name to a file outside the folder that holds "untouched".
    fs::path plant(const std::string& name)
    {
        const fs::path target = victims / name;
        std::string text = "untouched";
        folder.write("../" + victims.filename().string() + "/" + name, text);
        fs::create_symlink(target, folder.path() / name);
        return target;
    }

    // Every victim still holds exactly "untouched".
    void expectuntouched()
    {
        for (const auto& entry : fs::directory_iterator(victims))
            EXPECT_EQ(folder.read(entry.path().string()), "untouched") << entry.path();
    }

    void SetUp() override { fs::create_directory(victims); }
    void TearDown() override { fs::remove_all(victims); }

    ttempfolder folder;
    fs::path victims = folder.path().parent_path() / (folder.path().filename().string() + "-victims");
};

TEST_F(FileCallLinks, NoFileCallWritesThroughALink)
{
    plant("valtorin.log");
    plant("valtorin_status.txt.tmp");
    plant("valtorin_drift.txt.tmp");
    plant("valtorin.lock");
    EXPECT_EQ(fileopenappend("valtorin.log"), nofile);
    EXPECT_EQ(writewholefile("valtorin_status.txt", "status\n"), twholewrite::written);
    std::string error;
    EXPECT_TRUE(replacefilewhole("valtorin_drift.txt", "drift\n", error)) << error;
    tfilehandle lock = nofile;
    EXPECT_EQ(filelock("valtorin.lock", true, lock), tlockresult::failed);
    expectuntouched();
    EXPECT_EQ(folder.read("valtorin_status.txt"), "status\n");
    EXPECT_EQ(folder.read("valtorin_drift.txt"), "drift\n");
    EXPECT_FALSE(fs::exists(folder.path() / "valtorin_status.txt.tmp"));
    EXPECT_FALSE(fs::exists(folder.path() / "valtorin_drift.txt.tmp"));
    EXPECT_TRUE(fs::is_symlink(folder.path() / "valtorin.log"));
}

// A temporary file left by someone else, even one other users may write,
// is replaced, not rewritten in place.
TEST_F(FileCallLinks, ATemporaryFileLeftThereIsMadeAfresh)
{
    folder.write("valtorin_status.txt.tmp", "left");
    fs::create_hard_link(folder.path() / "valtorin_status.txt.tmp", victims / "hardlinked");
    EXPECT_EQ(writewholefile("valtorin_status.txt", "status\n"), twholewrite::written);
    EXPECT_EQ(folder.read((victims / "hardlinked").string()), "left");
    EXPECT_EQ(folder.read("valtorin_status.txt"), "status\n");
}

TEST_F(FileCallLinks, ANewLockFileIsItsOwnersAlone)
{
    tfilehandle lock = nofile;
    ASSERT_EQ(filelock("valtorin.lock", true, lock), tlockresult::taken);
    struct stat info { };
    ASSERT_EQ(::stat("valtorin.lock", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    fileclose(lock);
}

} // namespace
