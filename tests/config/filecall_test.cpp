// The file calls: a file replaced whole is never seen in part by a reader
// polling it meanwhile, and the exclusive lock of a file is one holder's at
// a time and free again once that holder closes it.
#include "config/filecall.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/tempfolder.h"

namespace {

TEST(FileCall, AReaderPollingAFileReplacedWholeNeverSeesPartOfOne)
{
    ttempfolder folder;
    const std::string small = std::string(100, 'a') + "\n", large = std::string(20000, 'b') + "\n";
    ASSERT_EQ(writewholefile("whole.txt", small), twholewrite::written);
    std::atomic<bool> writing{true};
    std::atomic<int32_t> failedwrites{0}, written{0};
    std::thread writer([&] {
        for (int i = 0; i < 500; ++i) {
            twholewrite result = writewholefile("whole.txt", i % 2 == 0 ? large : small);
            failedwrites += result == twholewrite::failed;
            written += result == twholewrite::written;
        }
        writing = false;
    });
    int32_t reads = 0, partial = 0;
    while (writing) {
        std::string text;
        if (!readwholefile("whole.txt", text, 1 << 20))
            continue;
        ++reads;
        partial += text != small && text != large;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(partial, 0);
    // On Windows a write may find the old file held by the reader, and leave it.
    EXPECT_EQ(failedwrites.load(), 0);
    EXPECT_GT(written.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "whole.txt.tmp"));
}

TEST(FileCall, ReadingStopsAtItsLimit)
{
    ttempfolder folder;
    ASSERT_EQ(writewholefile("big.txt", std::string(10000, 'c')), twholewrite::written);
    std::string text;
    ASSERT_TRUE(readwholefile("big.txt", text, 100));
    EXPECT_EQ(text, std::string(100, 'c'));
    EXPECT_FALSE(readwholefile("missing.txt", text, 100));
}

TEST(FileCall, TheLockIsOneHoldersUntilItIsClosed)
{
    ttempfolder folder;
    tfilehandle first = nofile, second = nofile;
    EXPECT_EQ(filelock("test.lock", false, first), tlockresult::failed) << "no file, none made";
    ASSERT_EQ(filelock("test.lock", true, first), tlockresult::taken);
    EXPECT_EQ(filelock("test.lock", true, second), tlockresult::busy);
    fileclose(first);
    ASSERT_EQ(filelock("test.lock", false, second), tlockresult::taken);
    fileclose(second);
}

} // namespace
