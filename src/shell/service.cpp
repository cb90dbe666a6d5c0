// The portable half of the service glue: the install and uninstall runs with
// their report, the marker file, the service's entry and control handler, and
// the status reports, over whichever tservicemanager is in use.
#include "shell/service.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "shell/resync.h"
#include "shell/roads.h"
#include "config/numbertext.h"
#include "config/options.h"
#include "sync/outcome.h"
#include "sync/selection.h"

tservicestate servicestate;

namespace {

tservicemanager* activemanager = nullptr; // nullptr: the platform's own

// One line of output.txt, which ends its lines with carriage return and line feed.
void writeline(std::ofstream& report, const char* line)
{
    report << line << "\r\n";
}

// The stop line, one dot per further second the service is still stopping,
// and "Service Stop Now" once it has stopped; false when it did not stop, or
// was still stopping after maxstopwait seconds. The dots are flushed one by
// one, so that the report shows the wait while it lasts.
bool waitforstop(std::ofstream& report, tservicehandle service)
{
    tservicemanager& manager = servicemanager();
    report << "Stopping Service " << std::flush;
    manager.sleep(1000);
    uint32_t state = 0;
    for (uint32_t waited = 1; manager.querystate(service, state) && state == servicestoppending
         && waited < maxstopwait;
         ++waited) {
        report << '.' << std::flush;
        manager.sleep(1000);
    }
    report << "\r\n";
    if (state != servicestopped)
        return false;
    writeline(report, "Service Stop Now");
    return true;
}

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
    servicemanager().reportstatus(servicestate.statushandle, status);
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

tservicemanager& servicemanager()
{
    return activemanager != nullptr ? *activemanager : realservicemanager();
}

void setservicemanager(tservicemanager& manager)
{
    activemanager = &manager;
}

void resetservicestate()
{
    servicestate.runningasservice = false;
    servicestate.statushandle = 0;
    servicestate.currentstate = servicestopped;
    servicestate.checkpoint = 0;
    laststatustext.clear();
}

// The service is only installed together with its marker: without the
// marker the program would never offer itself to the manager, and the
// service would fail at every start.
bool installservice(bool autostart, const std::string& dryrunargument)
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    tservicemanager& manager = servicemanager();
    std::string filename;
    if (!manager.programfilename(filename))
        return false;
    tservicehandle scm = manager.openmanager();
    if (scm == 0) {
        writeline(report, "Unable to install Valtorin, OpenSCManager Fail.");
        return false;
    }
    if (!manager.canstart(filename)) {
        writeline(report, "Unable to install Valtorin, the service manager cannot start the program from this folder.");
        manager.closehandle(scm);
        return false;
    }
    std::vector<std::string> arguments;
    if (!dryrunargument.empty())
        arguments.push_back(dryrunargument);
    tservicehandle service = manager.createservice(
        scm, servicename, filename, arguments, autostart ? serviceautostart : servicedemandstart);
    bool installed = service != 0 && writemarker(true);
    if (installed) {
        writeline(report, "Install Ok.");
        if (manager.othertimeservice())
            writeline(report,
                "Warning: the Windows Time service (w32time) is also set to start; stop and disable it: "
                "sc stop w32time & sc config w32time start= disabled");
    } else if (service != 0) {
        manager.deleteservice(service);
        writeline(report, "Unable to install Valtorin, valtorin.nt cannot be written; the service was removed again.");
    } else {
        writeline(report, "Unable to install Valtorin, CreateService Fail. (service is already installed)");
    }
    if (service != 0)
        manager.closehandle(service);
    manager.closehandle(scm);
    return installed;
}

tuninstall uninstallservice()
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    tservicemanager& manager = servicemanager();
    tservicehandle scm = manager.openmanager();
    if (scm == 0) {
        writeline(report, "OpenSCManager fail");
        return tuninstall::failed;
    }
    tservicehandle service = manager.openservice(scm, servicename);
    if (service == 0) {
        writeline(report, "OpenService fail (service is not installed)");
        manager.closehandle(scm);
        return tuninstall::notinstalled;
    }
    // A service that refuses the stop control is not running: it is removed
    // without a word about stopping.
    if (manager.stopservice(service) && !waitforstop(report, service)) {
        manager.closehandle(service);
        manager.closehandle(scm);
        writeline(report, "Service Stop Fail");
        return tuninstall::failed;
    }
    bool deleted = manager.deleteservice(service);
    writeline(report, deleted ? "Service Uninstall Ok." : "DeleteService fail");
    manager.closehandle(service);
    manager.closehandle(scm);
    return deleted ? tuninstall::removed : tuninstall::failed;
}

bool writemarker(bool create)
{
    if (!create) {
        std::error_code ignored;
        std::filesystem::remove(markerfilename, ignored);
        return true;
    }
    std::ofstream marker(markerfilename, std::ios::binary | std::ios::trunc);
    marker << markerline << "\r\n";
    marker.close();
    return !marker.fail();
}

bool markerexists()
{
    return std::ifstream(markerfilename).is_open();
}

bool runasservice()
{
    servicestate.runningasservice = false;
    servicemanager().dispatch(servicename);
    return servicestate.runningasservice;
}

void servicemain()
{
    servicestate.statushandle = servicemanager().registerhandler(servicename);
    if (servicestate.statushandle == 0)
        return;
    servicestate.runningasservice = true;
    // The loop's windows exist before the manager may send a stop, which it
    // does only once the service reports running: a stop that came earlier
    // would be posted to no window and lost. runengine's own call then does
    // nothing.
    nexio::initeventcore();
    // There is no start-pending phase: the engine starts after this report.
    reportstate(servicerunning);
    runroad();
}

// A stop is reported as pending at once, from the handler, so that the
// manager (and an uninstall waiting on it) knows the stop has begun even
// while the engine's thread is still busy with its last message.
void servicehandler(uint32_t control)
{
    if (control == servicecontrolstop || control == servicecontrolshutdown) {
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
    laststatustext = servicestatustext();
    servicemanager().notify(servicestate.statushandle, "READY=1\nSTATUS=" + laststatustext);
}

void reportservicestatus()
{
    if (!servicestate.runningasservice)
        return;
    std::string text = servicestatustext();
    if (text == laststatustext)
        return;
    laststatustext = text;
    servicemanager().notify(servicestate.statushandle, "STATUS=" + text);
}
