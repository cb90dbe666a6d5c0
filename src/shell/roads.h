// The roads of the entry: "install" and "uninstall" end the program in the
// installer, with their report on the console too; "status", "--help"
// and "--version" only print; on the running road a marker file beside the
// program first offers it to the service control dispatcher, which refuses
// at once when the program was started by hand, and the engine then runs in
// the foreground. Both running roads run the engine through runroad, which
// first makes sure that no other instance runs in the folder; the service
// road is handed runroad, so the service runner never calls back up here.
#pragma once

#include "shell/commandline.h"

// The process's exit codes.
inline constexpr int exitok = 0;
inline constexpr int exitfailed = 1;
inline constexpr int exitusage = 2;
inline constexpr int exitanotherinstance = 3;

struct troadstate {
    int exitcode = exitok; // of the running road, for the entry to return
    bool filesours = false; // the running road holds the data folder: its log is this run's
};

extern troadstate roadstate;

// Runs the engine on the calling thread, in the foreground or as the
// service, unless another instance holds the folder; an error that escapes
// the engine is logged and the engine still stops in order. Returns the
// exit code, which is also kept in roadstate.
int runroad();

// Takes the road of a command line unless it is the run in the foreground:
// a command, install or uninstall, or the run offered to the service
// manager (which runs the engine as the service when the manager started the
// program); false when the program is to run in the foreground instead.
bool takeroadunlessforeground(const tcommandline& commandline);
