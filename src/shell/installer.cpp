// The installer: the install and uninstall runs with their report in
// output.txt, and the marker file, over whichever tservicemanager is in use.
#include "shell/installer.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "shell/service.h"

namespace {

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
    for (uint32_t waited = 1; manager.querystate(service, state) && state == servicestoppending && waited < maxstopwait;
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

// Registers the service with the platform's further steps (its rights, data
// folder, event source, firewall rule) and reports the outcome; a service
// whose steps failed is removed again. True when it stands.
bool createservice(std::ofstream& report, bool autostart, const std::string& dryrunargument,
    const std::string& filename, tservicehandle scm)
{
    tservicemanager& manager = servicemanager();
    std::vector<std::string> arguments;
    if (!dryrunargument.empty())
        arguments.push_back(dryrunargument);
    tservicehandle service = manager.createservice(
        scm, servicename, filename, arguments, autostart ? serviceautostart : servicedemandstart);
    if (service == 0) {
        writeline(report, "Unable to install Valtorin, CreateService Fail. (service is already installed)");
        return false;
    }
    std::vector<std::string> notes;
    bool prepared = manager.prepareservice(service, filename, notes);
    if (prepared) {
        writeline(report, "Install Ok.");
        for (const std::string& note : notes)
            writeline(report, note.c_str());
        for (const std::string& warning : manager.othertimesetters())
            writeline(report, warning.c_str());
    } else {
        manager.deleteservice(service);
        std::vector<std::string> undone;
        manager.unprepareservice(undone);
        writeline(report, notes.front().c_str());
    }
    manager.closehandle(service);
    return prepared;
}

} // namespace

// The service is only installed together with its marker: without the
// marker the program would never offer itself to the manager, and the
// service would fail at every start. The marker comes first, so that an
// install cut short leaves at most a marker (which uninstall erases), and a
// service found without its marker is the half of such an install, which
// the marker completes.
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
    std::string refusal = manager.prepareinstall(filename);
    if (!refusal.empty()) {
        writeline(report, refusal.c_str());
        manager.closehandle(scm);
        return false;
    }
    bool installed = false;
    if (tservicehandle existing = manager.openservice(scm, servicename); existing != 0) {
        installed = !markerexists() && manager.runsprogram(existing, filename)
            && writemarker(true, manager.servicedatafolder(), manager.servicestatusfile());
        writeline(report,
            installed ? "Install Ok."
                      : "Unable to install Valtorin, CreateService Fail. (service is already installed)");
        manager.closehandle(existing);
    } else if (bool hadmarker = markerexists();
               !writemarker(true, manager.servicedatafolder(), manager.servicestatusfile())) {
        writeline(report, "Unable to install Valtorin, valtorin.nt cannot be written.");
    } else {
        installed = createservice(report, autostart, dryrunargument, filename, scm);
        if (!installed && !hadmarker)
            writemarker(false);
    }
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
    std::vector<std::string> notes = manager.uninstallnotes(service);
    bool deleted = manager.deleteservice(service);
    writeline(report, deleted ? "Service Uninstall Ok." : "DeleteService fail");
    if (deleted) {
        manager.unprepareservice(notes);
        for (const std::string& note : notes)
            writeline(report, note.c_str());
    }
    manager.closehandle(service);
    manager.closehandle(scm);
    return deleted ? tuninstall::removed : tuninstall::failed;
}

bool writemarker(bool create, const std::string& datafolder, const std::string& statusfile)
{
    if (!create) {
        std::error_code ignored;
        std::filesystem::remove(markerfilename, ignored);
        return true;
    }
    std::ofstream marker(markerfilename, std::ios::binary | std::ios::trunc);
    marker << markerline << "\r\n";
    if (!datafolder.empty())
        marker << "DataFolder=" << datafolder << "\r\n";
    if (!statusfile.empty())
        marker << "StatusFile=" << statusfile << "\r\n";
    marker.close();
    return !marker.fail();
}

bool markerexists()
{
    return std::ifstream(markerfilename).is_open();
}
