// The portable half of the service glue: the install and uninstall runs with
// their report, the marker file, the service's entry and control handler, and
// the status reports, over whichever tservicemanager is in use.
#include "shell/service.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "shell/roads.h"

tservicestate servicestate;

namespace {

tservicemanager* activemanager = nullptr; // nullptr: the platform's own

// One line of output.txt, which ends its lines with carriage return and line feed.
void writeline(std::ofstream& report, const char* line)
{
    report << line << "\r\n";
}

// The stop line, one dot per further second the service is still stopping,
// and "Service Stop Now" once it has stopped; false when it did not stop.
// The dots are flushed one by one, so that the report shows the wait while
// it lasts.
bool waitforstop(std::ofstream& report, tservicehandle service)
{
    tservicemanager& manager = servicemanager();
    report << "Stopping Service " << std::flush;
    manager.sleep(1000);
    uint32_t state = 0;
    while (manager.querystate(service, state) && state == servicestoppending) {
        report << '.' << std::flush;
        manager.sleep(1000);
    }
    report << "\r\n";
    if (state != servicestopped)
        return false;
    writeline(report, "Service Stop Now");
    return true;
}

void reportstate(uint32_t state)
{
    tservicestatus status;
    status.currentstate = state;
    servicemanager().reportstatus(servicestate.statushandle, status);
}

} // namespace

tservicemanager& servicemanager()
{
    return activemanager != nullptr ? *activemanager : realservicemanager();
}

void setservicemanager(tservicemanager& manager)
{
    activemanager = &manager;
}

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
    // The quotes keep a folder name with blanks from being read as a
    // shorter program name followed by arguments. The dry-run argument has
    // been read as a number and holds no blank or quote.
    std::string binarypath = "\"" + filename + "\"" + (dryrunargument.empty() ? "" : " " + dryrunargument);
    tservicehandle service = manager.createservice(
        scm, servicename, binarypath, autostart ? serviceautostart : servicedemandstart);
    if (service != 0) {
        writeline(report, "Install Ok.");
        manager.closehandle(service);
    } else {
        writeline(report, "Unable to install Valtorin, CreateService Fail. (service is already installed)");
    }
    manager.closehandle(scm);
    return service != 0;
}

bool uninstallservice()
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    tservicemanager& manager = servicemanager();
    tservicehandle scm = manager.openmanager();
    if (scm == 0) {
        writeline(report, "OpenSCManager fail");
        return false;
    }
    tservicehandle service = manager.openservice(scm, servicename);
    if (service == 0) {
        writeline(report, "OpenService fail (service is not installed)");
        manager.closehandle(scm);
        return false;
    }
    // A service that refuses the stop control is not running: it is removed
    // without a word about stopping.
    if (manager.stopservice(service) && !waitforstop(report, service)) {
        manager.closehandle(service);
        manager.closehandle(scm);
        writeline(report, "Service Stop Fail");
        return false;
    }
    bool deleted = manager.deleteservice(service);
    writeline(report, deleted ? "Service Uninstall Ok." : "DeleteService fail");
    manager.closehandle(service);
    manager.closehandle(scm);
    return deleted;
}

void writemarker(bool create)
{
    if (!create) {
        std::error_code ignored;
        std::filesystem::remove(markerfilename, ignored);
        return;
    }
    std::ofstream marker(markerfilename, std::ios::binary | std::ios::trunc);
    if (marker)
        marker << markerline << "\r\n";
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

void servicehandler(uint32_t control)
{
    if (control == servicecontrolstop)
        wcore::exiteventloop();
    else if (control == servicecontrolinterrogate)
        reportstate(servicerunning);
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
