// The installer: the install and uninstall runs with their report in
// output.txt, and the marker file, over whichever tinstallmanager is in use.
#include "shell/install/installer.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "clock/drift.h"
#include "config/filecall.h"
#include "shell/install/installmanager.h"
#include "shell/install/settingsfiles.h"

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
    tinstallmanager& manager = installmanager();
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

// The drift a run beside the program learnt (in the foreground, or as a
// service of an earlier version without a data folder) goes on with the
// service, which reads it from its data folder: it moves there unless the
// data folder has one of its own. The line that says so, or empty.
std::string movedrift(const std::string& datafolder)
{
    if (datafolder.empty())
        return "";
    const std::string target = datafolder + pathseparator + driftfilename;
    std::string ignored;
    if (readwholefile(target.c_str(), ignored, 1))
        return "";
    switch (filemove(driftfilename, target.c_str())) {
    case tfilemove::moved:
        return std::string("Drift file ") + driftfilename + " moved into " + datafolder
            + ": the service goes on from the drift learnt so far.";
    case tfilemove::missing:
        return "";
    case tfilemove::refused:
        break;
    }
    return std::string("Warning: ") + driftfilename + " beside the program cannot be moved into " + datafolder
        + " (error " + std::to_string(filelasterror()) + "); the service learns its drift anew.";
}

// Registers the service with the platform's further steps (its rights, data
// folder, event source, firewall rule) and reports the outcome; a service
// whose steps failed is removed again. True when it stands.
bool createservice(std::ofstream& report, bool autostart, const std::string& dryrunargument,
    const std::string& filename, bool firewall, tservicehandle scm)
{
    tinstallmanager& manager = installmanager();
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
    bool prepared = manager.prepareservice(service, filename, firewall, notes);
    if (prepared) {
        writeline(report, "Install Ok.");
        if (const std::string moved = movedrift(manager.servicedatafolder()); !moved.empty())
            notes.push_back(moved);
        for (const std::string& note : notes)
            writeline(report, note.c_str());
        for (const std::string& warning : servicehost().othertimesetters())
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

// The service of our name, once one marked for deletion has gone; 0 when
// there is none, or when one is still marked after maxdeletewait seconds
// (stillmarked).
tservicehandle openexisting(tservicehandle scm, bool& stillmarked)
{
    tinstallmanager& manager = installmanager();
    stillmarked = false;
    for (uint32_t waited = 0;; ++waited) {
        tservicehandle service = manager.openservice(scm, servicename);
        if (service == 0 || !manager.markedfordeletion(service))
            return service;
        manager.closehandle(service);
        if (waited == maxdeletewait) {
            stillmarked = true;
            return 0;
        }
        manager.sleep(1000);
    }
}

} // namespace

// The service is only installed together with its marker: without the
// marker the program would never offer itself to the manager, and the
// service would fail at every start. The marker comes first, so that an
// install cut short leaves at most a marker (which uninstall erases), and a
// service found without its marker is the half of such an install, which
// the marker completes.
bool installservice(bool autostart, const std::string& dryrunargument, const tinstallsettings& settings)
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    tinstallmanager& manager = installmanager();
    std::string filename;
    if (!manager.programfilename(filename))
        return false;
    std::vector<std::string> serverlines;
    std::string listrefusal;
    if (!readserverlist(settings.servers, serverlines, listrefusal)) {
        writeline(report, listrefusal.c_str());
        return false;
    }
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
    // The settings files come before the service, which reads them: an
    // install that stops here has changed no service.
    std::vector<std::string> settingsnotes;
    if (!makesettingsfiles(serverlines, settingsnotes)) {
        writeline(report, settingsnotes.back().c_str());
        manager.closehandle(scm);
        return false;
    }
    bool installed = false;
    bool stillmarked = false;
    if (tservicehandle existing = openexisting(scm, stillmarked); stillmarked) {
        writeline(report,
            "Unable to install Valtorin, the service is marked for deletion and still held open; close the Services "
            "console, the Event Viewer and any other program that holds it (or restart Windows), then install again.");
    } else if (existing != 0) {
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
        installed = createservice(report, autostart, dryrunargument, filename, settings.firewall, scm);
        if (!installed && !hadmarker)
            writemarker(false);
    }
    if (installed)
        for (const std::string& note : settingsnotes)
            writeline(report, note.c_str());
    manager.closehandle(scm);
    return installed;
}

tuninstall uninstallservice()
{
    std::ofstream report(outputfilename, std::ios::binary | std::ios::trunc);
    tinstallmanager& manager = installmanager();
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
