// The instance lock of the folder.
#include "shell/instance.h"

#include <chrono>
#include <thread>

#include "config/console.h"
#include "config/datafolder.h"

// Taking the lock leaves its handle in this shared state, while the probe uses a handle of its own
// and leaves the state untouched.
tinstancestate instancestate;

tinstance takeinstancelock()
{
    constexpr int attempts = 10;
    for (int attempt = 1;; ++attempt) {
        switch (filelock(datapath(lockfilename).c_str(), true, instancestate.lock)) {
        case tlockresult::taken:
            return tinstance::alone;
        case tlockresult::failed:
            instancestate.failed = true;
            consoleerr("valtorin: valtorin.lock cannot be made in this folder; a second instance would not be noticed\n");
            return tinstance::unguarded;
        case tlockresult::busy:
            // Tested before the pause, so the tenth busy answer returns at once, after nine pauses
            // of 20 ms, about 180 ms.
            if (attempt == attempts)
                return tinstance::another;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            break;
        }
    }
}

bool instancerunning()
{
    tfilehandle probe = nofile;
    switch (filelock(datapath(lockfilename).c_str(), false, probe)) {
    case tlockresult::taken:
        // The probe now holds the lock itself; kept open, it would make a starting instance find
        // the lock busy.
        fileclose(probe);
        return false;
    case tlockresult::busy:
        return true;
    // A probe that fails counts as no instance running.
    case tlockresult::failed:
        break;
    }
    return false;
}
