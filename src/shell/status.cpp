// The status file: its text from the records of the engine's units, its
// writing, and the status query that reads it back.
#include "shell/status.h"

#include <algorithm>
#include <cmath>

#include "base/numbertext.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/timesources.h"
#include "config/console.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "ntp/ntppacket.h"
#include "server/timeserver.h"
#include "shell/buildversion.h"
#include "shell/dryrun.h"
#include "shell/instance.h"
#include "shell/processinfo.h"
#include "shell/resync.h"
#include "shell/statusjson.h"
#include "sync/cycle.h"
#include "sync/outcome.h"
#include "sync/selection.h"

// Gathers engine state kept by other units into lines of "key: value", stores them as one file and
// reads that file back for the query. On the writing side refreshstatus compares the counters in
// statusstate with the live ones, and writestatus has statustext build the text and notes how the
// write went. On the reading side showstatus loads the file, picks single values out with valueof
// and leaves the JSON form to statusjson. The two sides share only the file's text, so a key or
// line form changed in statustext must also change where valueof, readstatusfile or statusjson
// relies on it.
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

std::string twodigits(int value)
{
    std::string text = std::to_string(value);
    // Pads only and never cuts: 7 gives "07", 12 stays "12".
    return std::string(text.size() < 2 ? 1 : 0, '0') + text;
}

// Unix seconds as "2026-12-23T22:40:00Z".
std::string isotime(int64_t unix)
{
    // FILETIME counts 100 ns units, hence the factor 10000000. The unsigned sum wraps, so a
    // negative unix still lands before the epoch: -1 gives unixepochfiletime - 10000000.
    tclockfields t = filetimetofields(static_cast<uint64_t>(unix) * 10000000 + unixepochfiletime);
    std::string year = std::to_string(t.year);
    // The size test comes before the subtraction because 4 - year.size() is unsigned and would
    // wrap for a year of five digits.
    return std::string(year.size() < 4 ? 4 - year.size() : 0, '0') + year + "-" + twodigits(t.month) + "-"
        + twodigits(t.day) + "T" + twodigits(t.hour) + ":" + twodigits(t.minute) + ":" + twodigits(t.second) + "Z";
}

// The value must hold no line break: valueof and statusjson both take the first one as the end of
// the line.
void line(std::string& text, const std::string& key, const std::string& value)
{
    text += key + ": " + value + "\n";
}

// The readable form is for people; showstatus computes the age from the "_unix" twin.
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
    // startcycle refuses to begin while startupcountdown is above startupcountdownready, and
    // synctick lowers it by one a tick, so the difference is the wait still left.
    int64_t delay = cycle.startupcountdown > startupcountdownready ? cycle.startupcountdown - startupcountdownready : 0;
    // The longer wait wins: due in 5 with 20 ticks of delay left gives now + 20. After
    // startcyclesoon has set nextsync to 0 the first term is negative, and delay, at least 0,
    // keeps the result from falling before now.
    return now + std::max(cycle.nextsync - schedulenow(), delay);
}

const char* outcometext(tqueryoutcome outcome)
{
    switch (outcome) {
    case tqueryoutcome::pending:
        return "pending";
    case tqueryoutcome::reply:
        return "reply";
    case tqueryoutcome::refused:
        return "refused";
    case tqueryoutcome::timeout:
        return "timeout";
    case tqueryoutcome::denied:
        return "denied";
    case tqueryoutcome::unresolved:
        break;
    }
    return "unresolved";
}

std::string serverline(const tqueryreport& report)
{
    // serverobject splits these fields at blanks, so an empty address is written as "-" to keep
    // its place.
    std::string text = "host=" + printabletext(report.host) + " port=" + printabletext(report.port)
        + " address=" + (report.address.empty() ? "-" : report.address) + " outcome=" + outcometext(report.outcome);
    // Left out when nothing was measured, since a written 0 would read as a perfect offset.
    if (report.measured)
        text += " offset=" + formatfixed(report.offset, 6) + " lag=" + formatfixed(report.lag, 6);
    if (report.mean != tqueryreport::tmean::none)
        text += std::string(" mean=") + (report.mean == tqueryreport::tmean::used ? "used" : "falseticker");
    // Must stay the last field: a reason may contain blanks, and serverobject takes all that
    // follows "reason=" as its text.
    if (!report.reason.empty())
        text += " reason=" + report.reason;
    return text;
}

// NTP's short format: 16 bits of whole seconds and 16 of fraction in network byte order.
// 0x00018000 after the swap is 98304, and 98304 / 65536 = 1.5. The signed cast lets 0xFFFF0000
// come out as -1.
timefloat fromwirefixed(uint32_t wire)
{
    return static_cast<timefloat>(static_cast<int32_t>(swap32(wire))) / 65536;
}

// With the time server on, what it serves; otherwise the client's own
// reference: the server of the last mean it reaches in the shortest trip.
void referencelines(std::string& text)
{
    const treference& own = syncoutcome.reference;
    // Stratum 0 means there is nothing to serve yet, so the lines fall back to the client's own
    // reference, or to "-" when that is unknown too.
    const bool served = options.Server && serverstate.stratum != 0;
    const bool known = served || own.known;
    std::string reference = "-";
    if (served)
        reference = std::to_string(serverstate.refid[0]) + "." + std::to_string(serverstate.refid[1]) + "."
            + std::to_string(serverstate.refid[2]) + "." + std::to_string(serverstate.refid[3]);
    else if (own.known)
        reference = own.address;
    // 3 is NTP's leap value for an unsynchronised clock. The flag is read with the time server off
    // as well, since synctick sets it either way.
    line(text, "leap_indicator", serverstate.unsynchronised ? "3" : "0");
    line(text, "stratum", !known ? "-" : std::to_string(served ? serverstate.stratum : own.stratum));
    line(text, "reference", reference);
    line(text, "root_delay",
        !known ? "-" : formatfixed(served ? fromwirefixed(serverstate.rootdelay) : own.rootdelay, 6));
    line(text, "root_dispersion",
        !known ? "-" : formatfixed(served ? fromwirefixed(serverstate.rootdispersion) : own.rootdispersion, 6));
}

// Counts over all reports, including those beyond maxstatusservers, so the totals can exceed what
// the listed server lines show.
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
    // A lastsync of 0 marks that there has been no synchronisation; floor drops the fraction for
    // the whole-second keys.
    if (syncoutcome.lastsync > 0)
        timelines(text, "last_sync", static_cast<int64_t>(std::floor(syncoutcome.lastsync)));
    else
        notimelines(text, "last_sync", "never");
    line(text, "last_offset", syncoutcome.measured ? formatfixed(syncoutcome.lastoffset, 6) : "-");
    line(text, "last_step", syncoutcome.measured ? formatfixed(syncoutcome.laststep, 6) : "-");
}

} // namespace

std::string valueof(const std::string& text, const std::string& key)
{
    // The leading line break ties the key to the start of a line, and ": " ends it, so "drift"
    // does not match "drift_weight".
    std::string wanted = "\n" + key + ": ";
    // The text gets a line break in front as well, or the key of its first line could not be
    // found. With repeated keys the first one counts.
    size_t at = ("\n" + text).find(wanted);
    if (at == std::string::npos)
        return "";
    // The added line break shifts at by one against text, hence the - 1. For "pid: 7\n" and "pid",
    // wanted has 6 characters and at is 0, so start is 5, the "7".
    size_t start = at + wanted.size() - 1;
    size_t end = text.find('\n', start);
    return end == std::string::npos ? "" : text.substr(start, end - start);
}

bool readstatusfile(std::string& text)
{
    // "servers: " comes after all lines but the server ones, so a file cut before it fails even if
    // cut at a line end. After false, text may still hold what was read.
    return readwholefile(datapath(statusfilename).c_str(), text, statuslimit) && text.starts_with("version: ")
        && text.ends_with("\n") && text.find("\nservers: ") != std::string::npos;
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
    // A stopped engine plans no cycle, but both keys stay in the file.
    if (phase == tenginephase::stopped)
        notimelines(text, "next_cycle", "-");
    else
        timelines(text, "next_cycle", nextcycle());
    line(text, "drift", formatexponent(driftstate.drift, 14, 4));
    line(text, "drift_weight", std::to_string(driftstate.driftweight));
    timeserverlines(text);
    line(text, "cycles", std::to_string(syncoutcome.cycles));
    line(text, "resync_requests", std::to_string(resyncstate.taken));
    line(text, "resync_cycle", std::to_string(resyncstate.servingcycle));
    referencelines(text);
    line(text, "servers_used", std::to_string(countmean(tqueryreport::tmean::used)));
    line(text, "falsetickers", std::to_string(countmean(tqueryreport::tmean::falseticker)));
    // With 70 queries, 64 are listed and servers_not_listed is 6.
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
    const auto realunix = static_cast<int64_t>((realplatformclock().systemfiletime() - unixepochfiletime) / 10000000);
    twholewrite result = writewholefile(datapath(statusfilename).c_str(), statustext(phase, realunix));
    statusstate.held = result == twholewrite::held;
    if (result != twholewrite::failed)
        return;
    if (!statusstate.failed)
        consoleerr("valtorin: valtorin_status.txt cannot be written in " + datafoldername()
            + "; valtorin status will not see this run\n");
    statusstate.failed = true;
}

// Writes the running state only; the starting and stopped states need a direct call of
// writestatus.
void refreshstatus()
{
    // Called once a tick, so the count of answers is at most a second old.
    if (statusstate.writtencycles != syncoutcome.cycles || statusstate.held
        || statusstate.writtenanswers != timeserverstate.answered)
        writestatus(tenginephase::running);
}

int showstatus(bool json)
{
    // Asked apart from the file, because a file outlives a process that ended without writing
    // "stopped".
    const bool running = instancerunning();
    std::string text;
    if (!readwholefile(datapath(statusfilename).c_str(), text, statuslimit)) {
        if (json)
            consoleout(statusjson(running, -1, ""));
        else
            consoleout(std::string("instance: ") + (running ? "running" : "not running") + "\n");
        consoleerr("valtorin: no status file in this folder\n");
        return 1;
    }
    // Whole lines only: a file cut at the bound (or by a writer that failed)
    // loses its unfinished last line.
    text.resize(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const auto realunix = static_cast<int64_t>((realplatformclock().systemfiletime() - unixepochfiletime) / 10000000);
    timefloat written = 0;
    const bool dated = parsefloat(valueof(text, "written_unix"), written);
    // -1 stands for an unknown age, which statusjson writes as null.
    const int64_t age = dated ? realunix - static_cast<int64_t>(written) : -1;
    if (json)
        consoleout(statusjson(running, age, text));
    else
        consoleout(std::string("instance: ") + (running ? "running" : "not running")
            + "\nage: " + (dated ? std::to_string(age) + " s" : "unknown") + "\n" + text);
    // Both conditions are needed for 0: a file left behind by an ended run may still say "yes".
    return running && valueof(text, "synchronised") == "yes" ? 0 : 1;
}
