// Other programs that set the clock beside the service: the Windows Time
// service when it starts with the system, by a trigger (the usual set-up of
// a stand-alone Windows 10 or 11, started by a scheduled task) or runs; and
// a virtual machine's time synchronisation, Hyper-V's service, VMware Tools
// or VirtualBox's guest additions (VBoxService), when it runs. Their steps would be taken for foreign steps and
// undone, cycle after cycle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the service control manager says of one service.
struct tserviceview {
    bool exists = false;
    uint32_t starttype = 4; // SERVICE_DISABLED
    bool triggered = false; // has start triggers
    bool running = false;
};

// One warning per time setter among these four services, each naming the
// command that turns it off.
std::vector<std::string> timesetterwarnings(const tserviceview& w32time, const tserviceview& vmictimesync,
    const tserviceview& vmtools, const tserviceview& vboxservice);

// The same for the services of this machine.
std::vector<std::string> othertimesetters();
