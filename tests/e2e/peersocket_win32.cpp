// The test peer's socket calls over Winsock, started on first use.
#include "e2e/peersocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace {

// Gives the test peer blocking UDP over Winsock, confined to loopback. The first peeropen starts
// Winsock, so it must come before the other calls, which take the socket it returned. sockaddrof
// builds the network-order address for bind and sendto, and loopbacksource turns a reported
// address back into host order and decides whether it is accepted. The caller owns the socket
// until peerclose.
int sockaddrof(tpeeraddr addr, sockaddr_storage& out)
{
    out = {};
    if (addr.ipv6) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(out);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(addr.port);
        v6.sin6_addr = in6addr_loopback;
        return sizeof v6;
    }
    auto& v4 = reinterpret_cast<sockaddr_in&>(out);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(addr.port);
    v4.sin_addr.s_addr = htonl(addr.host);
    return sizeof v4;
}

// The loopback source of a datagram; false for any other.
bool loopbacksource(const sockaddr_storage& from, tpeeraddr& source)
{
    if (from.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
        source = tpeeraddr{true, 0, ntohs(v6.sin6_port)};
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    source = tpeeraddr{false, ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port)};
    return from.ss_family == AF_INET && isloopback(source);
}

bool startwinsock()
{
    WSADATA data;
    // WSAStartup returns its error code directly, as WSAGetLastError cannot be relied on before
    // Winsock has started.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

} // namespace

tpeerfd peeropen(tpeeraddr local, int32_t timeoutms)
{
    // The static is initialised once, even with several threads calling, and keeps its result:
    // after a failed start every later call returns -1 without trying again.
    static const bool started = startwinsock();
    if (!started || !isloopback(local))
        return -1;
    SOCKET fd = socket(local.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    // SOCKET is unsigned, so a test for a negative value would never be true; failure is this one
    // value.
    if (fd == INVALID_SOCKET)
        return -1;
    sockaddr_storage addr;
    int len = sockaddrof(local, addr);
    DWORD v6only = 1;
    // Winsock takes the receive time-out as a DWORD of milliseconds, not as a timeval; 0 means no
    // limit.
    DWORD timeout = static_cast<DWORD>(timeoutms);
    // IPV6_V6ONLY must come before bind, and whichever step fails, the socket is closed before
    // returning.
    if ((local.ipv6
            && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only) != 0)
        || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
        || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) != 0) {
        closesocket(fd);
        return -1;
    }
    return static_cast<tpeerfd>(fd);
}

uint16_t peerport(tpeerfd fd)
{
    sockaddr_storage addr{};
    int len = sizeof addr;
    getsockname(static_cast<SOCKET>(fd), reinterpret_cast<sockaddr*>(&addr), &len);
    tpeeraddr local;
    loopbacksource(addr, local);
    return local.port;
}

int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source)
{
    sockaddr_storage from{};
    int len = sizeof from;
    int n = recvfrom(
        static_cast<SOCKET>(fd), reinterpret_cast<char*>(buffer), room, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A datagram longer than room makes Winsock's recvfrom fail, so it ends as -1 here rather than
    // as a shortened read.
    if (n < 0 || !loopbacksource(from, source))
        return -1;
    return n;
}

void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to)
{
    if (!isloopback(to))
        return;
    sockaddr_storage addr;
    int len = sockaddrof(to, addr);
    sendto(static_cast<SOCKET>(fd), reinterpret_cast<const char*>(data), length, 0, reinterpret_cast<sockaddr*>(&addr),
        len);
}

void peerclose(tpeerfd fd)
{
    closesocket(static_cast<SOCKET>(fd));
}
