// The lock table of /proc/locks: a holder is a process with a write flock
// on the file of the same device and inode; the same inode on another file
// system, a shared lock, a waiter or a POSIX lock is none.
#include "shell/instance/locktable.h"

#include <gtest/gtest.h>

namespace {

struct tholdercase {
    const char* line;
    std::vector<uint32_t> holders;
};

TEST(LockTable, AHolderHoldsAWriteFlockOnTheSameDeviceAndInode)
{
    const tholdercase cases[] = {
        {"1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF\n", {1234}},
        {"1: FLOCK  ADVISORY  WRITE 1234 fe:02:5678 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 fe:01:56789 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  READ 1234 fe:01:5678 0 EOF\n", {}},
        {"1: POSIX  ADVISORY  WRITE 1234 fe:01:5678 0 EOF\n", {}},
        {"1: -> FLOCK  ADVISORY  WRITE 99 fe:01:5678 0 EOF\n", {}},
        {"1: FLOCK  ADVISORY  WRITE 1234 fe:01:5678 0 EOF\n2: FLOCK  ADVISORY  WRITE 77 fe:01:5678 0 EOF", {1234, 77}},
        {"garbage\n\n1: FLOCK ADVISORY WRITE x fe:01:5678 0 EOF\n1: FLOCK ADVISORY WRITE 5 fe:01 0 EOF\n", {}},
    };
    for (const tholdercase& c : cases)
        EXPECT_EQ(lockholders(c.line, 0xfe, 0x01, 5678), c.holders) << c.line;
}

// A major or minor number past two hexadecimal digits is read whole.
TEST(LockTable, ReadsLongDeviceNumbers)
{
    EXPECT_EQ(lockholders("3: FLOCK  ADVISORY  WRITE 42 103:1a5:123456789012 0 EOF\n", 0x103, 0x1a5, 123456789012),
        std::vector<uint32_t>{42});
}

// A reader that may not look into the data folder knows only its device:
// every holder of a write lock on that device counts, of no other device.
TEST(LockTable, AnyInodeTakesEveryFileOfTheDevice)
{
    const char* table = "1: FLOCK  ADVISORY  WRITE 42 fe:01:5678 0 EOF\n"
                        "2: FLOCK  ADVISORY  WRITE 43 fe:01:9999 0 EOF\n"
                        "3: FLOCK  ADVISORY  WRITE 44 fe:02:5678 0 EOF\n";
    EXPECT_EQ(lockholders(table, 0xfe, 0x01, anyinode), (std::vector<uint32_t>{42, 43}));
}

} // namespace
