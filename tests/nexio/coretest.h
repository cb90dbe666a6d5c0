// The fixture of the event library's unit tests: the event core set up over
// the recording message window, with no call, message or record left over
// from the test before.
#pragma once

#include <gtest/gtest.h>

#include "nexio/fakemessagewindow.h"
#include "nexio/tasks.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"

class coretest : public ::testing::Test {
protected:
    void SetUp() override
    {
        nexio::initeventcore();
        settle();
    }
    void TearDown() override { settle(); }

    // Runs what is queued and forgets the recorded calls.
    static void settle()
    {
        wcore::pumpmessages();
        nexio::runtasks();
        nexio::wineventcorestate.taskmessageposted = false;
        fakewindow.queue.clear();
        fakewindow.selects.clear();
        fakewindow.timers.clear();
    }
};
