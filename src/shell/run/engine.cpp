// The run routine and the engine's start and stop, in the order they must
// happen: nothing ticks before the loop runs, so the engine is fully started
// before its first tick.
#include "shell/run/engine.h"

#include <algorithm>
#include <memory>

#include "clock/discipline.h"
#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "ntp/serverstate.h"
#include "server/timeserver.h"
#include "shell/instance/instance.h"
#include "shell/instance/signals.h"
#include "shell/process/dllsearch.h"
#include "shell/process/resync.h"
#include "shell/run/datafolderchoice.h"
#include "shell/run/interfacelookup.h"
#include "shell/run/metrics.h"
#include "shell/run/status.h"
#include "shell/run/tracking.h"
#include "shell/service/servicerunner.h"
#include "sync/cycle.h"

tenginestate enginestate;

void runengine()
{
    nexio::initeventcore();
    // The stop signals post to the loop, which exists from here on.
    installsignalhandlers();
    // The loop runs at normal priority; the clock's measurements raise it
    // around their own waits.
    calibrateatstart();
    auto ticktimer = std::make_unique<wcore::tntimer>();
    ticktimer->interval = 1000;
    ticktimer->setenabled(true);
    ticktimer->ontimer = ontick;
    // The slew of a step's remainder ends by a timer of its own; at stop it
    // is waited for, so that the step it completes is not cut short.
    auto slewtimer = std::make_unique<wcore::tntimer>();
    slewtimer->setenabled(false);
    slewtimer->ontimer = [&slewtimer](nexio::tcomponent*) {
        slewtimer->setenabled(false);
        endslew();
    };
    setslewtimer([&slewtimer](int32_t ms) {
        slewtimer->interval = ms;
        slewtimer->setenabled(true);
    });
    // A slew the program set never outlives the run, whatever ends it.
    struct tratekeeper {
        ~tratekeeper() { stopdiscipline(); }
    } ratekeeper;
    startengine();
    wcore::runeventloop();
    // A shutdown gives the service little time: the slew ends at once (what
    // it did not do yet the next start's first step finds), so that the
    // drift and status are saved within the wait the service asked for.
    if (servicestate.shuttingdown)
        endslew(true);
    else
        finishslew();
    stopdiscipline();
    setslewtimer(nullptr);
    slewtimer.reset();
    ticktimer.reset();
    // A query still pending at a stop holds a socket of the event core, and
    // a lookup its handler: both are given up while the core exists.
    endcycle();
    stopengine();
    notestopped();
}

void startengine()
{
    readsettings();
    logsettingswarnings();
    logdatafolderwarning();
    if (const std::string warning = dllsearchwarning(); !warning.empty())
        writelog(logcat::failure, warning);
    writestatus(tenginephase::starting);
    if (options.Server) {
        std::string interfaces;
        bool stopped = false;
        // A name gets as long as a name of servers.ini does.
        if (!resolveinterfaces(options.ServerInterface, std::max<int32_t>(options.TimeOut, 1) + 5, interfaces, stopped))
            options.Server = false;
        else if (!stopped)
            openlisteners(interfaces, options.ServerPort);
    }
    resetserverstate();
    writelog(logcat::startstop, "starting");
    loaddrift();
    startdiscipline();
    enginestate.started = true;
    resetstartupcountdown();
    writestatus(tenginephase::running);
    reportenginestarted();
}

void stopengine()
{
    if (!enginestate.started)
        return;
    reportstoppending();
    writelog(logcat::startstop, "stopping");
    savedrift();
    tracksync();
    refreshmetrics();
    writestatus(tenginephase::stopped);
    enginestate.started = false;
    reportstopped();
}

void ontick(nexio::tcomponent*)
{
    keepinstancelock();
    if (takeresync())
        writestatus(tenginephase::running);
    serveresync();
    logclocknotices();
    disciplinetick();
    synctick();
    if (noteservingstart())
        writestatus(tenginephase::running);
    timeservertick();
    refreshstatus();
    tracksync();
    refreshmetrics();
    reportservicestatus();
}
