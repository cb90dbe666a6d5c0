// The socket calls on BSD sockets: errno is the error number, and a
// socket address buffer is copied to and from the system's own structure.
#include "nexio/sockcall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace nexio {

const int32_t afinet = AF_INET;
const int32_t afinet6 = AF_INET6;
const int32_t sockstream = SOCK_STREAM;
const int32_t sockdgram = SOCK_DGRAM;
const int32_t sockraw = SOCK_RAW;

const int32_t errwouldblock = EWOULDBLOCK;
const int32_t errinprogress = EINPROGRESS;
const int32_t erralready = EALREADY;
const int32_t errmsgsize = EMSGSIZE;
const int32_t errafnosupport = EAFNOSUPPORT;
const int32_t erraddrinuse = EADDRINUSE;
const int32_t erraddrnotavail = EADDRNOTAVAIL;
const int32_t errnetunreach = ENETUNREACH;
const int32_t errconnreset = ECONNRESET;
const int32_t errnotconn = ENOTCONN;
const int32_t errtimedout = ETIMEDOUT;
const int32_t errconnrefused = ECONNREFUSED;
const int32_t errhostunreach = EHOSTUNREACH;

namespace {

// A length that fits the buffer, or -1 with EINVAL.
bool validlength(int32_t len)
{
    if (len >= 0 && len <= static_cast<int32_t>(sizeof(tsockaddrbuf)))
        return true;
    errno = EINVAL;
    return false;
}

// A system socket address for a call to fill in, and the copy of what it
// filled into a buffer whose room is `room` (the length becomes the real one).
struct treceived {
    sockaddr_storage storage{};
    socklen_t size = sizeof storage;

    sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage); }
    void store(tsockaddrbuf& to, int32_t& room) const
    {
        std::memcpy(
            to.bytes, &storage, std::min({static_cast<size_t>(size), static_cast<size_t>(room), sizeof to.bytes}));
        room = static_cast<int32_t>(size);
    }
};

// The system socket address held in the first len bytes of a buffer.
struct tgiven {
    sockaddr_storage storage{};
    socklen_t size;

    tgiven(const tsockaddrbuf& from, int32_t len)
        : size(static_cast<socklen_t>(len))
    {
        std::memcpy(&storage, from.bytes, static_cast<size_t>(len));
    }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

int optionname(tsockoption option)
{
    return option == tsockoption::reuseaddr ? SO_REUSEADDR : SO_BROADCAST;
}

} // namespace

tsockfd sockopen(int32_t family, int32_t kind, int32_t protocol)
{
    int fd = ::socket(family, kind, protocol);
    if (fd >= 0 && family == AF_INET6) {
        int on = 1;
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            int error = errno;
            ::close(fd);
            errno = error;
            return nosocket;
        }
    }
    return fd;
}

int32_t sockclose(tsockfd fd)
{
    return ::close(fd);
}

int32_t sockbind(tsockfd fd, const tsockaddrbuf& addr, int32_t len)
{
    if (!validlength(len))
        return -1;
    tgiven local(addr, len);
    return ::bind(fd, local.address(), local.size);
}

int32_t sockconnect(tsockfd fd, const tsockaddrbuf& addr, int32_t len)
{
    if (!validlength(len))
        return -1;
    tgiven peer(addr, len);
    return ::connect(fd, peer.address(), peer.size);
}

int32_t socklisten(tsockfd fd, int32_t backlog)
{
    return ::listen(fd, backlog);
}

tsockfd sockaccept(tsockfd fd, tsockaddrbuf& peer, int32_t& len)
{
    if (!validlength(len))
        return nosocket;
    treceived source;
    int s = ::accept(fd, source.address(), &source.size);
    if (s >= 0)
        source.store(peer, len);
    return s;
}

int32_t socksend(tsockfd fd, const void* data, int32_t len)
{
    return static_cast<int32_t>(::send(fd, data, static_cast<size_t>(std::max(len, 0)), MSG_NOSIGNAL));
}

int32_t socksendto(tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen)
{
    if (!validlength(tolen))
        return -1;
    tgiven destination(to, tolen);
    return static_cast<int32_t>(::sendto(
        fd, data, static_cast<size_t>(std::max(len, 0)), MSG_NOSIGNAL, destination.address(), destination.size));
}

int32_t sockrecv(tsockfd fd, void* buffer, int32_t len)
{
    return static_cast<int32_t>(::recv(fd, buffer, static_cast<size_t>(std::max(len, 0)), 0));
}

int32_t sockrecvfrom(tsockfd fd, void* buffer, int32_t len, tsockaddrbuf& from, int32_t& fromlen)
{
    if (!validlength(fromlen))
        return -1;
    treceived source;
    auto result = ::recvfrom(fd, buffer, static_cast<size_t>(std::max(len, 0)), 0, source.address(), &source.size);
    if (result >= 0)
        source.store(from, fromlen);
    return static_cast<int32_t>(result);
}

int32_t sockname(tsockfd fd, tsockaddrbuf& addr, int32_t& len)
{
    if (!validlength(len))
        return -1;
    treceived local;
    int result = ::getsockname(fd, local.address(), &local.size);
    if (result == 0)
        local.store(addr, len);
    return result;
}

int32_t sockpeername(tsockfd fd, tsockaddrbuf& addr, int32_t& len)
{
    if (!validlength(len))
        return -1;
    treceived local;
    int result = ::getpeername(fd, local.address(), &local.size);
    if (result == 0)
        local.store(addr, len);
    return result;
}

int32_t socksetoption(tsockfd fd, tsockoption option, int32_t value)
{
    return ::setsockopt(fd, SOL_SOCKET, optionname(option), &value, sizeof value);
}

int32_t socksetreceivetimeout(tsockfd fd, int32_t ms)
{
    const timeval timeout{ms / 1000, (ms % 1000) * 1000};
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

int32_t socksetexclusiveport(tsockfd fd, bool stream)
{
    return stream ? socksetoption(fd, tsockoption::reuseaddr, 1) : 0;
}

bool socksetnonblocking(tsockfd fd)
{
    int flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1;
}

int32_t sockwaitwritable(tsockfd fd)
{
    pollfd entry{fd, POLLOUT, 0};
    int result;
    do {
        result = ::poll(&entry, 1, -1);
    } while (result < 0 && errno == EINTR);
    return result;
}

int32_t socklasterror()
{
    return errno;
}

} // namespace nexio
