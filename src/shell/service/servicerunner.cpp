// The service runner: the service road, the service's entry and control
// handler, and the state, readiness and status reports, over whichever
// tservicehost is in use.
#include "shell/service/servicerunner.h"

#include "base/numbertext.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "ntp/serverstate.h"
#include "shell/process/resync.h"
#include "sync/outcome.h"

tservicestate servicestate;

namespace {

// Sends the state last reported. A service stops accepting controls once it
// is stopping, and counts its stop-pending reports so that the manager sees
// it make progress.
void sendstatus()
{
    tservicestatus status;
    status.currentstate = servicestate.currentstate;
    if (status.currentstate != servicerunning)
        status.controlsaccepted = 0;
    if (status.currentstate == servicestoppending) {
        status.checkpoint = servicestate.checkpoint;
        status.waithint = stopwaithint;
    }
    // A stop on an error says so, so that the manager's failure actions apply.
    if (status.currentstate == servicestopped && servicestate.exitcode != 0) {
        status.win32exitcode = errorservicespecificerror;
        status.servicespecificexitcode = static_cast<uint32_t>(servicestate.exitcode);
    }
    servicehost().reportstatus(servicestate.statushandle, status);
}

void reportstate(uint32_t state)
{
    if (state == servicestoppending)
        ++servicestate.checkpoint;
    servicestate.currentstate = state;
    sendstatus();
}

// The status text last sent; the engine's thread alone reads and writes it.
std::string laststatustext;

} // namespace

void setexitcode(int code)
{
    servicestate.exitcode = code;
}

void resetservicestate()
{
    servicestate.runningasservice = false;
    servicestate.statushandle = 0;
    servicestate.currentstate = servicestopped;
    servicestate.checkpoint = 0;
    servicestate.exitcode = 0;
    servicestate.shuttingdown = false;
    servicestate.runroutine = nullptr;
    laststatustext.clear();
}

bool runasservice(trunroutine runroutine)
{
    servicestate.runningasservice = false;
    servicestate.runroutine = runroutine;
    servicehost().dispatch(servicename, servicemain);
    return servicestate.runningasservice;
}

void servicemain()
{
    servicestate.statushandle = servicehost().registerhandler(servicename, servicehandler);
    if (servicestate.statushandle == 0)
        return;
    servicestate.runningasservice = true;
    // The loop's windows exist before the manager may send a stop, which it
    // does only once the service reports running: a stop that came earlier
    // would be posted to no window and lost. The engine's own call then does
    // nothing.
    nexio::initeventcore();
    // There is no start-pending phase: the engine starts after this report.
    reportstate(servicerunning);
    servicestate.runroutine();
}

// A stop is reported as pending at once, from the handler, so that the
// manager (and an uninstall waiting on it) knows the stop has begun even
// while the engine's thread is still busy with its last message.
void servicehandler(uint32_t control)
{
    const bool shutdown = control == servicecontrolpreshutdown || control == servicecontrolshutdown;
    if (shutdown)
        servicestate.shuttingdown = true;
    if (control == servicecontrolstop || shutdown) {
        if (servicestate.currentstate == servicerunning)
            reportstate(servicestoppending);
        wcore::exiteventloop();
    } else if (control == servicecontrolinterrogate) {
        sendstatus();
    } else if (control == servicecontrolresync) {
        askresync();
    }
}

void reportstoppending()
{
    if (servicestate.runningasservice)
        reportstate(servicestoppending);
}

void reportstopped()
{
    if (servicestate.runningasservice)
        reportstate(servicestopped);
}

// The words of the status file: synchronised or not (and why not), and the
// last offset measured.
std::string servicestatustext()
{
    // Without the time server the client's own reference is the one to tell.
    const treference& own = syncoutcome.reference;
    std::string text = !syncoutcome.synchronised || serverstate.unsynchronised
        ? "not synchronised: " + syncoutcome.reason
        : options.Server ? "synchronised, stratum " + std::to_string(serverstate.stratum)
        : own.known      ? "synchronised to " + own.address + ", stratum " + std::to_string(own.stratum)
                         : std::string("synchronised");
    if (syncoutcome.measured)
        text += ", last offset " + formatfixed(syncoutcome.lastoffset, 6) + " s";
    return text;
}

void reportenginestarted()
{
    if (!servicestate.runningasservice)
        return;
    for (const std::string& warning : servicehost().othertimesetters())
        writelog(logcat::failure, warning);
    laststatustext = servicestatustext();
    servicehost().notify(servicestate.statushandle, "READY=1\nSTATUS=" + laststatustext);
}

void reportservicestatus()
{
    if (!servicestate.runningasservice)
        return;
    std::string text = servicestatustext();
    if (text == laststatustext)
        return;
    laststatustext = text;
    servicehost().notify(servicestate.statushandle, "STATUS=" + text);
}
