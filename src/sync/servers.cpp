// The server list: reading servers.ini, the entries found by address and
// port, and the resolution step that turns the current line into the
// current entry. A literal address is taken at once; a name is looked up on
// a worker thread while the loop goes on, and the cycle waits for its answer
// as it waits for a reply. A lookup belongs to its line: it is forgotten
// whenever the cycle leaves the line, and an answer that is not the one the
// line now being resolved awaits is dropped.
#include "sync/servers.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/numbertext.h"
#include "config/log.h"
#include "config/options.h"
#include "config/settingstext.h"
#include "nexio/asynclookup.h"
#include "nexio/dnswin.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

tserverlist serverlist;

void tserver::addreply(timefloat time, timefloat lag, timefloat diff, bool taken)
{
    replies.push_back(treply{time, lag, diff, taken});
    // Dropping the oldest records moves usedcount with them, so the newest
    // record counts as new exactly when it would in an unbounded list.
    size_t keep = static_cast<size_t>(std::max<int32_t>(options.KeepReplies, 1));
    while (replies.size() > keep) {
        replies.pop_front();
        if (usedcount > 0)
            --usedcount;
    }
}

// Of equal round trips the earlier record is kept.
const treply* chosenreply(const tserver& entry)
{
    const treply* chosen = nullptr;
    for (size_t i = static_cast<size_t>(std::max<int32_t>(entry.usedcount, 0)); i < entry.replies.size(); ++i) {
        const treply& record = entry.replies[i];
        if (record.taken && (chosen == nullptr || record.lag < chosen->lag))
            chosen = &record;
    }
    return chosen;
}

namespace {

constexpr const char* serverlistname = "servers.ini";

// Ticks the wait for a name lookup gets beyond the reply's TimeOut: a
// resolver asking a slow name server answers within a few seconds.
constexpr int32_t lookupgraceticks = 5;

bool isblankorcontrol(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

bool isseparator(char c)
{
    return c == ' ' || c == '\t';
}

// The words of a line, split at runs of blanks and tabs.
std::vector<std::string_view> splitwords(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && !isseparator(text[end]))
            ++end;
        words.push_back(text.substr(at, end - at));
        while (end < text.size() && isseparator(text[end]))
            ++end;
        at = end;
    }
    return words;
}

// A port is a decimal number from 1 to 65535, with any number of leading
// zeros; it is kept in its plain spelling, which is how the source port of a
// reply is written.
bool porttext(std::string_view text, std::string& port)
{
    uint16_t value = 0;
    if (!parseport(text, value) || value == 0)
        return false;
    port = std::to_string(value);
    return true;
}

// One line of servers.ini, trimmed of blanks and control characters: a host
// and, after blanks or tabs, a port. Empty lines and comments (first
// character "#" or ";") are skipped silently; a line that is not a host with
// an optional valid port is logged with its number and skipped; only the
// first such lines of the file are logged, the rest counted in warned.
bool parseserverline(std::string_view line, int32_t number, tservername& name, int64_t& warned)
{
    auto first = std::find_if_not(line.begin(), line.end(), isblankorcontrol);
    auto last = std::find_if_not(line.rbegin(), line.rend(), isblankorcontrol).base();
    if (first >= last || *first == '#' || *first == ';')
        return false;
    std::vector<std::string_view> words = splitwords(std::string_view(&*first, static_cast<size_t>(last - first)));
    std::string reason;
    std::string port = "123";
    if (words.size() > 2)
        reason = "more than a host and a port";
    else if (words.size() == 2 && !porttext(words[1], port))
        reason = "the port is not a number from 1 to 65535";
    if (!reason.empty()) {
        if (warned++ < maxsettingswarnings)
            writelog(logcat::failure, "servers.ini line " + std::to_string(number) + " ignored: " + reason);
        return false;
    }
    name = tservername{std::string(words[0]), port};
    return true;
}

// The line at nameindex is skipped for this cycle, its name not resolved.
void skipunresolved(const tservername& line)
{
    writelog(logcat::failure, "Warning: unable to resolve " + line.host);
    notequery(serverlist.nameindex, tqueryoutcome::unresolved);
    cycle.waitingreply = false;
}

// A name whose lookup from an earlier cycle still runs is not looked up
// again, and no lookup starts while the bound of running lookups is reached
// (the resolver then is not answering: said once, until one answers). The
// worker of a lookup the resolver never answers is never freed, so without
// the bounds every cycle would leave a thread and a descriptor per name.
bool maylookup(const tservername& line)
{
    if (nexio::lookuprunning(line.host))
        return false;
    if (nexio::runninglookups() < nexio::maxrunninglookups) {
        serverlist.resolverstalled = false;
        return true;
    }
    if (!serverlist.resolverstalled)
        writelog(logcat::failure,
            "the name resolver is not answering: " + std::to_string(nexio::runninglookups())
                + " lookups still wait, names are skipped until one answers");
    serverlist.resolverstalled = true;
    return false;
}

bool ofline(const tserver& entry, const tservername& line)
{
    return entry.host == line.host && entry.port == line.port;
}

std::vector<tserver>::iterator dropentry(std::vector<tserver>::iterator entry)
{
    writelog(logcat::cycle, "debug: dropping server entry " + entry->host + " " + entry->addrtext);
    return serverlist.servers.erase(entry);
}

// Before a new entry of line: at maxentriesperline, the one of its entries
// taken longest ago goes, one that did not deny service before one that did,
// so that a server which asked to be left alone is not asked again soon.
void makeroomfor(const tservername& line)
{
    auto& servers = serverlist.servers;
    const auto count = std::count_if(servers.begin(), servers.end(), [&](const tserver& e) { return ofline(e, line); });
    if (static_cast<size_t>(count) < maxentriesperline)
        return;
    auto oldest = servers.end();
    for (auto entry = servers.begin(); entry != servers.end(); ++entry) {
        if (!ofline(*entry, line))
            continue;
        if (oldest == servers.end()
            || std::pair(entry->denied, entry->takencycle) < std::pair(oldest->denied, oldest->takencycle))
            oldest = entry;
    }
    dropentry(oldest);
}

// The resolved address of the line at nameindex: its entry (one per address
// and port) becomes the current one and is queried.
void takeaddress(const tservername& line, const nexio::tipaddress& address)
{
    std::string addrtext = nexio::ipbintostr(address);
    if (addrtext.empty()) {
        skipunresolved(line);
        return;
    }
    writelog(logcat::resolve, "resolve " + line.host + " " + addrtext);
    noteaddress(serverlist.nameindex, addrtext);
    auto& servers = serverlist.servers;
    auto found = std::find_if(servers.begin(), servers.end(),
        [&](const tserver& entry) { return nexio::ipequal(entry.address, address) && entry.port == line.port; });
    if (found != servers.end()) {
        found->takencycle = serverlist.cyclenumber;
        serverlist.serverindex = static_cast<int32_t>(found - servers.begin());
        writelog(logcat::cycle,
            "debug: reusing existing server entry " + found->host + " " + found->addrtext + " "
                + std::to_string(serverlist.serverindex));
    } else {
        makeroomfor(line);
        tserver entry;
        entry.host = line.host;
        entry.port = line.port;
        entry.addrtext = addrtext;
        entry.address = address;
        entry.takencycle = serverlist.cyclenumber;
        servers.push_back(std::move(entry));
        serverlist.serverindex = static_cast<int32_t>(servers.size() - 1);
        writelog(logcat::cycle, "debug: creating new server entry " + line.host + " " + addrtext);
    }
    queryserver();
}

// The answer of the lookup numbered serial, started for the line at
// position line: the reply is waited for from now on, if the cycle still
// awaits that very lookup.
void onresolved(int32_t line, uint32_t serial, const nexio::tipaddresslist& list)
{
    if (!serverlist.resolving || serial != serverlist.lookupserial || line != serverlist.nameindex)
        return;
    serverlist.resolving = false;
    nexio::tipaddress address;
    nexio::addresslistget(list, 0, address);
    cycle.timeoutleft = replyticks();
    takeaddress(*getservername(serverlist.nameindex), address);
}

} // namespace

void readserverlist()
{
    serverlist.servernames.clear();
    std::string text;
    bool cut = false;
    if (!readsettingstext(serverlistname, maxserverlistbytes, text, cut))
        return;
    int64_t warned = 0;
    foreachsettingsline(text, [&warned](std::string_view line, int32_t number) {
        tservername name;
        if (parseserverline(line, number, name, warned))
            serverlist.servernames.push_back(name);
    });
    if (warned > maxsettingswarnings)
        writelog(logcat::failure, settingsmoretext(serverlistname, warned - maxsettingswarnings));
    if (cut)
        writelog(logcat::failure, settingscuttext(serverlistname, maxserverlistbytes));
}

void dropunnamedservers()
{
    ++serverlist.cyclenumber;
    auto& servers = serverlist.servers;
    const auto& lines = serverlist.servernames;
    for (auto entry = servers.begin(); entry != servers.end();) {
        // An entry shared by two lines keeps the first one's host: the other
        // line names it by taking its address.
        const bool named = entry->takencycle >= serverlist.cyclenumber - 1
            || std::any_of(lines.begin(), lines.end(), [&](const tservername& line) { return ofline(*entry, line); });
        if (named) {
            ++entry;
            continue;
        }
        entry = dropentry(entry);
    }
}

const tservername* getservername(int32_t i)
{
    if (i < 0 || static_cast<size_t>(i) >= serverlist.servernames.size())
        return nullptr;
    return &serverlist.servernames[static_cast<size_t>(i)];
}

tserver* getserver(int32_t i)
{
    if (i < 0 || static_cast<size_t>(i) >= serverlist.servers.size())
        return nullptr;
    return &serverlist.servers[static_cast<size_t>(i)];
}

std::string hostporttext(const std::string& host, const std::string& port)
{
    return port == "123" ? host : host + ":" + port;
}

void resolveserver()
{
    const tservername* line = getservername(serverlist.nameindex);
    // The cycle takes only lines that exist; anything else is a broken invariant.
    if (line == nullptr)
        std::abort();
    nexio::tipaddress address;
    if (nexio::ipstrtobin(line->host, address)) {
        takeaddress(*line, address);
        return;
    }
    if (!maylookup(*line)) {
        skipunresolved(*line);
        return;
    }
    serverlist.resolving = true;
    cycle.timeoutleft += lookupgraceticks;
    const int32_t position = serverlist.nameindex;
    const uint32_t serial = ++serverlist.lookupserial;
    serverlist.lookupid = nexio::startlookup(
        line->host, [position, serial](const nexio::tipaddresslist& list) { onresolved(position, serial, list); });
}

void abandonresolve()
{
    cancelresolve();
    writelog(logcat::failure, "Warning: unable to resolve " + getservername(serverlist.nameindex)->host);
    notequery(serverlist.nameindex, tqueryoutcome::unresolved);
}

void cancelresolve()
{
    if (!serverlist.resolving)
        return;
    nexio::cancellookup(serverlist.lookupid);
    serverlist.resolving = false;
}
