// The NT service glue: registering the program with the service control
// manager ("install", "install" "auto") and removing it again ("uninstall"),
// each reporting its outcome in output.txt; the marker file valtorin.nt whose
// presence makes the program offer itself to the service control dispatcher;
// and, as a service, the service's entry, its control handler and the status
// reports. The service control manager itself sits behind tservicemanager:
// service_win32.cpp drives the real one, service_posix.cpp stands for a
// system that has none (every install and uninstall run reports that the
// manager cannot be opened, and the dispatcher always refuses).
#pragma once

#include <cstdint>
#include <string>

// The service's name, which is also its display name.
inline constexpr const char* servicename = "Valtorin";
// The install report and the marker, in the program's folder.
inline constexpr const char* outputfilename = "output.txt";
inline constexpr const char* markerfilename = "valtorin.nt";
inline constexpr const char* markerline = "The presence of this file causes Valtorin to attempt to run as NT service.";

// Service states, start types, controls and the status record's fixed
// values, with the numbers of the Win32 constants.
inline constexpr uint32_t servicestopped = 1;
inline constexpr uint32_t servicestoppending = 3;
inline constexpr uint32_t servicerunning = 4;
inline constexpr uint32_t serviceautostart = 2;
inline constexpr uint32_t servicedemandstart = 3;
inline constexpr uint32_t servicecontrolstop = 1;
inline constexpr uint32_t servicecontrolinterrogate = 4;
inline constexpr uint32_t servicewin32ownprocess = 0x10;
inline constexpr uint32_t serviceacceptstop = 1;

// A handle of the service control manager, of a service or of a service's
// status; 0 is no handle.
using tservicehandle = uintptr_t;

// The record sent with every status report, laid out like SERVICE_STATUS.
struct tservicestatus {
    uint32_t servicetype = servicewin32ownprocess;
    uint32_t currentstate = servicestopped;
    uint32_t controlsaccepted = serviceacceptstop;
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

    // The program's full file name as the system reports it; false when it
    // cannot be had whole.
    virtual bool programfilename(std::string& filename) = 0;
    // The local service control manager with full access; 0 when it cannot be opened.
    virtual tservicehandle openmanager() = 0;
    // Creates an own-process service of the local system account with normal
    // error control; 0 when it cannot be created.
    virtual tservicehandle createservice(
        tservicehandle manager, const char* name, const std::string& binarypath, uint32_t starttype)
        = 0;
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
    // Reports status to the service control manager.
    virtual void reportstatus(tservicehandle statushandle, const tservicestatus& status) = 0;
};

// The platform's own service control manager.
tservicemanager& realservicemanager();

// The service control manager every operation goes through; the platform's
// own until setservicemanager is called.
tservicemanager& servicemanager();

// Makes manager the one in use; it must outlive its use.
void setservicemanager(tservicemanager& manager);

struct tservicestate {
    bool runningasservice = false; // true from the moment the control handler is registered
    tservicehandle statushandle = 0;
};

extern tservicestate servicestate;

// Registers the service, started with the system (autostart) or on demand,
// and writes the outcome to output.txt; true when it was created. A
// non-empty dryrunargument ("--dry-run" or "--dry-run=OFFSET") follows the
// program's name in the registered command line, so the service runs as a
// dry run.
bool installservice(bool autostart, const std::string& dryrunargument = "");

// Stops the service if it runs, removes it, and writes the outcome to
// output.txt; true when it was removed.
bool uninstallservice();

// Creates valtorin.nt with its line (create) or erases it; failures are silent.
void writemarker(bool create);

// True when valtorin.nt can be opened for reading.
bool markerexists();

// Offers the calling thread to the service control dispatcher; true when the
// program ran as a service and has finished.
bool runasservice();

// The service's entry, on the dispatcher's service thread: registers the
// handler, reports running and runs the engine.
void servicemain();

// The control handler: a stop ends the engine's message loop, an
// interrogation is answered with running, anything else is ignored.
void servicehandler(uint32_t control);

// Report stop pending and stopped; nothing unless running as a service.
void reportstoppending();
void reportstopped();
