// The service road of a program started by hand: with valtorin.nt beside it
// the program first offers itself to the service control dispatcher, which
// refuses, and then runs in the foreground.
#include "e2e/serviceprogram.h"

namespace {

using StartedByHand = tserviceprogram;

TEST_F(StartedByHand, AMarkedProgramStartedByHandRunsInTheForeground)
{
    folder.write("valtorin.nt", "present\r\n");
    start({"--dry-run"});
    EXPECT_TRUE(waitforlog("starting", 60));
    EXPECT_TRUE(markerpresent());
}

// A dry run whose offset cannot be read is a usage error that ends at once,
// before any road: it never falls back to the machine's clock.
TEST_F(StartedByHand, ADryRunWithABadOffsetEndsWithoutRunning)
{
    for (const std::string offset : {"--dry-run=abc", "--dry-run=1.5e9"}) {
        SCOPED_TRACE(offset);
        start({offset});
        ASSERT_TRUE(waitchild(child, 60));
        EXPECT_EQ(child.exitcode, 2);
        EXPECT_EQ(folder.read("valtorin.log"), "");
    }
}

} // namespace
