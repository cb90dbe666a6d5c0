// The roads of the entry that lead through the service glue: "install" and
// "uninstall" end the program there; on the running road a marker file beside
// the program first offers it to the service control dispatcher, which
// refuses at once when the program was started by hand.
#pragma once

#include "shell/commandline.h"

// Takes the install, uninstall or service road; false when the program is to
// run in the foreground instead.
bool takeserviceroad(const tcommandline& commandline);
