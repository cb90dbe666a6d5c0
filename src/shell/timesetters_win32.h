// Other programs that set the clock beside the service: the Windows Time
// service when it starts with the system, by a trigger (the usual set-up of
// a stand-alone Windows 10 or 11, started by a scheduled task) or runs; and
// a virtual machine's time synchronisation, Hyper-V's service or VMware
// Tools, when it runs. Their steps would be taken for foreign steps and
// undone, cycle after cycle.
#pragma once

#include <string>
#include <vector>

// One warning per time setter found, each naming the command that turns it off.
std::vector<std::string> othertimesetters();
