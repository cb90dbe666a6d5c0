// Whether standard error is the journal's stream: only when JOURNAL_STREAM
// names its own device and inode, not when a program inherited the
// variable with another standard error.
#include "config/journal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class JournalStream : public ::testing::Test {
protected:
    ~JournalStream() override { unsetenv("JOURNAL_STREAM"); }
};

TEST_F(JournalStream, OnlyTheStreamOfStandardErrorIsTheJournal)
{
    struct stat own { };
    ASSERT_EQ(fstat(STDERR_FILENO, &own), 0);
    std::string device = std::to_string(own.st_dev);
    std::string inode = std::to_string(own.st_ino);
    EXPECT_FALSE(stderrisjournal());
    setenv("JOURNAL_STREAM", (device + ":" + inode).c_str(), 1);
    EXPECT_TRUE(stderrisjournal());
    for (const std::string& other : {device + ":" + std::to_string(own.st_ino + 1), std::string("1:1"), std::string(""),
             device + ":" + inode + "x"}) {
        setenv("JOURNAL_STREAM", other.c_str(), 1);
        EXPECT_FALSE(stderrisjournal()) << other;
    }
}

} // namespace
