// The metrics file: its text from the records of the engine's units, and
// its writing.
#include "shell/run/metrics.h"
#include "clock/clockrate.h"
#include "clock/discipline.h"

#include "base/numbertext.h"
#include "clock/drift.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "config/publicfile.h"
#include "server/timeserver.h"
#include "shell/process/realtime.h"
#include "sync/outcome.h"

// The state that refreshmetrics carries from tick to tick: the count and time of the last write
// decide when the next is due, and the two flags keep a lasting fault to one log line.
tmetricsstate metricsstate;

namespace {

// A label's value: backslash, quote and line end escaped, as the format asks.
std::string labelvalue(const std::string& text)
{
    std::string escaped;
    // Each character is replaced on its own in one pass, so a backslash added by an escape is
    // never escaped again: a"b becomes a\"b.
    for (char c : text)
        escaped += c == '\\' ? std::string("\\\\")
            : c == '"'       ? std::string("\\\"")
            : c == '\n'      ? std::string("\\n")
                             : std::string(1, c);
    return escaped;
}

// Starts a metric with its HELP and TYPE lines. The format wants these ahead of the metric's
// samples, so call this before the first sample of the same name.
void family(std::string& text, const std::string& name, const char* type, const std::string& help)
{
    text += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// Labels come ready joined, with their values already escaped by labelvalue. Without labels the
// braces are left out as well: "name value" instead of "name{labels} value".
void sample(std::string& text, const std::string& name, const std::string& value, const std::string& labels = "")
{
    text += name + (labels.empty() ? "" : "{" + labels + "}") + " " + value + "\n";
}

std::string seconds(timefloat value)
{
    return formatfixed(value, 9);
}

// Walks the queries twice, because the format wants all samples of one metric in one group. A
// server without a measured reply gets an outcome sample but no delay sample.
void serverlines(std::string& text)
{
    family(text, "valtorin_server_outcome", "gauge",
        "The last query of each line of servers.ini: 1 for its outcome (reply, refused, timeout, denied, unresolved, "
        "pending).");
    // The value is a constant 1 and the outcome is a label, so a changed outcome appears as
    // another series, not as another value.
    for (const tqueryreport& report : syncoutcome.queries)
        sample(text, "valtorin_server_outcome", "1",
            "server=\"" + labelvalue(printabletext(report.host)) + "\",port=\"" + labelvalue(printabletext(report.port))
                + "\",outcome=\"" + queryoutcometext(report.outcome) + "\"");
    family(text, "valtorin_server_delay_seconds", "gauge", "The round trip of each server's last measured reply.");
    for (const tqueryreport& report : syncoutcome.queries)
        if (report.measured)
            sample(text, "valtorin_server_delay_seconds", seconds(report.lag),
                "server=\"" + labelvalue(printabletext(report.host)) + "\",port=\""
                    + labelvalue(printabletext(report.port)) + "\"");
}

// The option's path as a line shows it, built in steps, which GCC 12's
// overlap check cannot misread.
std::string quotedpath()
{
    std::string text = "\"";
    text += printabletext(options.MetricsFile);
    text += '"';
    return text;
}

// Logs only the change from working to failing. The flag stays set until refreshmetrics completes
// a later write, so a fault that returns after a recovery is logged anew.
void tellfailure(const std::string& line)
{
    if (!metricsstate.failed)
        writelog(logcat::failure, line);
    metricsstate.failed = true;
}

} // namespace

// Builds the whole text afresh and changes no state. The syncoutcome values date from the last
// cycles, while clockfrequency and slewremaining are asked at the moment of writing.
std::string metricstext(int64_t realunix)
{
    std::string text;
    family(text, "valtorin_synchronised", "gauge", "1 when the last cycle left the clock synchronised, else 0.");
    sample(text, "valtorin_synchronised", syncoutcome.synchronised ? "1" : "0");
    family(text, "valtorin_offset_seconds", "gauge", "The mean offset the last measuring cycle found.");
    // NaN is a valid sample value and keeps the metric present before the first measurement; a 0
    // here would read as a perfect clock.
    sample(text, "valtorin_offset_seconds", syncoutcome.measured ? seconds(syncoutcome.lastoffset) : "NaN");
    family(text, "valtorin_correction_seconds", "gauge", "The step asked of the clock for that offset.");
    sample(text, "valtorin_correction_seconds", syncoutcome.measured ? seconds(syncoutcome.laststep) : "NaN");
    family(text, "valtorin_frequency_ratio", "gauge",
        "The learnt drift of the local clock, seconds per second (times 1e6: ppm).");
    // The exponent form keeps the digits of a small ratio: with nine fixed decimals, 1.00441e-5
    // would shrink to 0.000010044.
    sample(text, "valtorin_frequency_ratio", formatexponent(driftstate.drift, 14, 4));
    family(text, "valtorin_last_synchronisation_timestamp_seconds", "gauge",
        "When the clock was last synchronised (Unix time); 0: never.");
    sample(text, "valtorin_last_synchronisation_timestamp_seconds", seconds(syncoutcome.lastsync));
    const treference& reference = syncoutcome.reference;
    family(text, "valtorin_root_distance_seconds", "gauge",
        "Half the root delay plus the root dispersion through the reference.");
    // A root delay of 0.030 s and a dispersion of 0.010 s give 0.015 + 0.010 = 0.025 s.
    sample(text, "valtorin_root_distance_seconds",
        reference.known ? seconds(reference.rootdelay / 2 + reference.rootdispersion) : "NaN");
    family(text, "valtorin_stratum", "gauge", "The client's own stratum: the reference's plus one; 0: none yet.");
    sample(text, "valtorin_stratum", std::to_string(reference.known ? reference.stratum : 0));
    family(text, "valtorin_cycles_total", "counter", "Synchronisation cycles ended since start.");
    sample(text, "valtorin_cycles_total", std::to_string(syncoutcome.cycles));
    family(text, "valtorin_steps_total", "counter", "Cycles that stepped the clock since start.");
    sample(text, "valtorin_steps_total", std::to_string(syncoutcome.steps));
    family(text, "valtorin_slews_total", "counter", "Cycles that slewed the clock since start.");
    sample(text, "valtorin_slews_total", std::to_string(syncoutcome.slews));
    family(text, "valtorin_frequency_ppm", "gauge", "The clock's frequency correction, in parts per million.");
    // The correction is held as a ratio: 0.000010044 times a million is written as 10.044.
    sample(text, "valtorin_frequency_ppm", formatfixed(clockfrequency() * 1000000, 3));
    family(text, "valtorin_offset_now_seconds", "gauge",
        "The clock's estimated offset from the true time now: what a slew has still to move.");
    sample(text, "valtorin_offset_now_seconds", seconds(slewremaining()));
    family(text, "valtorin_requests_answered_total", "counter", "Requests the time server answered since start.");
    sample(text, "valtorin_requests_answered_total", std::to_string(timeserverstate.answered));
    family(text, "valtorin_requests_refused_total", "counter",
        "Requests over the time server's rate limit since start, kissed or left unanswered.");
    sample(text, "valtorin_requests_refused_total", std::to_string(timeserverstate.refused));
    serverlines(text);
    family(text, "valtorin_metrics_written_timestamp_seconds", "gauge", "When this file was written (Unix time).");
    // Lets monitoring tell fresh values from old ones, since the file keeps its last content while
    // nothing rewrites it.
    sample(text, "valtorin_metrics_written_timestamp_seconds", std::to_string(realunix));
    return text;
}

void refreshmetrics()
{
    // The stored count starts at -1, so the first tick with a path set writes at once, before any
    // cycle has ended.
    const bool ended = metricsstate.writtencycles != syncoutcome.cycles;
    const int64_t now = realunixnow();
    // The last test covers a real clock that was set back. After a step of one hour back the
    // difference is about -3600, which is below the interval and would hold up writing for over an
    // hour; now < writtenat makes the write due at once.
    if (options.MetricsFile.empty()
        || (!ended && now - metricsstate.writtenat < metricsinterval && now >= metricsstate.writtenat))
        return;
    // Noted before the path check and the write, so that a bad path or a failed write waits for
    // the next cycle or interval and is not tried again on every tick.
    metricsstate.writtencycles = syncoutcome.cycles;
    metricsstate.writtenat = now;
    if (!isabsolutepath(options.MetricsFile)) {
        if (!metricsstate.warned)
            writelog(logcat::failure, "MetricsFile " + quotedpath() + " is not an absolute path, ignored");
        metricsstate.warned = true;
        return;
    }
    // tellfailure returns nothing; the return only ends the function here, so that the failure
    // flag stays set and makepublic is skipped.
    if (writewholefile(options.MetricsFile.c_str(), metricstext(now)) == twholewrite::failed)
        return tellfailure("the metrics file " + printabletext(options.MetricsFile)
            + " cannot be written (system error " + std::to_string(filelasterror()) + ")");
    // Needed after every write, not just the first, because each write puts a new file in the
    // place of the old one.
    makepublic(options.MetricsFile.c_str());
    metricsstate.failed = false;
}
