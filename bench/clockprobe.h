// The clock probe's seam: the raw clocks of one platform, each read in
// seconds, and the facts the platform reports about its clock interrupt.
// clockprobe.cpp reads them side by side; clockprobe_win32.cpp and
// clockprobe_posix.cpp name them.
#pragma once

#include <string>
#include <vector>

#include "base/timefloat.h"

struct tprobeclock {
    std::string name;
    timefloat (*read)(); // seconds on the clock's own scale
    bool unixscale = false; // seconds since 1970 (UTC), comparable with the system clock
};

// The platform's clocks. The first one is the reference for rates and steps
// (a fine monotonic counter); the second is the system clock (UTC, Unix
// scale) at its finest reading, against which the smooth clock is compared.
std::vector<tprobeclock> probeclocks();

// Lines of facts: versions, frequencies, the tick adjustment and the like.
std::vector<std::string> platformfacts();
