// The resync request: the flag, and the tick's taking of it.
#include "shell/process/resync.h"

#include "config/log.h"
#include "shell/process/realtime.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

tresyncstate resyncstate;

static_assert(std::atomic<bool>::is_always_lock_free, "the request is raised from a signal handler");

void askresync()
{
    resyncstate.asked.store(true);
}

bool takeresync()
{
    if (!resyncstate.asked.exchange(false))
        return false;
    writelog(logcat::startstop, "resync requested");
    ++resyncstate.taken;
    const int64_t current = syncoutcome.cycles + 1; // the cycle running, or the next to start
    // A cycle already started for an earlier request serves this one too.
    if (!cycle.cycleactive || resyncstate.servingcycle != current) {
        resyncstate.servingcycle = cycle.cycleactive ? current + 1 : current;
        resyncstate.waiting = true;
    }
    return true;
}

void serveresync()
{
    if (resyncstate.waiting && !cycle.cycleactive) {
        resyncstate.waiting = false;
        startcyclesoon();
    }
}

bool noteservingstart()
{
    if (resyncstate.servingcycle == 0 || resyncstate.startedcycle == resyncstate.servingcycle || !cycle.cycleactive
        || syncoutcome.cycles + 1 != resyncstate.servingcycle)
        return false;
    resyncstate.startedcycle = resyncstate.servingcycle;
    resyncstate.startedunix = realunixnow();
    return true;
}
