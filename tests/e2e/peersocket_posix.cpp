// The test peer's socket calls over BSD sockets.
#include "e2e/peersocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Gives the test peer blocking UDP over BSD sockets, confined to loopback. Addresses change form
// only at the edges: sockaddrof puts a tpeeraddr into network order for bind and sendto, and
// loopbacksource turns what the kernel reports back into host order and judges it. A descriptor
// starts in peeropen and belongs to the caller until peerclose; nothing is remembered between
// calls.
socklen_t sockaddrof(tpeeraddr addr, sockaddr_storage& out)
{
    // Clearing the whole storage leaves the fields not set below, such as the IPv6 scope id and
    // flow label, at zero.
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
        // The source is filled in even when the answer is false, so callers must go by the return
        // value.
        return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    source = tpeeraddr{false, ntohl(v4.sin_addr.s_addr), ntohs(v4.sin_port)};
    return from.ss_family == AF_INET && isloopback(source);
}

} // namespace

tpeerfd peeropen(tpeeraddr local, int32_t timeoutms)
{
    if (!isloopback(local))
        return -1;
    int fd = socket(local.ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage addr;
    socklen_t len = sockaddrof(local, addr);
    int v6only = 1;
    // The time-out is split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A
    // time-out of 0 would let reads wait without limit.
    timeval timeout{timeoutms / 1000, (timeoutms % 1000) * 1000};
    // IPV6_V6ONLY has to be set before bind, which fixes it. A failure of any step closes the
    // descriptor, so none leaks.
    if ((local.ipv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only) != 0)
        || bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0
        || setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

uint16_t peerport(tpeerfd fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&addr), &len);
    tpeeraddr local;
    loopbacksource(addr, local);
    return local.port;
}

int32_t peerreceive(tpeerfd fd, uint8_t* buffer, int32_t room, tpeeraddr& source)
{
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(
        static_cast<int>(fd), buffer, static_cast<size_t>(room), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A datagram from elsewhere has already been taken off the queue here and looks like a
    // time-out to the caller; an empty one from loopback returns 0.
    if (n < 0 || !loopbacksource(from, source))
        return -1;
    return static_cast<int32_t>(n);
}

void peersend(tpeerfd fd, const uint8_t* data, int32_t length, tpeeraddr to)
{
    if (!isloopback(to))
        return;
    sockaddr_storage addr;
    socklen_t len = sockaddrof(to, addr);
    sendto(static_cast<int>(fd), data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&addr), len);
}

void peerclose(tpeerfd fd)
{
    close(static_cast<int>(fd));
}
