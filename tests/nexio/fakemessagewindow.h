// A message window stand-in for unit tests of the event library: windows are
// plain records, posted messages wait in a list the test can read, every
// asyncselect and settimer is recorded, and the millisecond counter is set by
// the test. Linked instead of the platform backend.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "nexio/messagewindow.h"

struct tselectcall {
    int32_t fd;
    int32_t mask;
    bool operator==(const tselectcall&) const = default;
};

struct ttimercall {
    uintptr_t id;
    uint32_t milliseconds; // 0: killtimer
    bool operator==(const ttimercall&) const = default;
};

struct tfakemessagewindow {
    uint32_t counter = 0;
    std::deque<nexio::tmessage> queue;
    std::vector<tselectcall> selects;
    std::vector<ttimercall> timers;
    int32_t windowsmade = 0;
};
extern tfakemessagewindow fakewindow;
