// The time server's listeners and replies. A reply is built in the buffer
// that holds the request, field by field in wire order, and only its 48
// bytes go back, whatever the length of the request.
#include "server/timeserver.h"

#include <cstddef>
#include <cstring>
#include <exception>

#include "clock/systemclock.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/ipaddress.h"
#include "sync/ntppacket.h"
#include "sync/replies.h"
#include "sync/selection.h"

ttimeserverstate timeserverstate;

namespace {

// Leap indicator 3, "alarm: clock not synchronised", which tells clients not
// to trust the time while our own clock has not been set from its servers.
constexpr uint8_t leapalarm = 0xC0;
constexpr uint8_t servermode = 4;
constexpr int symmetricactivemode = 1;
constexpr int clientmode = 3;
constexpr int8_t serverprecision = -16;

// Writes the header of the reply over the request: our clock's description,
// the request's transmit time as originate time, and our receive and
// transmit times.
void buildreply(uint8_t* packet, int version, double received)
{
    const uint8_t leap = serverstate.unsynchronised ? leapalarm : 0;
    packet[offsetof(ntppacket, livnmode)] = static_cast<uint8_t>(leap | version << 3 | servermode);
    packet[offsetof(ntppacket, stratum)] = serverstate.stratum;
    packet[offsetof(ntppacket, poll)] = 0;
    packet[offsetof(ntppacket, precision)] = static_cast<uint8_t>(serverprecision);
    std::memcpy(packet + offsetof(ntppacket, rootdelay), &serverstate.rootdelay, 4);
    std::memcpy(packet + offsetof(ntppacket, rootdispersion), &serverstate.rootdispersion, 4);
    std::memcpy(packet + offsetof(ntppacket, refid), serverstate.refid, 4);
    std::memcpy(packet + offsetof(ntppacket, reftime), serverstate.reftime, 8);
    std::memcpy(packet + offsetof(ntppacket, orgtime), packet + offsetof(ntppacket, xmttime), 8);
    floattontp(received, packet + offsetof(ntppacket, rectime));
    floattontp(gettimefloat(), packet + offsetof(ntppacket, xmttime));
}

} // namespace

bool openlistener(const std::string& address, const std::string& port)
{
    if (timeserverstate.listeners == nullptr)
        timeserverstate.listeners = new std::vector<std::unique_ptr<nexio::TNsocket>>;
    auto socket = std::make_unique<nexio::TNsocket>(nullptr);
    socket->onreceive
        = [](nexio::tnasio* sender, int32_t) { sockdataavailable(static_cast<nexio::TNsocket&>(*sender)); };
    socket->proto = "udp";
    socket->host = address;
    socket->port = port;
    bool opened = true;
    try {
        socket->listen();
    } catch (const std::exception& error) {
        writelog(11, std::string("Failed to open listen port: ") + error.what());
        socket.reset();
        // One listener that cannot serve silences them all.
        options.Server = false;
        opened = false;
    }
    timeserverstate.listeners->push_back(std::move(socket));
    return opened;
}

void listenerdatagram(
    nexio::TNsocket& socket, uint8_t* packet, int32_t length, const nexio::tsockaddrbuf& source, int32_t sourcelength)
{
    if (timeserverstate.listeners == nullptr)
        return;
    for (const std::unique_ptr<nexio::TNsocket>& listener : *timeserverstate.listeners) {
        if (listener.get() != &socket)
            continue;
        nexio::tipaddress address{};
        nexio::sockaddrtoip(source, address);
        handlerequest(socket, packet, length, nexio::ipbintostr(address), sourcelength, source);
    }
}

void handlerequest(nexio::TNsocket& socket, uint8_t* packet, int32_t length, const std::string& srcaddrtext,
    int32_t srclen, const nexio::tsockaddrbuf& srcaddr)
{
    const double received = static_cast<double>(gettimefloat());
    writelog(10, "incoming " + srcaddrtext);
    if (length < static_cast<int32_t>(sizeof(ntppacket)))
        return;
    const int version = packet[offsetof(ntppacket, livnmode)] >> 3 & 7;
    if (version != 3 && version != 4)
        return;
    // Only requests are answered: client and symmetric-active packets. A
    // reply answered in turn would let a forged packet set two time servers
    // answering each other for ever.
    const int mode = packet[offsetof(ntppacket, livnmode)] & 7;
    if (mode != clientmode && mode != symmetricactivemode)
        return;
    buildreply(packet, version, received);
    sendreply(socket, packet, sizeof(ntppacket), srclen, srcaddr);
    ++timeserverstate.answered;
}

void sendreply(
    nexio::TNsocket& socket, const uint8_t* packet, int32_t length, int32_t srclen, const nexio::tsockaddrbuf& srcaddr)
{
    // A datagram the system refuses comes back as -1 and goes unreported.
    try {
        socket.sendto(srcaddr, srclen, packet, length);
    } catch (const std::exception& error) {
        writelog(11, std::string("server failed to send: ") + error.what());
    }
}
