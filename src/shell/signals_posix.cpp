// The POSIX signal handlers. The handler only posts the quit message: that
// post is one write() of a whole record to the loop's wake pipe, which is
// async-signal-safe; errno is kept for the code the signal interrupted.
#include "shell/signals.h"

#include <cerrno>
#include <csignal>

#include "nexio/wcore.h"

namespace {

void onstopsignal(int)
{
    int saved = errno;
    wcore::exiteventloop();
    errno = saved;
}

} // namespace

void installsignalhandlers()
{
    struct sigaction stop { };
    stop.sa_handler = onstopsignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, nullptr);
}

void holdstopsignals(bool hold)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stops, stop);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}
