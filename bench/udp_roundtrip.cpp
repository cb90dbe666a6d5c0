// UDP round trips per second through the event loop, against a plain
// blocking sendto/recvfrom loop in the same run: two sockets on loopback,
// one datagram in flight. The event-loop side is a UDP client TNsocket and a
// UDP listener TNsocket that answers each request with sendto; the client
// sends the next request from its onreceive handler. Prints both rates and
// their ratio (the loop's share of the plain rate).
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/numbertext.h"
#include "nexio/eventcore.h"
#include "nexio/ipaddress.h"
#include "nexio/sockcall.h"
#include "nexio/socket.h"
#include "nexio/wineventcore.h"

using namespace nexio;

namespace {

constexpr int32_t roundtrips = 50000;

tsockaddrbuf loopback(int32_t port)
{
    tipaddress ip;
    ipstrtobin("127.0.0.1", ip);
    tsockaddrbuf addr{};
    makesockaddr(ip, formatfixed(port, 0), addr);
    return addr;
}

int32_t portof(tsockfd fd)
{
    tsockaddrbuf addr{};
    int32_t length = sizeof addr.bytes;
    sockname(fd, addr, length);
    uint16_t netport;
    std::memcpy(&netport, addr.bytes + 2, 2);
    return ntoh16(netport);
}

double seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Round trips per second of two blocking sockets taking turns.
double plainrate()
{
    const tsockfd a = sockopen(afinet, sockdgram, 0);
    const tsockfd b = sockopen(afinet, sockdgram, 0);
    sockbind(a, loopback(0), 16);
    sockbind(b, loopback(0), 16);
    const tsockaddrbuf toa = loopback(portof(a));
    const tsockaddrbuf tob = loopback(portof(b));
    char buffer[48] = {};
    tsockaddrbuf from{};
    const auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < roundtrips; ++i) {
        int32_t length = sizeof from.bytes;
        socksendto(a, buffer, sizeof buffer, tob, 16);
        sockrecvfrom(b, buffer, sizeof buffer, from, length);
        length = sizeof from.bytes;
        socksendto(b, buffer, sizeof buffer, toa, 16);
        sockrecvfrom(a, buffer, sizeof buffer, from, length);
    }
    const double rate = roundtrips / seconds(start);
    sockclose(a);
    sockclose(b);
    return rate;
}

// Round trips per second of a client and a listener on the message loop.
double looprate()
{
    TNsocket server;
    server.proto = "udp";
    server.host = "127.0.0.1";
    server.port = "0";
    server.onreceive = [&server](tnasio*, int32_t) {
        char buffer[48];
        tsockaddrbuf from{};
        int32_t length = sizeof from.bytes;
        const int32_t count = server.receivefrom(buffer, sizeof buffer, from, length);
        if (count >= 0)
            server.sendto(from, length, buffer, count);
    };
    server.listen();

    TNsocket client;
    client.proto = "udp";
    client.host = "127.0.0.1";
    client.port = server.localporttext();
    int32_t done = 0;
    char request[48] = {};
    client.onreceive = [&](tnasio*, int32_t) {
        char buffer[48];
        if (client.receive(buffer, sizeof buffer) < 0)
            return;
        if (++done == roundtrips)
            eventcorestate.currentcore->quitloop();
        else
            client.send(request, sizeof request);
    };
    client.connect();
    const auto start = std::chrono::steady_clock::now();
    client.send(request, sizeof request);
    eventcorestate.currentcore->runloop();
    return roundtrips / seconds(start);
}

} // namespace

int main()
{
    initeventcore();
    plainrate(); // warm-up
    const double plain = plainrate();
    const double loop = looprate();
    std::printf("plain blocking loop: %s round trips/s\n", formatfixed(plain, 0).c_str());
    std::printf("event loop:          %s round trips/s\n", formatfixed(loop, 0).c_str());
    std::printf("ratio:               %s\n", formatfixed(loop / plain, 2).c_str());
    return 0;
}
