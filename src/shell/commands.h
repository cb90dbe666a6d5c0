// The commands that look at or reach the running instance of the data
// folder, beside `valtorin status`: resync (a cycle now, and its outcome),
// wait (until synchronised) and stop (an orderly end). They read the status
// file and send through instancecontrol; none writes a file of the instance.
#pragma once

#include <cstdint>

// `valtorin resync`: asks for a cycle now and waits for the end of the
// cycle that serves it: at most resyncbound seconds for that cycle to begin
// (a cycle that runs is not cut), then at most resyncbound seconds from its
// beginning; 0 when it left the clock synchronised, 1 otherwise.
int resynccommand();

// The longest a cycle takes: the lines of servers.ini times a lookup's bound
// (TimeOut + 5) and a query's (TimeOut + 1), plus resyncmargin.
inline constexpr int32_t resyncmargin = 20;
int32_t resyncbound();

// `valtorin wait`: 0 as soon as the instance reports itself synchronised, 1
// when seconds pass first or no instance runs; silent on success unless
// verbose.
int waitcommand(int32_t seconds, bool verbose);

// `valtorin stop`: ends the instance in order and waits for it; 0 when it
// stopped, 1 when none ran or it could not be stopped.
int stopcommand();
