// Whole runs against a program that made the foreground run's stop event
// first (Windows only): whoever holds that name could stop the instance at
// will, so the run refuses to start, says so and ends with 1; once the name
// is free again, the run starts and `valtorin stop` ends it in order.
#include <windows.h>

#include "e2e/e2erun.h"
#include "shell/instance/instanceobjects_win32.h"

namespace {

using E2eNamedObjects = te2erun;

TEST_F(E2eNamedObjects, AStopEventMadeByAnotherProgramFirstIsRefusedNotObeyed)
{
    const std::wstring name = instanceobjectname(folder.string() + "\\", "stop");
    HANDLE squatted = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(squatted, nullptr);
    // The squatter's event is set from the start: an instance that took it
    // for its own would stop at once, with 0.
    SetEvent(squatted);
    tfinishedrun refused = runtoend({"--dry-run"}, 60);
    ASSERT_TRUE(refused.ended);
    EXPECT_EQ(refused.exitcode, 1) << refused.err;
    EXPECT_NE(refused.err.find("another program holds the name " + utf8text(name)), std::string::npos) << refused.err;
    EXPECT_EQ(count("starting"), 0);
    EXPECT_EQ(count("stopping"), 0);
    CloseHandle(squatted);

    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun stopped = runtoend({"stop"});
    EXPECT_EQ(stopped.exitcode, 0) << stopped.err;
    ASSERT_TRUE(finish(10));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("stopping"), 1);
}

} // namespace
