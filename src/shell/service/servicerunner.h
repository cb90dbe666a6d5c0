// The service runner: the service road, on which the program offers itself
// to the service manager and, started by it, runs the run routine that the
// entry's roads hand over; the service's entry, its control handler, and the
// reports of its state, readiness and status that the engine makes. The
// runner knows the engine only as that routine: the roads and the engine
// include the runner, and it includes nothing of theirs.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "shell/service/servicehost.h"

// The time a stopping service asks for before its next report, in ms.
inline constexpr uint32_t stopwaithint = 30000;

// What the service runs once it reports running; its exit code is kept by
// whoever handed it over.
using trunroutine = int (*)();

// Written by the engine's thread and by the control handler's, so each
// field is atomic; runroutine is set before the dispatcher starts.
struct tservicestate {
    std::atomic<bool> runningasservice = false; // true from the moment the control handler is registered
    std::atomic<tservicehandle> statushandle = 0;
    std::atomic<uint32_t> currentstate = servicestopped; // the state last reported
    std::atomic<uint32_t> checkpoint = 0; // counts the stop-pending reports
    std::atomic<int> exitcode = 0; // the program's exit code when it stops on an error, reported with the stop
    std::atomic<bool> shuttingdown = false; // the stop came with the system's shutdown: no time to finish a slew
    trunroutine runroutine = nullptr;
};

extern tservicestate servicestate;

// Resets servicestate to its start.
void resetservicestate();

// Keeps the exit code that the stop reports to the service manager; the
// runner makes that report, so it keeps the code.
void setexitcode(int code);

// Offers the calling thread to the service manager, which runs runroutine
// in the service; true when the program ran as a service and has finished.
bool runasservice(trunroutine runroutine);

// The service's entry: registers the handler, reports running and runs the
// run routine.
void servicemain();

// The control handler: a stop, a preshutdown or a shutdown reports stop
// pending and ends the engine's message loop (the latter two marking the
// stop as the shutdown's), an interrogation is answered with the state
// last reported, servicecontrolresync asks for a cycle now, anything else
// is ignored.
void servicehandler(uint32_t control);

// Report stop pending and stopped; nothing unless running as a service.
void reportstoppending();
void reportstopped();

// Tells the service manager that the engine has started ("READY=1") and
// logs the other time setters, and after that, whenever it changes, how the
// clock stands ("STATUS="); nothing unless running as a service.
void reportenginestarted();
void reportservicestatus();

// The state of our clock in a few words, as the service manager shows it.
std::string servicestatustext();
