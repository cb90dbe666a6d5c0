// The status file: its text from the records of the engine's units, its
// writing, and the status query that reads it back.
#include "shell/run/status.h"

#include <algorithm>
#include <cmath>

#include "base/numbertext.h"
#include "clock/clockrate.h"
#include "clock/discipline.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/console.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "config/publicfile.h"
#include "server/timeserver.h"
#include "shell/instance/instance.h"
#include "shell/instance/instancelock.h"
#include "shell/process/buildversion.h"
#include "shell/process/dryrun.h"
#include "shell/process/processinfo.h"
#include "shell/process/realtime.h"
#include "shell/process/resync.h"
#include "shell/run/statusjson.h"
#include "shell/run/statussummary.h"
#include "sync/cycle.h"
#include "sync/outcome.h"
#include "sync/selection.h"

tstatusstate statusstate;

namespace {

// More than any status file holds; a larger file is not ours.
constexpr size_t statuslimit = 1 << 20;

const char* phasetext(tenginephase phase)
{
    switch (phase) {
    case tenginephase::starting:
        return "starting";
    case tenginephase::running:
        return "running";
    case tenginephase::stopped:
        break;
    }
    return "stopped";
}

void line(std::string& text, const std::string& key, const std::string& value)
{
    text += key + ": " + value + "\n";
}

void timelines(std::string& text, const std::string& key, int64_t unix)
{
    line(text, key, isotime(unix));
    line(text, key + "_unix", std::to_string(unix));
}

// A time there is none of keeps both its keys, so that every file has the same lines.
void notimelines(std::string& text, const std::string& key, const std::string& value)
{
    line(text, key, value);
    line(text, key + "_unix", "-");
}

// When the next cycle begins: at its due time, but not before the start-up
// delay has run out.
int64_t nextcycle()
{
    int64_t now = precisetimeint();
    int64_t delay = cycle.startupcountdown > startupcountdownready ? cycle.startupcountdown - startupcountdownready : 0;
    return now + std::max(cycle.nextsync - schedulenow(), delay);
}

std::string serverline(const tqueryreport& report)
{
    std::string text = "host=" + printabletext(report.host) + " port=" + printabletext(report.port) + " address="
        + (report.address.empty() ? "-" : report.address) + " outcome=" + queryoutcometext(report.outcome);
    if (report.measured)
        text += " offset=" + formatfixed(report.offset, 6) + " lag=" + formatfixed(report.lag, 6);
    if (report.measured && report.stratum > 0)
        text += " stratum=" + std::to_string(report.stratum);
    if (report.mean != tqueryreport::tmean::none)
        text += std::string(" mean=") + (report.mean == tqueryreport::tmean::used ? "used" : "falseticker");
    if (!report.reason.empty())
        text += " reason=" + report.reason;
    return text;
}

// With the time server on, what it serves; otherwise the client's own
// reference: the server of the last mean it reaches in the shortest trip.
void referencelines(std::string& text)
{
    const treference& own = syncoutcome.reference;
    const bool served = options.Server && serverstate.stratum != 0;
    const bool known = served || own.known;
    std::string reference = "-";
    if (served)
        reference = std::to_string(serverstate.refid[0]) + "." + std::to_string(serverstate.refid[1]) + "."
            + std::to_string(serverstate.refid[2]) + "." + std::to_string(serverstate.refid[3]);
    else if (own.known)
        reference = own.address;
    line(text, "leap_indicator", serverstate.unsynchronised ? "3" : "0");
    line(text, "stratum", !known ? "-" : std::to_string(served ? serverstate.stratum : own.stratum));
    line(text, "reference", reference);
    line(text, "root_delay", !known ? "-" : formatfixed(served ? serverstate.rootdelay : own.rootdelay, 6));
    line(text, "root_dispersion",
        !known ? "-" : formatfixed(served ? serverstate.rootdispersion : own.rootdispersion, 6));
}

int32_t countmean(tqueryreport::tmean mean)
{
    return static_cast<int32_t>(std::count_if(syncoutcome.queries.begin(), syncoutcome.queries.end(),
        [mean](const tqueryreport& report) { return report.mean == mean; }));
}

void timeserverlines(std::string& text)
{
    std::string listeners;
    if (options.Server && timeserverstate.listeners != nullptr)
        for (const auto& listener : *timeserverstate.listeners)
            if (listener)
                // The port the listener got, which ServerPort=0 leaves to the system.
                listeners += (listeners.empty() ? "" : " ") + listener->host + "#" + listener->localporttext();
    line(text, "time_server", listeners.empty() ? "off" : listeners);
    line(text, "requests_answered", std::to_string(timeserverstate.answered));
}

void synclines(std::string& text)
{
    line(text, "synchronised", syncoutcome.synchronised ? "yes" : "no");
    line(text, "reason", syncoutcome.synchronised ? "-" : syncoutcome.reason);
    if (syncoutcome.lastsync > 0)
        timelines(text, "last_sync", static_cast<int64_t>(std::floor(syncoutcome.lastsync)));
    else
        notimelines(text, "last_sync", "never");
    line(text, "last_offset", syncoutcome.measured ? formatfixed(syncoutcome.lastoffset, 6) : "-");
    line(text, "last_step", syncoutcome.measured ? formatfixed(syncoutcome.laststep, 6) : "-");
    line(text, "last_correction", !syncoutcome.measured ? "-" : syncoutcome.lastslewed ? "slew" : "step");
}

// The disciplined clock: its state, the frequency correction in force and
// the offset it still has to slew away; "-" where the clock is only stepped.
void clocklines(std::string& text)
{
    const bool kept = disciplinestate.active && clockratestate.active;
    const tclockphase phase = clockphase();
    line(text, "clock_state",
        phase == tclockphase::locked        ? "locked"
            : phase == tclockphase::slewing ? "slewing"
                                            : "stepping");
    line(text, "frequency_ppm", kept ? formatfixed(clockfrequency() * 1000000, 3) : "-");
    line(text, "offset_now", kept ? formatfixed(slewremaining(), 6) : "-");
}

} // namespace

std::string statuspath()
{
    return datafolderstate.statusfile.empty() || statusstate.indatafolder ? datapath(statusfilename)
                                                                          : datafolderstate.statusfile;
}

tpublicread readstatus(std::string& text, std::string& path)
{
    path = statuspath();
    tpublicread read = readregularfile(path.c_str(), text, statuslimit);
    // A run by hand beside the service's marker, while the service and its
    // status folder are gone, keeps its status in the data folder.
    if (read == tpublicread::missing && !datafolderstate.statusfile.empty()) {
        path = datapath(statusfilename);
        read = readregularfile(path.c_str(), text, statuslimit);
    }
    return read;
}

bool readstatusfile(std::string& text)
{
    std::string path;
    return readstatus(text, path) == tpublicread::read && text.starts_with("version: ") && text.ends_with("\n")
        && text.find("\nservers: ") != std::string::npos;
}

bool trustedstatus(const std::string& text)
{
    int32_t pid = 0;
    return valueof(text, "state") != "stopped" && parseint32(valueof(text, "pid"), pid) && pid > 0
        && instanceis(static_cast<uint32_t>(pid));
}

std::string statustext(tenginephase phase, int64_t realunix)
{
    std::string text;
    line(text, "version", buildversion);
    line(text, "pid", std::to_string(processid()));
    line(text, "state", phasetext(phase));
    timelines(text, "written", realunix);
    line(text, "dry_run", dryrunstate.active ? "yes" : "no");
    line(text, "dry_run_offset", dryrunstate.active ? formatfixed(dryrunstate.offset, 6) : "-");
    synclines(text);
    if (phase == tenginephase::stopped)
        notimelines(text, "next_cycle", "-");
    else
        timelines(text, "next_cycle", nextcycle());
    line(text, "drift", formatexponent(driftstate.drift, 14, 4));
    line(text, "drift_weight", std::to_string(driftstate.driftweight));
    line(text, "drift_ppm", formatfixed(driftstate.drift * 1000000, 3));
    clocklines(text);
    timeserverlines(text);
    line(text, "cycles", std::to_string(syncoutcome.cycles));
    line(text, "resync_requests", std::to_string(resyncstate.taken));
    line(text, "resync_cycle", std::to_string(resyncstate.servingcycle));
    if (resyncstate.servingcycle > 0 && resyncstate.startedcycle == resyncstate.servingcycle)
        timelines(text, "resync_cycle_start", resyncstate.startedunix);
    else
        notimelines(text, "resync_cycle_start", "-");
    referencelines(text);
    line(text, "servers_used", std::to_string(countmean(tqueryreport::tmean::used)));
    line(text, "falsetickers", std::to_string(countmean(tqueryreport::tmean::falseticker)));
    const size_t listed = std::min(syncoutcome.queries.size(), maxstatusservers);
    line(text, "servers_not_listed", std::to_string(syncoutcome.queries.size() - listed));
    line(text, "servers", std::to_string(listed));
    for (size_t index = 0; index < listed; ++index)
        line(text, "server", serverline(syncoutcome.queries[index]));
    return text;
}

void writestatus(tenginephase phase)
{
    statusstate.writtencycles = syncoutcome.cycles;
    statusstate.writtenanswers = timeserverstate.answered;
    std::string path = statuspath();
    twholewrite result = writewholefile(path.c_str(), statustext(phase, realunixnow()));
    if (result == twholewrite::failed && path != datapath(statusfilename)) {
        // The marker's status folder exists only while the service runs.
        statusstate.indatafolder = true;
        path = statuspath();
        result = writewholefile(path.c_str(), statustext(phase, realunixnow()));
    }
    statusstate.held = result == twholewrite::held;
    if (result == twholewrite::written)
        makepublic(path.c_str());
    if (result != twholewrite::failed)
        return;
    if (!statusstate.failed)
        consoleerr("valtorin: " + escapedtext(path) + " cannot be written; valtorin status will not see this run\n");
    statusstate.failed = true;
}

void refreshstatus()
{
    // Called once a tick, so the count of answers is at most a second old.
    if (statusstate.writtencycles != syncoutcome.cycles || statusstate.held
        || statusstate.writtenanswers != timeserverstate.answered)
        writestatus(tenginephase::running);
}

int showstatus(bool json)
{
    std::string path, text;
    const tpublicread read = readstatus(text, path);
    if (read != tpublicread::read) {
        // Without a file to read, the lock alone tells whether one runs, and
        // a file this user may not read tells nothing.
        const bool running = read == tpublicread::missing && instancerunning();
        const std::string instance = read != tpublicread::missing ? "unknown" : running ? "running" : "not running";
        consoleout(json ? statusjson(instance, -1, "") : "instance: " + instance + "\n");
        if (read == tpublicread::denied) {
            consoleerr("valtorin: permission denied: " + escapedtext(path) + " (" + statusreaders() + ")\n");
            return statusunreadable;
        }
        consoleerr("valtorin: " + escapedtext(path)
            + (read == tpublicread::missing ? ": no status file" : ": not a regular file, or unreadable") + "\n");
        if (read == tpublicread::unusable)
            return statusunreadable;
        return running ? 1 : statusnoinstance;
    }
    // Whole lines only: a file cut at the bound (or by a writer that failed)
    // loses its unfinished last line.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const bool running = trustedstatus(text);
    timefloat written = 0;
    const bool dated = parsefloat(valueof(text, "written_unix"), written);
    const int64_t age = dated ? realunixnow() - static_cast<int64_t>(written) : -1;
    if (json)
        consoleout(statusjson(running ? "running" : "not running", age, text));
    else
        consoleout(statussummary(running, age, text) + "\ninstance: " + (running ? "running" : "not running")
            + "\nage: " + (dated ? std::to_string(age) + " s" : "unknown") + "\n" + escapedtext(text));
    if (!running)
        return statusnoinstance;
    return valueof(text, "synchronised") == "yes" ? 0 : 1;
}
