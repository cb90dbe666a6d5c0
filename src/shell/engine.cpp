// The run routine and the engine's start and stop, in the order they must
// happen: nothing ticks before the loop runs, so the engine is fully started
// before its first tick.
#include "shell/engine.h"

#include <memory>

#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "ntp/serverstate.h"
#include "server/timeserver.h"
#include "shell/datafolderchoice.h"
#include "shell/instance.h"
#include "shell/resync.h"
#include "shell/servicerunner.h"
#include "shell/signals.h"
#include "shell/status.h"
#include "sync/cycle.h"

tenginestate enginestate;

void runengine()
{
    nexio::initeventcore();
    // The stop signals post to the loop, which exists from here on.
    installsignalhandlers();
    // The loop runs at normal priority; the clock's measurements raise it
    // around their own waits.
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    systemclockstate.initialcalibrationoffset = timesourcesstate.calibrationoffset;
    auto ticktimer = std::make_unique<wcore::tntimer>();
    ticktimer->interval = 1000;
    ticktimer->setenabled(true);
    ticktimer->ontimer = ontick;
    startengine();
    wcore::runeventloop();
    ticktimer.reset();
    // A query still pending at a stop holds a socket of the event core;
    // release it while the core exists.
    closequerysocket();
    stopengine();
    notestopped();
}

void startengine()
{
    readsettings();
    logsettingswarnings();
    logdatafolderwarning();
    writestatus(tenginephase::starting);
    if (options.Server)
        openlisteners(options.ServerInterface, options.ServerPort);
    serverstate = tserverstate{};
    serverstate.unsynchronised = true;
    writelog(3, "starting");
    loaddrift();
    enginestate.started = true;
    cycle.startupcountdown = startupcountdownfull;
    writestatus(tenginephase::running);
    reportenginestarted();
}

void stopengine()
{
    if (!enginestate.started)
        return;
    reportstoppending();
    writelog(3, "stopping");
    savedrift();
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
    synctick();
    timeservertick();
    refreshstatus();
    reportservicestatus();
}
