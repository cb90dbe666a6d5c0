// The POSIX signal handlers. The stop handler only posts the quit message:
// that post is one write() of a whole record to the loop's wake pipe, which
// is async-signal-safe; errno is kept for the code the signal interrupted.
// The resync handler only raises the request's lock-free flag. Until the
// loop exists a stop is kept in a flag of its own and posted once it does.
#include "shell/instance/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include "nexio/wcore.h"
#include "shell/process/resync.h"

namespace {

std::atomic<bool> loopready = false;
std::atomic<bool> stopasked = false;

static_assert(std::atomic<bool>::is_always_lock_free, "the flags are set from a signal handler");

void onstopsignal(int)
{
    int saved = errno;
    if (loopready.load())
        wcore::exiteventloop();
    else
        stopasked.store(true);
    errno = saved;
}

void onresyncsignal(int)
{
    askresync();
}

void sethandlers()
{
    struct sigaction stop { };
    stop.sa_handler = onstopsignal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);
    struct sigaction resync { };
    resync.sa_handler = onresyncsignal;
    sigemptyset(&resync.sa_mask);
    resync.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &resync, nullptr);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGHUP, &ignore, nullptr);
}

} // namespace

void notestopped() { }

// Signals have no names that another program could take first.
std::string claimrequestnames()
{
    return "";
}

void catchrequestsearly()
{
    sethandlers();
}

void installsignalhandlers()
{
    sethandlers();
    loopready.store(true);
    if (stopasked.exchange(false))
        wcore::exiteventloop();
}

void holdstopsignals(bool hold)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stops, stop);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &stops, nullptr);
}
