// The server list: reading servers.ini, the entries found by address, and the
// resolution step that turns the current line into the current entry.
#include "sync/servers.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "config/log.h"
#include "config/options.h"
#include "nexio/dnswin.h"
#include "sync/cycle.h"
#include "sync/outcome.h"

tserverlist serverlist;

void tserver::addreply(timefloat time, timefloat lag, timefloat diff)
{
    replies.push_back(treply{time, lag, diff});
    // Dropping the oldest records moves usedcount with them, so the newest
    // record counts as new exactly when it would in an unbounded list.
    size_t keep = static_cast<size_t>(std::max<int32_t>(options.KeepReplies, 1));
    while (replies.size() > keep) {
        replies.pop_front();
        if (usedcount > 0)
            --usedcount;
    }
}

namespace {

bool isblankorcontrol(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

// One line of servers.ini: trimmed of blanks and control characters, then a
// host and, after the first blank, at most ten characters of port text.
// False for a line that is empty once trimmed.
bool parseserverline(const std::string& line, tservername& name)
{
    auto first = std::find_if_not(line.begin(), line.end(), isblankorcontrol);
    auto last = std::find_if_not(line.rbegin(), line.rend(), isblankorcontrol).base();
    if (first >= last)
        return false;
    std::string text(first, last);
    size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        name = tservername{text, "123"};
    } else {
        name = tservername{text.substr(0, blank), text.substr(blank + 1, 10)};
    }
    return true;
}

} // namespace

void readserverlist()
{
    serverlist.servernames.clear();
    std::ifstream file("servers.ini", std::ios::binary);
    if (!file)
        return;
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A line ends at a carriage return, a line feed or both; the empty
    // pieces between a CR and its LF are skipped like blank lines.
    size_t start = 0;
    while (start <= content.size()) {
        size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = content.size();
        tservername name;
        if (parseserverline(content.substr(start, end - start), name))
            serverlist.servernames.push_back(name);
        start = end + 1;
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

nexio::tipaddress resolvehost(const std::string& host)
{
    nexio::tipaddress address{};
    nexio::forwardlookup(host, address);
    return address;
}

void resolveserver()
{
    const tservername* line = getservername(serverlist.nameindex);
    // The cycle takes only lines that exist; anything else is a broken invariant.
    if (line == nullptr)
        std::abort();
    nexio::tipaddress address = resolvehost(line->host);
    std::string addrtext = nexio::ipbintostr(address);
    if (addrtext.empty()) {
        writelog(6, "Warning: unable to resolve " + line->host);
        notequery(serverlist.nameindex, tqueryoutcome::unresolved);
        cycle.waitingreply = false;
        return;
    }
    writelog(7, "resolve " + line->host + " " + addrtext);
    noteaddress(serverlist.nameindex, addrtext);
    auto& servers = serverlist.servers;
    auto found = std::find_if(
        servers.begin(), servers.end(), [&](const tserver& entry) { return nexio::ipequal(entry.address, address); });
    if (found != servers.end()) {
        serverlist.serverindex = static_cast<int32_t>(found - servers.begin());
        writelog(2,
            "debug: reusing existing server entry " + found->host + " " + found->addrtext + " "
                + std::to_string(serverlist.serverindex));
    } else {
        tserver entry;
        entry.host = line->host;
        entry.port = line->port;
        entry.addrtext = addrtext;
        entry.address = address;
        servers.push_back(std::move(entry));
        serverlist.serverindex = static_cast<int32_t>(servers.size() - 1);
        writelog(2, "debug: creating new server entry " + line->host + " " + addrtext);
    }
    queryserver();
}
