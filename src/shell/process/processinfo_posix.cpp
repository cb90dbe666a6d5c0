// The process and platform on POSIX. A usage error is on standard error
// already: nothing more is kept.
#include "shell/process/processinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

uint32_t processid()
{
    return static_cast<uint32_t>(::getpid());
}

std::string platformname()
{
    struct utsname name { };
    if (::uname(&name) != 0)
        return "POSIX";
    return std::string(name.sysname) + " " + name.machine;
}
