// Reaching the running instance of the data folder from a command:
// instancecontrol_posix.cpp signals the process that the lock file names
// (SIGUSR1 for a resync, SIGTERM for a stop), once /proc/locks confirmed that
// it is the process holding the folder's lock, so that no stale or foreign
// process id is ever signalled; instancecontrol_win32.cpp sends the service
// its control (servicecontrolresync, or the stop) when the data folder is the
// service's and the service runs, and otherwise sets the folder's named
// event of a foreground run.
#pragma once

#include <string>

enum class trequest { resync, stop };

enum class tsent {
    sent,
    noinstance, // no instance holds the data folder
    refused, // the system refused: the caller lacks the right
    failed, // reason says why
};

// Sends the request to the instance of the data folder.
tsent sendrequest(trequest request, std::string& reason);
