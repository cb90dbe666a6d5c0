// The service host seam: the service's name, the states, controls and
// status record of a service with the numbers of the Win32 constants, and
// tservicehost, the operations of the system's service manager that a
// running service and the commands that reach it use: the dispatcher, the
// control handler, the status reports and notify lines (servicerunner.h),
// a control sent to the running service and the process it runs as
// (instance/), and the other programs set to set the clock.
// servicehost_win32.cpp drives the Windows service control manager,
// servicehost_posix.cpp systemd (the notify socket); tests put a recording
// manager in their place. The install's operations are the other seam of
// the service manager (install/installmanager.h).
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

// What a control sent to the running service came to.
enum class tcontrolsent {
    sent,
    noservice, // no such service, or it does not run
    refused, // the caller lacks the right
    failed, // the service refused the control
};

// The operations of the service manager for a running service and for the
// commands that reach it.
class tservicehost {
public:
    virtual ~tservicehost() = default;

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
    // Sends control to the named service while it runs; for a failed
    // control, error holds the system's error number.
    virtual tcontrolsent sendcontrol(const char* name, uint32_t control, uint32_t& error) = 0;
    // True when the manager reports the named service started, running or
    // stopping in a process of its own; pid is then that process.
    virtual bool serviceprocess(const char* name, uint32_t& pid) = 0;
    // One warning for each other program set to set the clock.
    virtual std::vector<std::string> othertimesetters() = 0;
};

// The platform's own service host.
tservicehost& realservicehost();

// The service host every operation goes through; the platform's own until
// setservicehost is called.
tservicehost& servicehost();

// Makes host the one in use; it must outlive its use.
void setservicehost(tservicehost& host);
