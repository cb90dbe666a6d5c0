// Fuzzes the reply handler: with a query to 127.0.0.1:123 pending, one
// datagram of arbitrary bytes and length (a failed read among them) from
// a source the input chooses: the awaited one, another, or any text. Only
// a whole header from the awaited source that echoes the request's transmit
// timestamp is taken, and the server entry never keeps more replies than
// KeepReplies allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "fuzzfolder.h"
#include "fuzzinput.h"
#include "nexio/ipaddress.h"
#include "ntp/ntpheader.h"
#include "sync/cycle.h"
#include "sync/replies.h"
#include "sync/selection.h"
#include "sync/servers.h"

namespace {

// The transmit timestamp of the pending query; a reply echoes it.
constexpr ntptimestamp sentts = 0xE91A2B3C80001234u;

void pendquery(int32_t keepreplies, int32_t earlier)
{
    serverlist = tserverlist{};
    cycle = tcycle{};
    options.KeepReplies = keepreplies;
    tserver entry;
    entry.host = "127.0.0.1";
    entry.port = "123";
    entry.addrtext = "127.0.0.1";
    nexio::ipstrtobin("127.0.0.1", entry.address);
    for (int32_t i = 0; i < earlier; ++i)
        entry.addreply(i, 0.01L, 0.001L);
    serverlist.servers.push_back(entry);
    serverlist.serverindex = 0;
    cycle.sentaddr = "127.0.0.1";
    cycle.sentport = "123";
    cycle.waitingreply = true;
    cycle.sentts = sentts;
}

std::string source(tfuzzinput& input, uint8_t choice, const char* awaited, const char* other)
{
    switch (choice % 3) {
    case 0:
        return awaited;
    case 1:
        return other;
    default:
        return input.text(48);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterfuzzfolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tfuzzinput input(data, size);
    const uint8_t choices = input.byte();
    const int32_t keepreplies = static_cast<int8_t>(input.byte()) % 5;
    const int32_t earlier = input.byte() % 6;
    const std::string srcaddr = source(input, choices, "127.0.0.1", "127.0.0.2");
    const std::string srcport = source(input, choices / 3, "123", "124");
    pendquery(keepreplies, earlier);
    serverstate = tserverstate{};
    const std::string_view rest = input.rest();
    std::vector<uint8_t> packet(rest.begin(), rest.end());
    packet.resize(std::max<size_t>(packet.size(), 1));
    const int32_t length = choices & 0x80 ? -1 : static_cast<int32_t>(rest.size());
    handlereply(packet.data(), length, srcaddr, srcport);
    const std::optional<tntpheader> header = decodeheader(packet.data(), length);
    const bool awaited = srcaddr == "127.0.0.1" && srcport == "123" && header && header->orgtime == sentts;
    const bool taken = !serverlist.servers.empty() && serverlist.servers[0].replied;
    fuzzcheck(!taken || awaited, "only the awaited reply is taken");
    const size_t kept = serverlist.servers.empty() ? 0 : serverlist.servers[0].replies.size();
    fuzzcheck(kept <= static_cast<size_t>(std::max(keepreplies, 1)), "the replies kept are bounded");
    clearfuzzlog();
    return 0;
}
