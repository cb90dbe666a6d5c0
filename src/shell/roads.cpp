// The roads of the command line, in the order the entry takes them, and the
// running road's guard around the engine.
#include "shell/roads.h"

#include <exception>
#include <string>

#include "config/console.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "shell/commands.h"
#include "shell/install/installer.h"
#include "shell/instance/instance.h"
#include "shell/instance/signals.h"
#include "shell/process/buildversion.h"
#include "shell/process/processinfo.h"
#include "shell/run/engine.h"
#include "shell/run/folderguard.h"
#include "shell/run/status.h"
#include "shell/run/tracking.h"
#include "shell/service/eventlog.h"
#include "shell/service/servicerunner.h"
#include "sync/outcome.h"

troadstate roadstate;

namespace {

// The report install and uninstall wrote to output.txt, on the console too.
void showreport()
{
    std::string report;
    if (!readwholefile(outputfilename, report, 1 << 16))
        return;
    std::string lines;
    for (char c : report)
        if (c != '\r')
            lines += c;
    consoleout(lines);
}

// A one-shot run fails when it did not synchronise, or when a file it keeps
// for its user could not be written; any other orderly stop is a success.
int runexitcode()
{
    if (!options.UpdateOnce)
        return exitok;
    bool written = !logstate.failed && !statusstate.failed && !instancestate.failed;
    return syncoutcome.synchronised && written ? exitok : exitfailed;
}

// Whether another instance holds the folder, said on the console and, for a
// service, in the event log, but not in the log: the log, the status file
// and the drift file are the running instance's.
bool anotherinstance()
{
    if (takeinstancelock() != tinstance::another)
        return false;
    consoleerr("valtorin: " + std::string(anotherinstancetext) + "\n");
    noteanotherinstance();
    return true;
}

// A data folder where another user could turn this run's writes on files
// of their choosing, said on the console (which a service's journal keeps).
bool unsafefolder()
{
    const std::string refusal = unsafedatafolder(datafolder());
    if (refusal.empty())
        return false;
    consoleerr(refusal + "\n");
    return true;
}

int runguarded()
{
    // A request that comes while the lock is taken waits for the loop.
    catchrequestsearly();
    if (unsafefolder()) {
        setexitcode(exitfailed);
        reportstopped();
        return exitfailed;
    }
    if (anotherinstance()) {
        setexitcode(exitanotherinstance);
        reportstopped();
        return exitanotherinstance;
    }
    roadstate.filesours = true;
    // Made once the lock is ours, so that no instance of this folder can
    // hold the names: whoever does could stop or mislead this one.
    const std::string refusal = claimrequestnames();
    if (!refusal.empty()) {
        consoleerr("valtorin: " + refusal + "\n");
        writelog(logcat::failure, refusal);
        return exitfailed;
    }
    try {
        runengine();
    } catch (const std::exception& error) {
        writelog(logcat::failure, std::string("unexpected error, stopping: ") + error.what());
        setexitcode(exitfailed);
        // An engine that never started has no stop of its own to report; a
        // service must still say it stopped, or the service control manager
        // would wait for it for ever.
        if (enginestate.started)
            stopengine();
        else
            reportstopped();
        return exitfailed;
    }
    return runexitcode();
}

} // namespace

int runroad()
{
    // A service's start, stop and troubles go to the system's event log too.
    if (servicestate.runningasservice)
        starteventlog(realeventwriter());
    roadstate.exitcode = runguarded();
    stopeventlog();
    return roadstate.exitcode;
}

bool takeroadunlessforeground(const tcommandline& commandline)
{
    switch (commandline.road) {
    case troad::install: {
        // installservice writes the marker with the service, or neither; a
        // stop signal waits until it is done.
        holdstopsignals(true);
        bool installed = installservice(
            commandline.autostart, commandline.dryrunargument, {commandline.servers, commandline.firewall});
        showreport();
        holdstopsignals(false);
        roadstate.exitcode = installed ? exitok : exitfailed;
        return true;
    }
    case troad::uninstall: {
        // The marker goes only with the service: a service left installed
        // keeps the marker it needs to start.
        holdstopsignals(true);
        tuninstall outcome = uninstallservice();
        if (outcome != tuninstall::failed)
            writemarker(false);
        showreport();
        holdstopsignals(false);
        roadstate.exitcode = outcome == tuninstall::removed ? exitok : exitfailed;
        return true;
    }
    case troad::status:
        roadstate.exitcode = commandline.history > 0 ? showhistory(commandline.history) : showstatus(commandline.json);
        return true;
    case troad::resync:
        roadstate.exitcode = resynccommand();
        return true;
    case troad::wait:
        roadstate.exitcode = waitcommand(commandline.waitseconds, commandline.verbose);
        return true;
    case troad::stop:
        roadstate.exitcode = stopcommand();
        return true;
    case troad::help:
        consoleout(usagetext());
        return true;
    case troad::version:
        consoleout(std::string("valtorin ") + buildversion + ", " + platformname() + "\n");
        return true;
    case troad::usage: {
        std::string text = "valtorin: " + commandline.error + "\n" + usagetext();
        consoleerr(text);
        roadstate.exitcode = exitusage;
        return true;
    }
    case troad::run:
        break;
    }
    return markerexists() && runasservice(runroad);
}
