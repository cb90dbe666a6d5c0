// The install seam: tinstallmanager, the operations of the system's service
// manager and of the process that the installer (installer.h) uses to
// register, prepare, stop and remove the service. installmanager_win32.cpp
// drives the Windows service control manager and the Windows install helpers
// beside it (service configuration, folder access, event source, firewall
// rule), installmanager_posix.cpp systemd (a unit file and systemctl, after
// the checks of systemdinstall.h); tests put a recording manager in their
// place. The service's name, states and handles are the service host's
// (service/servicehost.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/service/servicehost.h"

// The operations of the service control manager and of the process that the
// installer uses.
class tinstallmanager {
public:
    virtual ~tinstallmanager() = default;

    // The program's full file name as the system reports it, in UTF-8;
    // false when it cannot be had whole.
    virtual bool programfilename(std::string& filename) = 0;
    // The local service manager with full access; 0 when it cannot be opened.
    virtual tservicehandle openmanager() = 0;
    // Creates an own-process service of the service's account with normal
    // error control, its description and its restart after a failure, which
    // runs program with arguments (each passed to the program as it stands,
    // quoted by the platform's rules); 0 when it cannot be created.
    virtual tservicehandle createservice(tservicehandle manager, const char* name, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype)
        = 0;
    // True when the manager can start a program of this name: systemd
    // refuses some characters, and Windows would expand a %variable%.
    virtual bool canstart(const std::string& program) = 0;
    // Readies the system for a service that runs program (systemd: its user
    // exists) and checks that nobody else may change the program, its
    // folder or its settings, or reach it only over a network; the
    // output.txt line that refuses the install, or empty.
    virtual std::string prepareinstall(const std::string& program) = 0;
    // The folder the service writes into, which the marker's second line
    // names; empty: the program's own.
    virtual std::string servicedatafolder() = 0;
    // Where the service publishes its status file, which the marker's
    // "StatusFile=" line names; empty: in the data folder.
    virtual std::string servicestatusfile() { return ""; }
    // True when the installed service runs program: an install interrupted
    // before its marker was written, which the marker completes.
    virtual bool runsprogram(tservicehandle service, const std::string& program) = 0;
    // The platform's further steps for a new service running program: its
    // rights, its data folder, its event source, its firewall rule; the
    // lines for output.txt go to notes; the firewall rule only when
    // firewall is true. False when a step failed that the service cannot
    // run without, with notes holding the reason.
    virtual bool prepareservice(
        tservicehandle service, const std::string& program, bool firewall, std::vector<std::string>& notes)
        = 0;
    // Undoes those steps for a removed service, adding the lines for output.txt to notes.
    virtual void unprepareservice(std::vector<std::string>& notes) = 0;
    // The lines an uninstall adds once the service is removed (systemd: the
    // time services its unit had stopped, and how to start them again);
    // asked before the removal.
    virtual std::vector<std::string> uninstallnotes(tservicehandle service) = 0;
    // Opens the named service with full access; 0 when there is none.
    virtual tservicehandle openservice(tservicehandle manager, const char* name) = 0;
    // Sends the stop control; true when the service accepted it.
    virtual bool stopservice(tservicehandle service) = 0;
    // The service's current state; false when the query fails.
    virtual bool querystate(tservicehandle service, uint32_t& state) = 0;
    // True when the service is marked for deletion but not yet gone, since
    // a program still holds it open (Windows' error 1072).
    virtual bool markedfordeletion(tservicehandle service) = 0;
    // Marks the service for deletion; false when that is refused.
    virtual bool deleteservice(tservicehandle service) = 0;
    virtual void closehandle(tservicehandle handle) = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
};

// The platform's own install manager.
tinstallmanager& realinstallmanager();

// The install manager every operation goes through; the platform's own until
// setinstallmanager is called.
tinstallmanager& installmanager();

// Makes manager the one in use; it must outlive its use.
void setinstallmanager(tinstallmanager& manager);
