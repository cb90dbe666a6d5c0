// The command line: the road the program takes by its first argument, and
// the dry-run option of the running road, "--dry-run" or "--dry-run=OFFSET"
// in any position, which keeps the machine's clock untouched.
#pragma once

#include <string>
#include <vector>

#include "clock/timefloat.h"

enum class troad { install, uninstall, run };

// A dry run may start at most this many seconds (about 31 years) from the
// real clock, so the simulated clock stays well inside the clock's range.
inline constexpr timefloat maxdryrunoffset = 1e9L;

struct tcommandline {
    troad road = troad::run;
    bool autostart = false; // install: the service starts with the system
    std::string dryrunargument; // install: a valid dry-run option, which the service is to run with
    bool dryrun = false; // the running road on the dry-run clock
    bool dryrunvalid = true; // false when OFFSET is not a number within maxdryrunoffset
    timefloat dryrunoffset = 0; // seconds the simulated clock starts from the real one
};

// Reads the arguments that follow the program's name. The road words are
// compared exactly; anything else, or nothing, is the running road.
tcommandline parsecommandline(const std::vector<std::string>& args);
