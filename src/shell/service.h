// The service glue: registering the program with the system's service
// manager ("install", "install" "auto", each optionally with "--dry-run")
// and removing it again ("uninstall"), each reporting its outcome in
// output.txt; the marker file valtorin.nt whose presence makes the program
// offer itself to the service manager; and, as a service, the service's
// entry, its control handler and the status reports. The manager itself sits
// behind tservicemanager: service_win32.cpp drives the Windows service
// control manager, service_posix.cpp systemd (a unit file, systemctl and the
// notify socket). The glue never leaves a broken installation: the marker is
// written with the service or the service is removed again, and it is erased
// only once the service is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The service's name, which is also its display name.
inline constexpr const char* servicename = "Valtorin";
// The install report and the marker, in the program's folder.
inline constexpr const char* outputfilename = "output.txt";
inline constexpr const char* markerfilename = "valtorin.nt";
inline constexpr const char* markerline = "The presence of this file causes Valtorin to attempt to run as NT service.";
// What the service does, as the service manager shows it.
inline constexpr const char* servicedescription = "Synchronises the system clock with NTP/SNTP time servers";
// An uninstall waits this many seconds for the service to stop before it
// gives up and leaves the service installed.
inline constexpr uint32_t maxstopwait = 60;
// The time a stopping service asks for before its next report, in ms.
inline constexpr uint32_t stopwaithint = 30000;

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
// A control of our own (user-defined codes are 128 to 255): `valtorin resync`.
inline constexpr uint32_t servicecontrolresync = 128;
inline constexpr uint32_t servicewin32ownprocess = 0x10;
inline constexpr uint32_t serviceacceptstop = 1;
inline constexpr uint32_t serviceacceptshutdown = 4;

// A handle of the service control manager, of a service or of a service's
// status; 0 is no handle.
using tservicehandle = uintptr_t;

// The record sent with every status report, laid out like SERVICE_STATUS.
struct tservicestatus {
    uint32_t servicetype = servicewin32ownprocess;
    uint32_t currentstate = servicestopped;
    uint32_t controlsaccepted = serviceacceptstop | serviceacceptshutdown;
    uint32_t win32exitcode = 0;
    uint32_t servicespecificexitcode = 0;
    uint32_t checkpoint = 0;
    uint32_t waithint = 0;
};

// The operations of the service control manager and of the process that the
// service glue uses.
class tservicemanager {
public:
    virtual ~tservicemanager() = default;

    // The program's full file name as the system reports it, in UTF-8;
    // false when it cannot be had whole.
    virtual bool programfilename(std::string& filename) = 0;
    // The local service manager with full access; 0 when it cannot be opened.
    virtual tservicehandle openmanager() = 0;
    // Creates an own-process service of the system account with normal
    // error control, its description and its restart after a failure, which
    // runs program with arguments (each passed to the program as it stands,
    // quoted by the platform's rules); 0 when it cannot be created.
    virtual tservicehandle createservice(tservicehandle manager, const char* name, const std::string& program,
        const std::vector<std::string>& arguments, uint32_t starttype)
        = 0;
    // True when the manager can start a program of this name: systemd
    // refuses some characters, and Windows would expand a %variable%.
    virtual bool canstart(const std::string& program) = 0;
    // True when another time service of the system is set to start with it.
    virtual bool othertimeservice() = 0;
    // Opens the named service with full access; 0 when there is none.
    virtual tservicehandle openservice(tservicehandle manager, const char* name) = 0;
    // Sends the stop control; true when the service accepted it.
    virtual bool stopservice(tservicehandle service) = 0;
    // The service's current state; false when the query fails.
    virtual bool querystate(tservicehandle service, uint32_t& state) = 0;
    // Marks the service for deletion; false when that is refused.
    virtual bool deleteservice(tservicehandle service) = 0;
    virtual void closehandle(tservicehandle handle) = 0;
    virtual void sleep(uint32_t milliseconds) = 0;
    // Hands the calling thread to the service control dispatcher with the one
    // service name, whose entry is servicemain; returns at once when the
    // process was not started by the service control manager, otherwise
    // when the service has stopped.
    virtual void dispatch(const char* name) = 0;
    // Registers servicehandler as the named service's control handler; the
    // status handle, or 0 when registration fails.
    virtual tservicehandle registerhandler(const char* name) = 0;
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

// Written by the engine's thread and by the control handler's, so each
// field is atomic.
struct tservicestate {
    std::atomic<bool> runningasservice = false; // true from the moment the control handler is registered
    std::atomic<tservicehandle> statushandle = 0;
    std::atomic<uint32_t> currentstate = servicestopped; // the state last reported
    std::atomic<uint32_t> checkpoint = 0; // counts the stop-pending reports
};

extern tservicestate servicestate;

// Resets servicestate to its start.
void resetservicestate();

// Registers the service, started with the system (autostart) or on demand,
// on the dry-run clock when dryrunargument ("--dry-run" or
// "--dry-run=OFFSET", already checked) is not empty, writes the marker and
// the outcome to output.txt; true when the service and the marker were made.
bool installservice(bool autostart, const std::string& dryrunargument = "");

// What an uninstall run found: the service removed, no service to remove,
// or a service left installed (the manager closed, the service still
// running or not deletable).
enum class tuninstall { removed, notinstalled, failed };

// Stops the service if it runs, removes it, and writes the outcome to
// output.txt.
tuninstall uninstallservice();

// Creates valtorin.nt with its line (create) or erases it; false when it
// could not be created.
bool writemarker(bool create);

// True when valtorin.nt can be opened for reading.
bool markerexists();

// Offers the calling thread to the service manager; true when the program
// ran as a service and has finished.
bool runasservice();

// The service's entry: registers the handler, reports running and runs the engine.
void servicemain();

// The control handler: a stop or a shutdown reports stop pending and ends
// the engine's message loop, an interrogation is answered with the state
// last reported, servicecontrolresync asks for a cycle now, anything else
// is ignored.
void servicehandler(uint32_t control);

// Report stop pending and stopped; nothing unless running as a service.
void reportstoppending();
void reportstopped();

// Tells the service manager that the engine has started ("READY=1"), and
// after that, whenever it changes, how the clock stands ("STATUS=");
// nothing unless running as a service.
void reportenginestarted();
void reportservicestatus();

// The state of our clock in a few words, as the service manager shows it.
std::string servicestatustext();
