// The dry-run clock of the program and its closing report.
#include "shell/process/dryrun.h"

#include <cstdlib>
#include <string>

#include "base/numbertext.h"
#include "config/log.h"

// Puts a simulated clock in place of the program's clock and keeps it in one shared state, from
// which the closing report later reads its drift.
tdryrunstate dryrunstate;

void startdryrun(timefloat offset)
{
    dryrunstate.clock = tdryrunclock(offset);
    const char* refusing = std::getenv(dryrunrefusalvariable);
    // The null test comes first, since a std::string cannot be built from null; "true" or "01"
    // leaves refusal off.
    dryrunstate.clock.refusing = refusing != nullptr && std::string(refusing) == "1";
    dryrunstate.active = true;
    dryrunstate.offset = offset;
    setplatformclock(dryrunstate.clock);
}

void reportdryrun()
{
    // main also calls this after ordinary runs, where no simulated clock was started.
    if (!dryrunstate.active)
        return;
    writelog(logcat::step,
        "dry run: simulated clock stands " + formatfixed(dryrunstate.clock.distancefromreal(), 6)
            + " s from the real clock");
}
