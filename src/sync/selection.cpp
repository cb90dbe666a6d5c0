// Offset selection: which replies count (of each server the one of the
// cycle with the shortest round trip), the falsetickers left out, the mean
// offset and the clock step (limited to MaxAdjustment once the drift is
// known), and the refresh of the served description of our clock after a
// step. The servers agree when a strict majority of them lie within 0.1 s of
// the median of their offsets; a falseticker is then a server outside it, and
// is left out, so one lying or broken server among three cannot move the
// clock. Without such a majority (two servers more than 0.1 s apart, three
// all apart) there is nothing to tell the truth by, and the clock is not
// stepped: a mean of a lie and the truth would be half the lie. One server
// alone is taken.
#include "sync/selection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "clock/discipline.h"
#include "clock/drift.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/md5.h"
#include "ntp/ntppacket.h"
#include "ntp/serverstate.h"
#include "sync/cycle.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/replies.h"
#include "sync/servers.h"

namespace {

constexpr timefloat falsetickerdistance = 0.1L;

// The entry's outcome in this cycle was an acceptable reply.
bool isvalid(const tserver& entry)
{
    return entry.replied && !entry.rejected;
}

// The offset of the entry's chosen record of this cycle; every entry taken
// into the evaluation has one.
timefloat chosenoffset(const tserver* entry)
{
    return chosenreply(*entry)->diff;
}

// The median offset; of an even count the lower middle one, so that it is
// always a server's own offset and two servers agree only when they lie
// within 0.1 s of each other.
timefloat median(const std::vector<tserver*>& used)
{
    std::vector<timefloat> offsets;
    for (const tserver* entry : used)
        offsets.push_back(chosenoffset(entry));
    std::sort(offsets.begin(), offsets.end());
    return offsets[(offsets.size() - 1) / 2];
}

// Leaves the falsetickers out of used and marks them rejected, so that
// neither the mean nor the served reference rests on them; false, with the
// category-4 line, when the servers do not agree.
bool leaveoutfalsetickers(std::vector<tserver*>& used)
{
    if (used.size() < 2)
        return true;
    const timefloat centre = median(used);
    const auto isfalse
        = [centre](const tserver* entry) { return !(std::fabs(chosenoffset(entry) - centre) <= falsetickerdistance); };
    const auto agreeing = std::count_if(used.begin(), used.end(), [&](const tserver* e) { return !isfalse(e); });
    if (2 * static_cast<size_t>(agreeing) <= used.size()) {
        std::string offsets;
        for (const tserver* entry : used)
            offsets += (offsets.empty() ? "" : ", ") + hostporttext(entry->host, entry->port) + " "
                + signedtext(chosenoffset(entry));
        writelog(logcat::offset, "servers disagree: " + offsets + ", no step");
        return false;
    }
    std::erase_if(used, [&](tserver* entry) {
        if (!isfalse(entry))
            return false;
        writelog(logcat::offset,
            "falseticker " + hostporttext(entry->host, entry->port) + " offset " + signedtext(chosenoffset(entry))
                + " left out");
        entry->rejected = true;
        return true;
    });
    return true;
}

// The quickest reply among those used, and the largest root distance of the
// servers behind them: half of what their replies and the servers' own
// references took, and the dispersion they report.
timefloat quickestlag(const std::vector<tserver*>& used)
{
    timefloat lag = chosenreply(*used.front())->lag;
    for (const tserver* entry : used)
        lag = std::min(lag, chosenreply(*entry)->lag);
    return lag;
}

timefloat rootdistance(const std::vector<tserver*>& used)
{
    timefloat distance = 0;
    for (const tserver* entry : used)
        distance = std::max(distance,
            (chosenreply(*entry)->lag + entry->rootdelay) / 2 + std::max<timefloat>(entry->rootdispersion, 0));
    return distance;
}

// Seconds as the wire carries them in 16.16 fixed point.
timefloat servedseconds(timefloat seconds)
{
    return fixedtoseconds(secondstofixed(seconds));
}

// Refreshes serverstate from a randomly chosen valid entry.
void updateserverstate()
{
    auto& servers = serverlist.servers;
    timefloat maxdisp = 0;
    for (const tserver& entry : servers)
        if (isvalid(entry) && entry.rootdispersion > maxdisp)
            maxdisp = entry.rootdispersion;
    // evaluatecycle has seen at least one valid entry, so this ends.
    const tserver* chosen;
    do
        chosen = &servers[static_cast<size_t>(generalrandominteger(static_cast<int32_t>(servers.size())))];
    while (!isvalid(*chosen));
    const timefloat rootdelay = servedseconds(chosen->lag + chosen->rootdelay);
    // Without a dispersion from any entry the one served before stands.
    const timefloat rootdispersion = maxdisp > 0 ? servedseconds(maxdisp) : serverstate.rootdispersion;
    // An IPv6 address does not fit the four bytes: a hash of it stands in.
    uint8_t digest[16];
    const uint8_t* reference = chosen->address.address;
    if (chosen->address.family == nexio::ipfamilyv6) {
        nexio::md5buffer(chosen->address.address, sizeof chosen->address.address, digest);
        reference = digest;
    }
    setserverreference(rootdelay, rootdispersion, reference,
        static_cast<uint8_t>(chosen->stratum >= 14 ? 15 : chosen->stratum + 1), floattontp(gettimefloat()));
}

} // namespace

void evaluatecycle()
{
    bool anyvalid = false;
    for (const tserver& entry : serverlist.servers)
        anyvalid = anyvalid || isvalid(entry);
    if (!anyvalid) {
        setserversynchronised(false);
        writelog(logcat::failure, "got no valid response from any server");
        noteunsynchronised("got no valid response from any server");
        return;
    }
    const bool stepped = adjustfromreplies();
    // What the server says is what this cycle found: synchronised only when
    // its replies set the clock.
    setserversynchronised(syncoutcome.synchronised);
    if (!stepped)
        return;
    driftsync();
    limitadjustmentoncedriftknown();
    // The smooth clock re-anchors to the system clock that was just stepped.
    remeasurecalibrationoffset();
    if (options.Server)
        updateserverstate();
}

bool adjustfromreplies()
{
    // Records not used now are never used later, whatever this evaluation
    // decides; they count as used once it is over.
    struct tmarkused {
        ~tmarkused()
        {
            for (tserver& entry : serverlist.servers)
                entry.usedcount = static_cast<int32_t>(entry.replies.size());
        }
    } markused;
    std::vector<tserver*> used;
    for (tserver& entry : serverlist.servers)
        if (isvalid(entry) && chosenreply(entry) != nullptr)
            used.push_back(&entry);
    if (used.empty()) {
        writelog(logcat::cycle, "got no valid replies");
        noteunsynchronised("got no valid replies");
        return false;
    }
    const std::vector<tserver*> candidates = used;
    if (!leaveoutfalsetickers(used)) {
        noteunsynchronised("servers disagree");
        return false;
    }
    notemean(candidates, used);
    timefloat sum = 0;
    for (tserver* entry : used) {
        sum += chosenoffset(entry);
        entry->lag = chosenreply(*entry)->lag;
    }
    const timefloat offset = sum / static_cast<timefloat>(used.size());
    timefloat adjustment = offset;
    // Once the drift is known the clock only needs small corrections; a larger
    // offset is suspect and is applied at most MaxAdjustment at a time.
    const timefloat limit = std::fabs(options.MaxAdjustment);
    const bool limited = !driftstate.unlimitedadjustment && std::fabs(offset) > limit;
    if (limited) {
        writelog(logcat::offset, "difference exceeds maxadjustment");
        adjustment = offset > 0 ? limit : -limit;
    }
    const bool slews = options.Discipline && disciplineslews(adjustment, limited);
    writelog(logcat::offset,
        "difference " + signedtext(offset) + (slews ? "  Slewing clock: " : "  Adjusting clock: ")
            + signedtext(adjustment) + " secs");
    tstep step = options.Discipline ? disciplineclock(adjustment, quickestlag(used), rootdistance(used), limited)
                                    : adjustclock(adjustment);
    // The servers measured the program's own time; the system clock itself
    // is what counts, and another program may have moved it.
    if (step == tstep::settled)
        step = checksystemclock();
    // A refused step did not happen: the cycle is a failed one, and keeps
    // its schedule.
    if (step == tstep::refused) {
        noteunsynchronised("unable to set the system clock: " + systemclockstate.refusal);
        return false;
    }
    notestep(offset, adjustment, step == tstep::settled, slews);
    // A limited step leaves the clock more than MaxAdjustment from the
    // servers: it is on its way, not synchronised.
    if (limited)
        noteunsynchronised("difference exceeds maxadjustment");
    cycle.startupcountdown = 0;
    cycle.nextsync = schedulenow() + nextinterval();
    return true;
}
