// The service manager seam: the service's name, the states, controls and
// status record of a service with the numbers of the Win32 constants, and
// tservicemanager, the operations of the system's service manager that the
// installer (installer.h) and the service runner (servicerunner.h) use.
// service_win32.cpp drives the Windows service control manager,
// service_posix.cpp systemd (a unit file, systemctl and the notify socket);
// tests put a recording manager in their place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The service's name, which is also its display name.
inline constexpr const char* servicename = "Valtorin";

// Service states, start types, controls and the status record's fixed
// values, with the numbers of the Win32 constants.
inline constexpr uint32_t servicestopped = 1;
inline constexpr uint32_t servicestoppending = 3;
inline constexpr uint32_t servicerunning = 4;
inline constexpr uint32_t serviceautostart = 2;
inline constexpr uint32_t servicedemandstart = 3;
inline constexpr uint32_t servicecontrolstop = 1;
inline constexpr uint32_t servicecontrolinterrogate = 4;
inline constexpr uint32_t servicecontrolshutdown = 5;
// Sent before the shutdown, with time to stop in order (Vista and later).
inline constexpr uint32_t servicecontrolpreshutdown = 15;
// A control of our own (user-defined codes are 128 to 255): `valtorin resync`.
inline constexpr uint32_t servicecontrolresync = 128;
inline constexpr uint32_t servicewin32ownprocess = 0x10;
inline constexpr uint32_t serviceacceptstop = 1;
inline constexpr uint32_t serviceacceptshutdown = 4;
inline constexpr uint32_t serviceacceptpreshutdown = 0x100;
// The Win32 exit code of a service that stopped with an error code of its own.
inline constexpr uint32_t errorservicespecificerror = 1066;

// A handle of the service control manager, of a service or of a service's
// status; 0 is no handle.
using tservicehandle = uintptr_t;

// The service's entry and its control handler, which the service runner
// hands to the manager.
using tserviceentry = void (*)();
using tcontrolhandler = void (*)(uint32_t control);

// The record sent with every status report, laid out like SERVICE_STATUS.
struct tservicestatus {
    uint32_t servicetype = servicewin32ownprocess;
    uint32_t currentstate = servicestopped;
    uint32_t controlsaccepted = serviceacceptstop | serviceacceptshutdown | serviceacceptpreshutdown;
    uint32_t win32exitcode = 0;
    uint32_t servicespecificexitcode = 0;
    uint32_t checkpoint = 0;
    uint32_t waithint = 0;
};

// The operations of the service control manager and of the process that the
// installer and the service runner use.
class tservicemanager {
public:
    virtual ~tservicemanager() = default;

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
    // One warning for each other program set to set the clock.
    virtual std::vector<std::string> othertimesetters() = 0;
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
    // Hands the calling thread to the service control dispatcher with the one
    // service name and its entry; returns at once when the process was not
    // started by the service control manager, otherwise when the service
    // has stopped.
    virtual void dispatch(const char* name, tserviceentry entry) = 0;
    // Registers handler as the named service's control handler; the status
    // handle, or 0 when registration fails.
    virtual tservicehandle registerhandler(const char* name, tcontrolhandler handler) = 0;
    // Reports status to the service manager.
    virtual void reportstatus(tservicehandle statushandle, const tservicestatus& status) = 0;
    // Sends lines of the notify protocol ("READY=1", "STATUS=...") to a
    // manager that reads them; nothing where there is none.
    virtual void notify(tservicehandle statushandle, const std::string& message) = 0;
};

// The platform's own service control manager.
tservicemanager& realservicemanager();

// The service control manager every operation goes through; the platform's
// own until setservicemanager is called.
tservicemanager& servicemanager();

// Makes manager the one in use; it must outlive its use.
void setservicemanager(tservicemanager& manager);
