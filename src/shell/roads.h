// The roads of the entry: "install" and "uninstall" end the program in the
// service glue; on the running road a marker file beside the program first
// offers it to the service control dispatcher, which refuses at once when
// the program was started by hand, and the engine then runs in the
// foreground. Both running roads run the engine through runroad.
#pragma once

#include "shell/commandline.h"

// Runs the engine on the calling thread, in the foreground or as the
// service; an error that escapes the engine is logged and the engine still
// stops in order.
void runroad();

// Takes the install, uninstall or service road; false when the program is to
// run in the foreground instead.
bool takeserviceroad(const tcommandline& commandline);
