// The service road of a program started by hand: with valtorin.nt beside it
// the program first offers itself to the service control dispatcher, which
// refuses, and then runs in the foreground.
#include "e2e/serviceprogram.h"

namespace {

using startedbyhand = tserviceprogram;

TEST_F(startedbyhand, amarkedprogramstartedbyhandrunsintheforeground)
{
    folder.write("valtorin.nt", "present\r\n");
    start({"--dry-run"});
    EXPECT_TRUE(waitforlog("starting", 60));
    EXPECT_TRUE(markerpresent());
}

} // namespace
