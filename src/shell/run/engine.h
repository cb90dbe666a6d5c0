// The run routine: the event core, the calibrated clock, the one-second tick
// and the orderly start and stop of the synchronisation engine around the
// message loop, on the thread that calls runengine.
#pragma once

#include "nexio/component.h"

struct tenginestate {
    bool started = false; // from the end of startengine to the middle of stopengine
};

extern tenginestate enginestate;

// Sets up, runs the message loop until a quit message, and stops in order.
void runengine();

// Reads the settings and logs what they ignored, resets the served clock
// state, logs "starting", loads the drift and writes the status file.
void startengine();

// Logs "stopping", saves the drift and writes the status file between the
// stop-pending and stopped reports of a service; does nothing unless started.
void stopengine();

// The tick timer's handler: one step of the synchronisation cycle per
// second, and the status file after a cycle.
void ontick(nexio::tcomponent* sender);
