// A request to the instance on POSIX: a signal to the process the lock file
// names, after the check that it holds the data folder's lock.
#include "shell/instance/instancecontrol.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include "shell/instance/instance.h"

tsent sendrequest(trequest request, std::string& reason)
{
    uint32_t pid = 0;
    if (!instanceprocess(pid)) {
        if (!instancerunning())
            return tsent::noinstance;
        reason = "valtorin.lock does not name the process that holds the data folder; nothing was sent";
        return tsent::failed;
    }
    if (::kill(static_cast<pid_t>(pid), request == trequest::resync ? SIGUSR1 : SIGTERM) == 0)
        return tsent::sent;
    if (errno == EPERM)
        return tsent::refused;
    if (errno == ESRCH)
        return tsent::noinstance;
    reason = std::strerror(errno);
    return tsent::failed;
}
