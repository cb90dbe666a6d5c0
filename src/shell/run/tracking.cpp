// The tracking file: its line per cycle, its bound, and reading it back.
#include "shell/run/tracking.h"

#include <algorithm>
#include <vector>

#include "base/numbertext.h"
#include "clock/drift.h"
#include "config/console.h"
#include "config/datafolder.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "config/publicfile.h"
#include "shell/process/realtime.h"
#include "shell/run/statusvalue.h"
#include "sync/outcome.h"

// Turns the outcome of each newly seen sync cycle into a CSV line, appends it to a bounded file,
// and prints the latest lines back. The tick path runs from tracksync through trackingline, which
// reads syncoutcome and driftstate, to appendline, which moves a full file aside and starts a new
// one with the header. The history path reads the moved file and then the current one, drops their
// headers and prints one header of its own. The state below is shared by the tick path alone: it
// stops a cycle being written twice and a lasting failure being logged at every cycle.
ttrackingstate trackingstate;

namespace {

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line end.
std::string csvfield(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The shortest round trip among the replies the last mean used; false when none.
bool bestdelay(timefloat& delay)
{
    bool found = false;
    for (const tqueryreport& report : syncoutcome.queries)
        if (report.mean == tqueryreport::tmean::used && report.measured && (!found || report.lag < delay)) {
            delay = report.lag;
            found = true;
        }
    return found;
}

// Logs only the first of a run of failures; the next line written whole clears the flag, so a
// later failure is logged again.
void tellfailure(const std::string& name)
{
    if (!trackingstate.failed)
        writelog(logcat::failure, name + " cannot be written (system error " + std::to_string(filelasterror()) + ")");
    trackingstate.failed = true;
}

// Appends line to the file, moving a file that would pass LogMaxSize aside.
void appendline(const std::string& line)
{
    const std::string path = datapath(trackingfilename);
    tfilehandle file = fileopenappend(path.c_str());
    if (file == nofile)
        return tellfailure(trackingfilename);
    int64_t size = filesize(file);
    // With a limit of 1000, a size of 950 and a line of 120, 1070 is over and the file moves; an
    // exact fit stays. A limit of 0 or less never moves it, and an empty file is never moved.
    if (options.LogMaxSize > 0 && size > 0 && size + static_cast<int64_t>(line.size()) > options.LogMaxSize) {
        fileclose(file);
        if (filemove(path.c_str(), datapath(oldtrackingfilename).c_str()) != tfilemove::moved
            || (file = fileopenappend(path.c_str())) == nofile)
            return tellfailure(trackingfilename);
        // The size is taken again because the header below is written only to an empty file.
        size = filesize(file);
    }
    const std::string text = (size == 0 ? std::string(trackingheader) : std::string()) + line;
    const bool written = filewrite(file, text.data(), text.size()) == text.size();
    fileclose(file);
    if (!written)
        return tellfailure(trackingfilename);
    trackingstate.failed = false;
}

// The data lines of a tracking file's text, its header left out.
void datalines(const std::string& text, std::vector<std::string>& lines)
{
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        // A last line without its line end is left out, as it may be only partly written.
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start + 1);
        if (line != trackingheader)
            lines.push_back(line);
        start = end + 1;
    }
}

} // namespace

std::string trackingline(int64_t realunix)
{
    const bool synchronised = syncoutcome.synchronised;
    std::string line = isotime(realunix) + "," + std::to_string(realunix) + "," + (synchronised ? "yes" : "no") + ",";
    if (synchronised)
        line += formatfixed(syncoutcome.lastoffset, 6) + "," + formatfixed(syncoutcome.laststep, 6) + ","
            + (syncoutcome.laststep != 0 ? "step" : "none");
    else
        line += ",,";
    // A failed cycle keeps its columns: "no," then ",," and this comma leave offset, correction
    // and method empty.
    line += ',';
    // Drift is a fraction, shown in parts per million: 0.0000125 becomes 12.500.
    line += formatfixed(driftstate.drift * 1000000, 3);
    line += ',';
    int32_t used = 0;
    for (const tqueryreport& report : syncoutcome.queries)
        used += report.mean == tqueryreport::tmean::used;
    line += std::to_string(used) + ",";
    timefloat delay = 0;
    if (synchronised && bestdelay(delay))
        line += formatfixed(delay, 6);
    line += ",";
    // Half the root delay plus the root dispersion: 0.020 and 0.005 give 0.015000.
    if (synchronised && syncoutcome.reference.known)
        line += formatfixed(syncoutcome.reference.rootdelay / 2 + syncoutcome.reference.rootdispersion, 6);
    return line + "," + (synchronised ? std::string() : csvfield(syncoutcome.reason)) + "\n";
}

void tracksync()
{
    if (trackingstate.writtencycles == syncoutcome.cycles)
        return;
    // Noted even with TrackingLog off or when the write fails, so an old cycle is never written
    // late.
    trackingstate.writtencycles = syncoutcome.cycles;
    if (options.TrackingLog)
        appendline(trackingline(realunixnow()));
}

int showhistory(int32_t lines)
{
    // A line is about 120 bytes: the tail of each file that holds the lines
    // asked for, and no more than a few MiB of it.
    const size_t tail = std::min<size_t>(static_cast<size_t>(lines) * 512 + 4096, size_t{8} << 20);
    std::vector<std::string> found;
    bool any = false;
    // The moved file holds the older lines, so reading it first keeps found in time order.
    for (const char* name : {oldtrackingfilename, trackingfilename}) {
        std::string text;
        const tpublicread read = readregularfile(datapath(name).c_str(), text, tail, true);
        if (read == tpublicread::denied) {
            consoleerr("valtorin: permission denied: " + escapedtext(datapath(name)) + "\n");
            return 1;
        }
        any = any || read == tpublicread::read;
        datalines(text, found);
    }
    if (!any || found.empty()) {
        consoleerr("valtorin: no history in this data folder (TrackingLog=1 records one line per cycle)\n");
        return 1;
    }
    std::string text = trackingheader;
    // Starts at the last lines entries: 50 found and 20 asked for start at 30, while 5 found start
    // at 0 instead of wrapping below zero.
    for (size_t index = found.size() - std::min(found.size(), static_cast<size_t>(lines)); index < found.size();
         ++index)
        text += found[index];
    consoleout(escapedtext(text));
    return 0;
}
