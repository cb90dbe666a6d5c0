// Fuzzes the time server's request handler: one datagram of arbitrary bytes
// and length (a failed read among them) from an arbitrary source address,
// under a rate limit the input chooses, answered through a socket that
// records what it would send instead of sending it. Only a 48-byte reply
// ever goes out, in server mode (symmetric passive to a symmetric-active
// request), with stratum 16 while unsynchronised unless it is a kiss,
// echoing the request's transmit timestamp, and only to a request of
// version 3 or 4;
// the rate limit's table of clients stays bounded over the whole run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"
#include "fuzzfolder.h"
#include "fuzzinput.h"
#include "nexio/socket.h"
#include "nexio/wineventcore.h"
#include "ntp/ntpheader.h"
#include "ntp/serverstate.h"
#include "server/ratelimit.h"
#include "server/timeserver.h"

namespace {

class trecordingsocket : public nexio::TNsocket {
public:
    int32_t sendto(const nexio::tsockaddrbuf&, int32_t, const void* data, int32_t datalength) override
    {
        sent.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + datalength);
        return datalength;
    }
    std::vector<std::vector<uint8_t>> sent;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    enterfuzzfolder();
    nexio::initeventcore();
    options.Server = true;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tfuzzinput input(data, size);
    const uint8_t choices = input.byte();
    serverstate = tserverstate{};
    serverstate.unsynchronised = choices & 1;
    options.ServerRateLimit = choices >> 1 & 3;
    nexio::tdatagram datagram;
    for (uint8_t& byte : datagram.source.bytes)
        byte = input.byte();
    datagram.sourcelength = input.byte() % (sizeof datagram.source.bytes + 1);
    // A reading taken as the datagram is handled: no time has passed since.
    datagram.arrival = std::numeric_limits<int64_t>::max();
    const std::string_view rest = input.rest();
    std::vector<uint8_t> packet(rest.begin(), rest.end());
    packet.resize(std::max<size_t>(packet.size(), 1));
    datagram.data = packet.data();
    datagram.length = choices & 0x80 ? -1 : static_cast<int32_t>(rest.size());
    const std::optional<tntpheader> request = decodeheader(packet.data(), datagram.length);
    trecordingsocket socket;
    handlerequest(socket, datagram);
    if (datagram.answer)
        answerrequest(socket, datagram);
    fuzzcheck(socket.sent.size() <= 1, "one request gets one reply at most");
    if (!socket.sent.empty()) {
        fuzzcheck(request.has_value(), "only a whole request is answered");
        fuzzcheck(request->version == 3 || request->version == 4, "only a request of version 3 or 4 is answered");
        fuzzcheck(socket.sent[0].size() == 48, "a reply is 48 bytes");
        const tntpheader reply = *decodeheader(socket.sent[0].data(), static_cast<int32_t>(socket.sent[0].size()));
        const int answermode = request->mode == modesymmetricactive ? modesymmetricpassive : modeserver;
        fuzzcheck(reply.mode == answermode, "a reply is in server mode, a peer's in symmetric passive");
        fuzzcheck(!serverstate.unsynchronised || reply.stratum == stratumunsynchronised || reply.stratum == 0,
            "an unsynchronised server answers with stratum 16, or kisses");
        fuzzcheck(reply.version == request->version, "a reply has the request's version");
        fuzzcheck(reply.orgtime == request->xmttime, "a reply echoes the request's transmit timestamp");
    }
    fuzzcheck(ratelimitstate.recent.size() <= ratelimitstate.maxclients, "the rate limit's clients are bounded");
    fuzzcheck(ratelimitstate.clients.size() == ratelimitstate.recent.size(), "the rate limit's tables agree");
    clearfuzzlog();
    return 0;
}
