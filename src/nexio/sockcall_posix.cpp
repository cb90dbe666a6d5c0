// The socket calls on BSD sockets: errno is the error number, a socket
// address buffer is copied to and from the system's own structure, and the
// kernel's arrival stamps and departure stamps (the latter read from the
// socket's error queue), taken on the wall clock, are carried over to the
// monotonic clock as they are read.
#include "nexio/sockcall.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "base/stampframe.h"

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

// The most datagrams one system call reads, and the first read's share.
constexpr int32_t batchmax = 64;
constexpr int32_t firstrun = 4;

int64_t nanoseconds(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t realtimens()
{
    return nanoseconds(CLOCK_REALTIME);
}

int64_t monotonicns()
{
    return nanoseconds(CLOCK_MONOTONIC);
}

// The system's stamp of a read message in nanoseconds of CLOCK_REALTIME, or
// 0 when it carries none.
int64_t kernelstamp(msghdr& message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        }
        if (c->cmsg_type == SCM_TIMESTAMP) {
            timeval stamp;
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            return static_cast<int64_t>(stamp.tv_sec) * 1000000000 + static_cast<int64_t>(stamp.tv_usec) * 1000;
        }
    }
    return 0;
}

// The destination of a read message, from its IP_PKTINFO or IPV6_PKTINFO
// record; none when it carries no whole one. For IPv4 the local address the
// system would answer from (for a unicast datagram the one it was sent to).
tsockdestination destinationof(msghdr& message)
{
    tsockdestination destination;
    if ((message.msg_flags & MSG_CTRUNC) != 0)
        return destination;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO && c->cmsg_len >= CMSG_LEN(sizeof(in_pktinfo))) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination.family = AF_INET;
            std::memcpy(destination.address, &info.ipi_spec_dst, 4);
            destination.interfaceindex = static_cast<uint32_t>(info.ipi_ifindex);
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO
            && c->cmsg_len >= CMSG_LEN(sizeof(in6_pktinfo))) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            destination.family = AF_INET6;
            std::memcpy(destination.address, &info.ipi6_addr, 16);
            destination.interfaceindex = info.ipi6_ifindex;
        }
    }
    return destination;
}

// Room for the records a read message may carry: a stamp and a destination,
// and on a socket that asked for departure stamps the kernel's other form
// of the arrival stamp as well.
constexpr size_t controlroom = CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(timeval))
    + CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(scm_timestamping));

// The software stamp of a message from the error queue, in nanoseconds of
// CLOCK_REALTIME, or 0 when it carries none.
int64_t departurestamp(msghdr& message)
{
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPING
            || c->cmsg_len < CMSG_LEN(sizeof(scm_timestamping)))
            continue;
        scm_timestamping stamps;
        std::memcpy(&stamps, CMSG_DATA(c), sizeof stamps);
        return static_cast<int64_t>(stamps.ts[0].tv_sec) * 1000000000 + stamps.ts[0].tv_nsec;
    }
    return 0;
}

// Reads every departure stamp waiting in the error queue of fd; the last
// one's departure on the monotonic clock, or 0 when there was none.
int64_t takedepartures(tsockfd fd)
{
    int64_t departure = 0;
    // A bound for a queue that something else keeps filling.
    for (int taken = 0; taken < 16; ++taken) {
        char data[256];
        iovec vector{data, sizeof data};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(scm_timestamping)) + CMSG_SPACE(sizeof(sock_extended_err))
            + CMSG_SPACE(sizeof(sockaddr_in6))];
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
            break;
        const int64_t wallnow = sockwallclock();
        const int64_t mononow = monotonicns();
        if (const int64_t stamp = departurestamp(message); stamp != 0)
            departure = monotonicarrival(stamp, wallnow, mononow);
    }
    return departure;
}

// The system's records for one recvmmsg call over a run of slots.
struct tbatch {
    mmsghdr headers[batchmax];
    iovec vectors[batchmax];
    sockaddr_storage sources[batchmax];
    alignas(cmsghdr) char controls[batchmax][controlroom];

    void prepare(tdatagramslot* slots, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i) {
            vectors[i] = {slots[i].buffer, static_cast<size_t>(std::max(slots[i].size, 0))};
            msghdr& message = headers[i].msg_hdr;
            message = msghdr{};
            message.msg_name = &sources[i];
            message.msg_namelen = sizeof sources[i];
            message.msg_iov = &vectors[i];
            message.msg_iovlen = 1;
            message.msg_control = controls[i];
            message.msg_controllen = sizeof controls[i];
            headers[i].msg_len = 0;
        }
    }

    // Copies what the system filled in for message i into its slot; the
    // arrival on the monotonic clock, from the system's stamp read against
    // both clocks as they stood at the read, or the read itself.
    void store(int32_t i, tdatagramslot& slot, int64_t wallnow, int64_t mononow)
    {
        msghdr& message = headers[i].msg_hdr;
        slot.count = static_cast<int32_t>(std::min<unsigned>(headers[i].msg_len, static_cast<unsigned>(slot.size)));
        slot.fromlength = sizeof slot.from.bytes;
        treceived source;
        std::memcpy(&source.storage, &sources[i], sizeof source.storage);
        source.size = message.msg_namelen;
        source.store(slot.from, slot.fromlength);
        const int64_t stamp = kernelstamp(message);
        slot.arrival = stamp != 0 ? monotonicarrival(stamp, wallnow, mononow) : mononow;
        slot.destination = destinationof(message);
    }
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

// The reply leaves from the address asked, on the interface it came in on
// for IPv6 (where a link-local address needs it); for IPv4 the system picks
// the interface by its routes.
int32_t socksendfrom(
    tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen, const tsockdestination& from)
{
    if (from.family != AF_INET && from.family != AF_INET6)
        return socksendto(fd, data, len, to, tolen);
    if (!validlength(tolen))
        return -1;
    tgiven destination(to, tolen);
    iovec vector{const_cast<void*>(data), static_cast<size_t>(std::max(len, 0))};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(destination.address());
    message.msg_namelen = destination.size;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    cmsghdr* c = reinterpret_cast<cmsghdr*>(control);
    if (from.family == AF_INET) {
        in_pktinfo info{};
        std::memcpy(&info.ipi_spec_dst, from.address, 4);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    } else {
        in6_pktinfo info{};
        std::memcpy(&info.ipi6_addr, from.address, 16);
        info.ipi6_ifindex = from.interfaceindex;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        message.msg_controllen = CMSG_SPACE(sizeof info);
    }
    return static_cast<int32_t>(::sendmsg(fd, &message, MSG_NOSIGNAL));
}

bool socksetdestinations(tsockfd fd, int32_t family)
{
    const int on = 1;
    if (family == AF_INET6)
        return ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on) == 0;
    return ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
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

// A first short run, since mostly few datagrams wait: the records of a run
// are prepared whether the system fills them or not.
// No bound of its own: runs of recvmmsg until count are read.
const int32_t sockbatchmax = std::numeric_limits<int32_t>::max();

int32_t sockrecvbatch(tsockfd fd, tdatagramslot* slots, int32_t count)
{
    tbatch batch;
    int32_t done = 0;
    while (done < count) {
        const int32_t run = std::min(count - done, done == 0 ? firstrun : batchmax);
        batch.prepare(slots + done, run);
        const int read = ::recvmmsg(fd, batch.headers, static_cast<unsigned>(run), MSG_DONTWAIT, nullptr);
        if (read <= 0 && done == 0 && errno == EWOULDBLOCK) {
            // A departure stamp that came after its send was read makes the
            // socket ready with nothing to read; taken, it wakes poll no more.
            takedepartures(fd);
            errno = EWOULDBLOCK;
        }
        if (read <= 0)
            return done > 0 ? done : -1;
        const int64_t wallnow = sockwallclock();
        const int64_t mononow = monotonicns();
        for (int32_t i = 0; i < read; ++i)
            batch.store(i, slots[done + i], wallnow, mononow);
        done += read;
        if (read < run)
            break;
    }
    return done;
}

bool socksetarrivalstamps(tsockfd fd)
{
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0
        || ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) == 0;
}

// Software stamps, reported without the datagram (where the kernel can:
// before 4.0 it hands the datagram back with its stamp).
bool socksetdeparturestamps(tsockfd fd)
{
    unsigned flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_TSONLY;
    if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0)
        return true;
    flags &= ~static_cast<unsigned>(SOF_TIMESTAMPING_OPT_TSONLY);
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) == 0;
}

bool sockdeparture(tsockfd fd, int64_t& departure)
{
    const int64_t taken = takedepartures(fd);
    if (taken == 0)
        return false;
    departure = taken;
    return true;
}

double sockarrivalage(int64_t arrival)
{
    return static_cast<double>(std::max<int64_t>(monotonicns() - arrival, 0)) / 1e9;
}

twallclock sockwallclock = realtimens;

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
