// The test peer's socket calls over the event library's socket layer, which
// maps them onto BSD sockets or Winsock and starts Winsock when the program
// loads. Only loopback addresses, and under clknetsim those of its simulated
// network, get as far as a socket address.
#include "e2e/peersocket.h"

#include <cstring>

#include "nexio/ipaddress.h"

using namespace nexio;

namespace {

constexpr int32_t udp = 17;
constexpr uint32_t simulatednetwork = 0xc0a87b00; // 192.168.123.0/24, clknetsim's first network
bool simulated = false;

// The address record of a loopback address.
tipaddress recordof(tpeeraddr addr)
{
    tipaddress ip;
    if (addr.ipv6) {
        ip.family = ipfamilyv6;
        ip.address[15] = 1;
    } else {
        ip.family = ipfamilyv4;
        const uint32_t netaddress = hton32(addr.host);
        std::memcpy(ip.address, &netaddress, 4);
    }
    return ip;
}

// The socket address of a loopback address; returns its length. The port
// lies in bytes 2 and 3 of both families' socket addresses.
int32_t sockaddrof(tpeeraddr addr, tsockaddrbuf& out)
{
    const int32_t len = makesockaddr(recordof(addr), "0", out);
    const uint16_t netport = hton16(addr.port);
    std::memcpy(out.bytes + 2, &netport, 2);
    return len;
}

// The source of a datagram; false for one the peer may not use.
bool reachablesource(const tsockaddrbuf& from, tpeeraddr& source)
{
    tipaddress ip;
    sockaddrtoip(from, ip);
    uint16_t netport;
    std::memcpy(&netport, from.bytes + 2, 2);
    if (ip.family == ipfamilyv6) {
        source = tpeeraddr{true, 0, ntoh16(netport)};
        return ipequal(ip, recordof(source));
    }
    uint32_t netaddress;
    std::memcpy(&netaddress, ip.address, 4);
    source = tpeeraddr{false, ntoh32(netaddress), ntoh16(netport)};
    return ip.family == ipfamilyv4 && peerreachable(source);
}

} // namespace

void peerusesimulatednetwork()
{
    simulated = true;
}

bool peerreachable(const tpeeraddr& addr)
{
    return isloopback(addr) || (simulated && !addr.ipv6 && (addr.host & 0xffffff00u) == simulatednetwork);
}

tpeerfd peeropen(tpeeraddr local, int32_t timeoutms)
{
    if (!peerreachable(local))
        return nosocket;
    tpeerfd fd = sockopen(local.ipv6 ? afinet6 : afinet, sockdgram, udp);
    if (fd == nosocket)
        return nosocket;
    tsockaddrbuf addr;
    const int32_t len = sockaddrof(local, addr);
    if (sockbind(fd, addr, len) != 0 || socksetreceivetimeout(fd, timeoutms) != 0) {
        sockclose(fd);
        return nosocket;
    }
    return fd;
}

uint16_t peerport(tpeerfd fd)
{
    tsockaddrbuf addr{};
    int32_t len = sizeof addr.bytes;
    sockname(fd, addr, len);
    tpeeraddr local;
    reachablesource(addr, local);
    return local.port;
}

int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source)
{
    tsockaddrbuf from{};
    int32_t len = sizeof from.bytes;
    const int32_t n = sockrecvfrom(fd, buffer, room, from, len);
    if (n < 0 || !reachablesource(from, source))
        return -1;
    return n;
}

void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to)
{
    if (!peerreachable(to))
        return;
    tsockaddrbuf addr;
    const int32_t len = sockaddrof(to, addr);
    socksendto(fd, data, length, addr, len);
}

tpeerfd peerlisten(tpeeraddr local)
{
    if (!isloopback(local))
        return nosocket;
    tpeerfd fd = sockopen(local.ipv6 ? afinet6 : afinet, sockstream, 0);
    if (fd == nosocket)
        return nosocket;
    tsockaddrbuf addr;
    const int32_t len = sockaddrof(local, addr);
    if (sockbind(fd, addr, len) != 0 || socklisten(fd, 64) != 0 || !socksetnonblocking(fd)) {
        sockclose(fd);
        return nosocket;
    }
    return fd;
}

tpeerfd peeraccept(tpeerfd listener)
{
    tsockaddrbuf peer{};
    int32_t len = sizeof peer.bytes;
    return sockaccept(listener, peer, len);
}

void peerclose(tpeerfd fd)
{
    sockclose(fd);
}
