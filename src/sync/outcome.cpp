// The record of what the cycle found, filled at its hook points.
#include "sync/outcome.h"

#include <algorithm>

#include "clock/systemclock.h"

// Keeps one global record of the current or last cycle. beginqueries rebuilds the reports in the
// order of the lines, and the per-line hooks find theirs by that position, so it has to run before
// them; an index without a report is ignored. notemean matches by host, port and address instead,
// so it needs the address stored first. notestep and noteunsynchronised both write the
// synchronised state, and the later call wins.
tsyncoutcome syncoutcome;

void beginqueries(const std::vector<tservername>& lines)
{
    syncoutcome.queries.clear();
    for (const tservername& line : lines) {
        tqueryreport report;
        report.host = line.host;
        report.port = line.port;
        syncoutcome.queries.push_back(report);
    }
}

// The pointer goes into the vector, so it holds only until beginqueries next clears and refills
// it.
tqueryreport* queryreport(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= syncoutcome.queries.size())
        return nullptr;
    return &syncoutcome.queries[static_cast<size_t>(index)];
}

void noteaddress(int32_t index, const std::string& address)
{
    if (tqueryreport* report = queryreport(index))
        report->address = address;
}

void notequery(int32_t index, tqueryoutcome outcome, const std::string& reason)
{
    if (tqueryreport* report = queryreport(index)) {
        report->outcome = outcome;
        report->reason = reason;
    }
}

void notereply(int32_t index, timefloat offset, timefloat lag, const std::string& refusal, int32_t stratum)
{
    notequery(index, refusal.empty() ? tqueryoutcome::reply : tqueryoutcome::refused, refusal);
    // A refused reply keeps its measurements too; only the outcome and reason set above tell it
    // from a taken one.
    if (tqueryreport* report = queryreport(index)) {
        report->offset = offset;
        report->lag = lag;
        report->measured = true;
        report->stratum = stratum;
    }
}

const char* queryoutcometext(tqueryoutcome outcome)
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

void notestep(timefloat offset, timefloat step, bool settled, bool slewed)
{
    // Stored before settled is looked at, so a correction that did not hold still shows its offset
    // and step, while lastsync keeps its earlier value.
    syncoutcome.lastoffset = offset;
    syncoutcome.laststep = step;
    syncoutcome.measured = true;
    syncoutcome.lastslewed = slewed;
    (slewed ? syncoutcome.slews : syncoutcome.steps) += step != 0;
    if (!settled) {
        noteunsynchronised("exceeded correction attempts");
        return;
    }
    syncoutcome.synchronised = true;
    syncoutcome.reason.clear();
    syncoutcome.lastsync = gettimefloat() - ntpunixdifference;
}

void noteunsynchronised(const std::string& reason)
{
    syncoutcome.synchronised = false;
    syncoutcome.reason = reason;
}

void notecycleend()
{
    ++syncoutcome.cycles;
}

// Every entry of a mean holds a chosen reply, whose round trip counts.
void notemean(const std::vector<tserver*>& candidates, const std::vector<tserver*>& used)
{
    for (const tserver* entry : candidates) {
        // Compares pointers, so both lists must point at the same entries.
        const bool inmean = std::find(used.begin(), used.end(), entry) != used.end();
        for (tqueryreport& report : syncoutcome.queries)
            if (report.host == entry->host && report.port == entry->port && report.address == entry->addrtext)
                report.mean = inmean ? tqueryreport::tmean::used : tqueryreport::tmean::falseticker;
    }
    const auto shortest = std::min_element(used.begin(), used.end(),
        [](const tserver* a, const tserver* b) { return chosenreply(*a)->lag < chosenreply(*b)->lag; });
    // With nothing used, the reference of an earlier mean stays.
    if (shortest == used.end())
        return;
    const tserver& chosen = **shortest;
    // The client stands one stratum below its reference: 2 gives 3, 14 gives 15, and 15 or more is
    // held at 16.
    syncoutcome.reference = treference{true, static_cast<uint8_t>(chosen.stratum >= 15 ? 16 : chosen.stratum + 1),
        chosen.addrtext, chosen.rootdelay + chosenreply(chosen)->lag, chosen.rootdispersion};
}
