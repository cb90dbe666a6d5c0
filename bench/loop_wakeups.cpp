// How often the idle message loop wakes: the event core with one 1000 ms
// wcore timer runs for 10 s, and the process's voluntary context switches
// (each one a sleep in poll() that ended) are counted. A loop that sleeps
// until the next timer is due wakes about 11 times; one that polled every
// 15 ms would wake about 670 times.
#include <sys/resource.h>

#include <cstdio>

#include "nexio/messagewindow.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"

static long voluntaryswitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

int main()
{
    constexpr uint32_t runms = 10000;
    nexio::initeventcore();
    int ticks = 0;
    const uint32_t start = nexio::millisecondcounter();
    wcore::tntimer tick;
    tick.interval = 1000;
    tick.ontimer = [&ticks, start](nexio::tcomponent*) {
        ++ticks;
        if (nexio::millisecondcounter() - start >= runms)
            wcore::exiteventloop();
    };
    const long before = voluntaryswitches();
    wcore::runeventloop();
    const long wakeups = voluntaryswitches() - before;
    const uint32_t elapsed = nexio::millisecondcounter() - start;
    std::printf("idle loop with one 1000 ms timer: %ld wake-ups in %u ms, %d timer calls\n", wakeups, elapsed, ticks);
    return 0;
}
