// resync, wait and stop: each sends at most one request and then follows the
// status file, polled a few times a second, until the answer it waits for or
// its bound.
#include "shell/commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "base/numbertext.h"
#include "config/console.h"
#include "config/options.h"
#include "shell/instance/instance.h"
#include "shell/instance/instancecontrol.h"
#include "shell/run/status.h"

namespace {

using tsteady = std::chrono::steady_clock;

// Carries out the three commands as polling loops that end in exit code 0 or 1, with failures told
// on the error console. Deadlines use the steady clock, since the system clock is what the
// instance may step while a command waits. resync compares the status file from before its request
// with later ones, wait sends nothing and only reads, and stop watches only whether the instance
// still runs.
constexpr auto pollinterval = std::chrono::milliseconds(200);
// The most a stop may take: the engine leaves its loop at once, then saves.
constexpr int32_t stopbound = 60;

int64_t numberof(const std::string& text, const std::string& key)
{
    // -1 marks a value that did not parse. It fails each test in resynccommand's loop, so an
    // incomplete status file just means another poll.
    int32_t value = 0;
    return parseint32(valueof(text, key), value) ? value : -1;
}

// Lines of servers.ini that may name a server (not blank, not a comment).
int32_t serverlines()
{
    // The path is relative to the current directory. A file that does not open gives 0 lines,
    // which resyncbound raises to 1.
    std::ifstream file("servers.ini", std::ios::binary);
    int32_t lines = 0;
    for (std::string line; lines < 10000 && std::getline(file, line);) {
        // Binary mode can leave the '\r' of a CRLF line ending in place; counted as blank here, it
        // keeps an empty line from passing for a server.
        size_t first = line.find_first_not_of(" \t\r");
        lines += first != std::string::npos && line[first] != '#' && line[first] != ';';
    }
    return lines;
}

// What a refused or failed request says; 1.
int notsent(tsent sent, const std::string& reason)
{
    // Only the failed case uses reason. Callers come here only when the result is not sent, so
    // that case merely completes the switch.
    switch (sent) {
    case tsent::noinstance:
        consoleerr("valtorin: no instance is running in this folder\n");
        break;
    case tsent::refused:
        consoleerr("valtorin: permission denied: reaching the instance needs the rights that control the service "
                   "(an administrator, root or the service's user)\n");
        break;
    case tsent::failed:
        consoleerr("valtorin: " + reason + "\n");
        break;
    case tsent::sent:
        break;
    }
    return 1;
}

// The outcome of the cycle that served a resync, from the status file.
int resyncoutcome(const std::string& status)
{
    if (valueof(status, "synchronised") != "yes") {
        consoleout("not synchronised: " + escapedtext(valueof(status, "reason")) + "\n");
        return 1;
    }
    timefloat offset = 0;
    if (parsefloat(valueof(status, "last_offset"), offset) && std::fabs(offset) < 0.001L)
        consoleout("already within 1 ms (offset " + escapedtext(valueof(status, "last_offset")) + " s)\n");
    else
        consoleout((valueof(status, "last_correction") == "slew" ? "slewed the clock by " : "stepped the clock by ")
            + escapedtext(valueof(status, "last_step")) + " s (offset " + escapedtext(valueof(status, "last_offset"))
            + " s)\n");
    return 0;
}

} // namespace

int32_t resyncbound()
{
    // A line may take its lookup (at most TimeOut + 5 s), then its query's
    // TimeOut ticks and the tick that moves on.
    const int64_t timeout = std::max<int64_t>(options.TimeOut, 1);
    const int64_t perline = (timeout + 5) + (timeout + 1);
    return static_cast<int32_t>(std::min<int64_t>(std::max<int32_t>(serverlines(), 1) * perline + resyncmargin, 86400));
}

int resynccommand()
{
    std::string status;
    const int64_t takenbefore = readstatusfile(status) ? std::max<int64_t>(numberof(status, "resync_requests"), 0) : 0;
    const int32_t bound = resyncbound();
    std::string reason;
    tsent sent = sendrequest(trequest::resync, reason);
    if (sent != tsent::sent)
        return notsent(sent, reason);
    // The cycle running now ends within the bound, and the serving cycle
    // then begins; from its beginning it has the bound again.
    auto deadline = tsteady::now() + std::chrono::seconds(bound);
    bool begun = false;
    for (;;) {
        std::this_thread::sleep_for(pollinterval);
        const bool read = readstatusfile(status);
        if (read && valueof(status, "state") == "stopped") {
            consoleerr("valtorin: the instance stopped before the cycle ended\n");
            return 1;
        }
        if (read && trustedstatus(status)) {
            const int64_t cycles = numberof(status, "cycles"), serving = numberof(status, "resync_cycle");
            const bool ours = numberof(status, "resync_requests") > takenbefore && serving > 0;
            if (ours && cycles >= serving)
                return resyncoutcome(status);
            if (ours && !begun && valueof(status, "resync_cycle_start_unix") != "-") {
                begun = true;
                deadline = tsteady::now() + std::chrono::seconds(bound);
            }
        }
        if (!instancerunning()) {
            consoleerr("valtorin: the instance ended before the cycle ended\n");
            return 1;
        }
        if (tsteady::now() > deadline) {
            consoleerr(std::string("valtorin: the cycle ") + (begun ? "did not end" : "did not begin") + " within "
                + std::to_string(bound) + " s" + (begun ? " of its beginning" : "") + "\n");
            return 1;
        }
    }
}

int waitcommand(int32_t seconds, bool verbose)
{
    const auto deadline = tsteady::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (!instancerunning()) {
            consoleerr("valtorin: no instance is running in this folder\n");
            return 1;
        }
        std::string status;
        const bool read = readstatusfile(status) && trustedstatus(status);
        if (read && valueof(status, "state") == "running" && valueof(status, "synchronised") == "yes") {
            if (verbose)
                consoleout("synchronised\n");
            return 0;
        }
        if (tsteady::now() >= deadline) {
            const std::string reason = read ? escapedtext(valueof(status, "reason")) : "";
            consoleerr("valtorin: not synchronised within " + std::to_string(seconds) + " s"
                + (reason.empty() ? std::string() : ": " + reason) + "\n");
            return 1;
        }
        std::this_thread::sleep_for(pollinterval);
    }
}

int stopcommand()
{
    std::string reason;
    tsent sent = sendrequest(trequest::stop, reason);
    if (sent != tsent::sent)
        return notsent(sent, reason);
    const auto deadline = tsteady::now() + std::chrono::seconds(stopbound);
    // An instance that is already gone after the request counts as stopped at once, without a
    // sleep.
    while (instancerunning()) {
        if (tsteady::now() > deadline) {
            consoleerr("valtorin: the instance did not stop within " + std::to_string(stopbound) + " s\n");
            return 1;
        }
        std::this_thread::sleep_for(pollinterval);
    }
    consoleout("stopped\n");
    return 0;
}
