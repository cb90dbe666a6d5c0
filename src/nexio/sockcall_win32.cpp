// The socket calls on Winsock: WSAGetLastError is the error number, a
// descriptor is the SOCKET handle narrowed to 32 bits (Winsock's handles are
// small numbers), and a socket address buffer is copied to and from the
// system's own structure. Winsock is started here when the program loads,
// before the entry runs, and cleaned up when it ends: every program that
// makes a socket call links this file, so the start can never be left out.
// Each read and accept is told to the message window, since it re-enables
// the descriptor's readiness event, and each close, since it ends the
// descriptor's selection.
#include "nexio/sockcall.h"

#include <algorithm>
#include <cstring>

#include "base/stampframe.h"
#include "nexio/messagewindow.h"

#include <winsock2.h>
#include <ws2tcpip.h>

// After winsock2.h, which it needs.
#include <mswsock.h>

namespace nexio {

const int32_t afinet = AF_INET;
const int32_t afinet6 = AF_INET6;
const int32_t sockstream = SOCK_STREAM;
const int32_t sockdgram = SOCK_DGRAM;
const int32_t sockraw = SOCK_RAW;

const int32_t errwouldblock = WSAEWOULDBLOCK;
const int32_t errinprogress = WSAEINPROGRESS;
const int32_t erralready = WSAEALREADY;
const int32_t errmsgsize = WSAEMSGSIZE;
const int32_t errafnosupport = WSAEAFNOSUPPORT;
const int32_t erraddrinuse = WSAEADDRINUSE;
const int32_t erraddrnotavail = WSAEADDRNOTAVAIL;
const int32_t errnetunreach = WSAENETUNREACH;
const int32_t errconnreset = WSAECONNRESET;
const int32_t errnotconn = WSAENOTCONN;
const int32_t errtimedout = WSAETIMEDOUT;
const int32_t errconnrefused = WSAECONNREFUSED;
const int32_t errhostunreach = WSAEHOSTUNREACH;

namespace {

constexpr int32_t bufsize = sizeof(tsockaddrbuf);

// Winsock 2.0 for the whole life of the process.
struct twinsock {
    twinsock()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 0), &data);
    }
    ~twinsock() { WSACleanup(); }
    twinsock(const twinsock&) = delete;
    twinsock& operator=(const twinsock&) = delete;
};

const twinsock winsock;

SOCKET handle(tsockfd fd)
{
    return static_cast<SOCKET>(static_cast<intptr_t>(fd));
}

tsockfd descriptor(SOCKET s)
{
    return s == INVALID_SOCKET ? nosocket : static_cast<tsockfd>(s);
}

// A length that fits the buffer, or false with WSAEFAULT.
bool validlength(int32_t len)
{
    if (len >= 0 && len <= bufsize)
        return true;
    WSASetLastError(WSAEFAULT);
    return false;
}

// A system socket address for a call to fill in, and the copy of what it
// filled into a buffer whose room is `room` (the length becomes the real one).
struct treceived {
    sockaddr_storage storage{};
    int size = sizeof storage;

    sockaddr* address() { return reinterpret_cast<sockaddr*>(&storage); }
    void store(tsockaddrbuf& to, int32_t& room) const
    {
        std::memcpy(to.bytes, &storage, static_cast<size_t>(std::min({size, room, bufsize})));
        room = size;
    }
};

int optionname(tsockoption option)
{
    return option == tsockoption::reuseaddr ? SO_REUSEADDR : SO_BROADCAST;
}

// The system socket address held in the first len bytes of a buffer.
struct tgiven {
    sockaddr_storage storage{};
    int size;

    tgiven(const tsockaddrbuf& from, int32_t len)
        : size(len)
    {
        std::memcpy(&storage, from.bytes, static_cast<size_t>(len));
    }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

} // namespace

// SIO_UDP_NETRESET, which mingw-w64's headers lack: the vendor ioctl 15,
// written with 4 bytes of input.
constexpr DWORD sioudpnetreset = _WSAIOW(IOC_VENDOR, 15);

// Winsock's receive stamps (Windows 10 2004 and later), which mingw-w64's
// headers offer only to builds for those versions: SIO_TIMESTAMPING, the
// vendor ioctl 235, with its configuration record and receive flag, and
// the SO_TIMESTAMP record that carries a stamp.
constexpr DWORD siotimestamping = _WSAIOW(IOC_VENDOR, 235);
struct ttimestampingconfig {
    ULONG flags;
    USHORT txtimestampsbuffered;
};
constexpr ULONG timestampingflagrx = 0x1;
constexpr INT sotimestamp = 0x300A;

namespace {

// WSARecvMsg, which Winsock hands out only through an ioctl on a socket;
// none where the system has it not. Looked up with the first datagram
// socket, so that no read of a datagram waits for the lookup.
LPFN_WSARECVMSG recvmsgfunction = nullptr;
bool recvmsglookedup = false;

void lookuprecvmsg(SOCKET s)
{
    if (recvmsglookedup)
        return;
    GUID id = WSAID_WSARECVMSG;
    DWORD returned = 0;
    if (::WSAIoctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvmsgfunction, sizeof recvmsgfunction,
            &returned, nullptr, nullptr)
        != 0)
        recvmsgfunction = nullptr;
    recvmsglookedup = true;
}

} // namespace

// A UDP read on Windows fails with WSAECONNRESET once an earlier send drew
// an ICMP "port unreachable", and with WSAENETRESET once one drew "time to
// live exceeded", even on an unconnected socket; both reports are switched
// off, so that only datagrams end a wait and a refusing or unreachable
// server is a silent one. A system that refuses the switch keeps its
// reports, which the readers treat as failed reads.
tsockfd sockopen(int32_t family, int32_t kind, int32_t protocol)
{
    const SOCKET s = ::socket(family, kind, protocol);
    if (s != INVALID_SOCKET && kind == SOCK_DGRAM) {
        lookuprecvmsg(s);
        for (const DWORD report : {static_cast<DWORD>(SIO_UDP_CONNRESET), sioudpnetreset}) {
            BOOL reports = FALSE;
            DWORD returned = 0;
            ::WSAIoctl(s, report, &reports, sizeof reports, nullptr, 0, &returned, nullptr, nullptr);
        }
    }
    return descriptor(s);
}

int32_t sockclose(tsockfd fd)
{
    notesocketclosed(fd);
    return ::closesocket(handle(fd));
}

int32_t sockbind(tsockfd fd, const tsockaddrbuf& addr, int32_t len)
{
    if (!validlength(len))
        return -1;
    tgiven local(addr, len);
    return ::bind(handle(fd), local.address(), local.size);
}

int32_t sockconnect(tsockfd fd, const tsockaddrbuf& addr, int32_t len)
{
    if (!validlength(len))
        return -1;
    tgiven peer(addr, len);
    return ::connect(handle(fd), peer.address(), peer.size);
}

int32_t socklisten(tsockfd fd, int32_t backlog)
{
    return ::listen(handle(fd), backlog);
}

tsockfd sockaccept(tsockfd fd, tsockaddrbuf& peer, int32_t& len)
{
    if (!validlength(len))
        return nosocket;
    treceived source;
    SOCKET s = ::accept(handle(fd), source.address(), &source.size);
    notesocketread(fd);
    if (s != INVALID_SOCKET)
        source.store(peer, len);
    return descriptor(s);
}

int32_t socksend(tsockfd fd, const void* data, int32_t len)
{
    return ::send(handle(fd), static_cast<const char*>(data), std::max(len, 0), 0);
}

int32_t socksendto(tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen)
{
    if (!validlength(tolen))
        return -1;
    tgiven destination(to, tolen);
    return ::sendto(
        handle(fd), static_cast<const char*>(data), std::max(len, 0), 0, destination.address(), destination.size);
}

int32_t sockrecv(tsockfd fd, void* buffer, int32_t len)
{
    const int result = ::recv(handle(fd), static_cast<char*>(buffer), std::max(len, 0), 0);
    notesocketread(fd);
    return result;
}

int32_t sockrecvfrom(tsockfd fd, void* buffer, int32_t len, tsockaddrbuf& from, int32_t& fromlen)
{
    if (!validlength(fromlen))
        return -1;
    treceived source;
    int result
        = ::recvfrom(handle(fd), static_cast<char*>(buffer), std::max(len, 0), 0, source.address(), &source.size);
    notesocketread(fd);
    if (result != SOCKET_ERROR)
        source.store(from, fromlen);
    return result;
}

const int32_t sockbatchmax = 1;

namespace {

// The performance counter's rate, read once.
int64_t counterfrequency()
{
    static const int64_t frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return static_cast<int64_t>(value.QuadPart);
    }();
    return frequency;
}

// The system's arrival stamp of a read message (its SO_TIMESTAMP record, a
// count of the performance counter where the stamp is the system's own), or
// 0 when it carries none.
int64_t arrivalstamp(WSAMSG& message)
{
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == sotimestamp && c->cmsg_len >= WSA_CMSG_LEN(sizeof(UINT64))) {
            UINT64 stamp;
            std::memcpy(&stamp, WSA_CMSG_DATA(c), sizeof stamp);
            return static_cast<int64_t>(stamp);
        }
    }
    return 0;
}

// The destination of a read message, from its IP_PKTINFO or IPV6_PKTINFO
// record; none when it carries no whole one.
tsockdestination destinationof(WSAMSG& message)
{
    tsockdestination destination;
    if ((message.dwFlags & MSG_CTRUNC) != 0)
        return destination;
    for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(&message); c != nullptr; c = WSA_CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO
            && c->cmsg_len >= WSA_CMSG_LEN(sizeof(IN_PKTINFO))) {
            IN_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            destination.family = AF_INET;
            std::memcpy(destination.address, &info.ipi_addr, 4);
            destination.interfaceindex = info.ipi_ifindex;
        } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO
            && c->cmsg_len >= WSA_CMSG_LEN(sizeof(IN6_PKTINFO))) {
            IN6_PKTINFO info;
            std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
            destination.family = AF_INET6;
            std::memcpy(destination.address, &info.ipi6_addr, 16);
            destination.interfaceindex = info.ipi6_ifindex;
        }
    }
    return destination;
}

// One datagram with its source and, where the socket asked for them, its
// destination and the system's stamp of its arrival (0: none); the count or
// SOCKET_ERROR.
int readmessage(SOCKET s, tdatagramslot& slot, treceived& source, int64_t& stamp)
{
    const LPFN_WSARECVMSG recvmsg = recvmsgfunction;
    if (recvmsg == nullptr)
        return ::recvfrom(
            s, reinterpret_cast<char*>(slot.buffer), std::max(slot.size, 0), 0, source.address(), &source.size);
    WSABUF buffer{static_cast<ULONG>(std::max(slot.size, 0)), reinterpret_cast<char*>(slot.buffer)};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO)) + WSA_CMSG_SPACE(sizeof(UINT64))] = {};
    WSAMSG message{};
    message.name = source.address();
    message.namelen = source.size;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    message.Control = {sizeof control, control};
    DWORD got = 0;
    // A datagram cut to the buffer fails with WSAEMSGSIZE (or is flagged
    // MSG_TRUNC), its source and controls filled in all the same.
    const int result = recvmsg(s, &message, &got, nullptr, nullptr);
    const bool cut = result == SOCKET_ERROR ? ::WSAGetLastError() == WSAEMSGSIZE : (message.dwFlags & MSG_TRUNC) != 0;
    if (result == SOCKET_ERROR && !cut)
        return SOCKET_ERROR;
    source.size = message.namelen;
    slot.destination = destinationof(message);
    stamp = arrivalstamp(message);
    return cut ? std::max(slot.size, 0) : static_cast<int>(got);
}

} // namespace

// Where Winsock stamps arrivals (SIO_TIMESTAMPING) the stamp is the
// datagram's arrival; otherwise the performance counter is read as soon as
// each one has been read. A datagram longer than its buffer fails with
// WSAEMSGSIZE after filling the buffer and the source; it counts as cut.
int32_t sockrecvbatch(tsockfd fd, tdatagramslot* slots, int32_t count)
{
    int32_t done = 0;
    for (; done < std::min(count, sockbatchmax); ++done) {
        tdatagramslot& slot = slots[done];
        slot.destination = {};
        treceived source;
        int64_t stamp = 0;
        int result = readmessage(handle(fd), slot, source, stamp);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        notesocketread(fd);
        if (result == SOCKET_ERROR && ::WSAGetLastError() == WSAEMSGSIZE)
            result = std::max(slot.size, 0);
        if (result == SOCKET_ERROR)
            return done > 0 ? done : -1;
        slot.arrival = counterarrival(stamp, now.QuadPart, counterfrequency());
        slot.count = result;
        slot.fromlength = bufsize;
        source.store(slot.from, slot.fromlength);
    }
    return done;
}

bool socksetdestinations(tsockfd fd, int32_t family)
{
    const DWORD on = 1;
    const int level = family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int name = family == AF_INET6 ? IPV6_PKTINFO : IP_PKTINFO;
    return ::setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

int32_t socksendfrom(
    tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen, const tsockdestination& from)
{
    if (from.family != AF_INET && from.family != AF_INET6)
        return socksendto(fd, data, len, to, tolen);
    if (!validlength(tolen))
        return -1;
    tgiven destination(to, tolen);
    WSABUF buffer{static_cast<ULONG>(std::max(len, 0)), static_cast<char*>(const_cast<void*>(data))};
    alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO))] = {};
    WSAMSG message{};
    message.name = const_cast<sockaddr*>(destination.address());
    message.namelen = destination.size;
    message.lpBuffers = &buffer;
    message.dwBufferCount = 1;
    WSACMSGHDR* c = reinterpret_cast<WSACMSGHDR*>(control);
    if (from.family == AF_INET) {
        IN_PKTINFO info{};
        std::memcpy(&info.ipi_addr, from.address, 4);
        info.ipi_ifindex = from.interfaceindex;
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = WSA_CMSG_LEN(sizeof info);
        std::memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
        message.Control = {static_cast<ULONG>(WSA_CMSG_SPACE(sizeof info)), control};
    } else {
        IN6_PKTINFO info{};
        std::memcpy(&info.ipi6_addr, from.address, 16);
        info.ipi6_ifindex = from.interfaceindex;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = WSA_CMSG_LEN(sizeof info);
        std::memcpy(WSA_CMSG_DATA(c), &info, sizeof info);
        message.Control = {static_cast<ULONG>(WSA_CMSG_SPACE(sizeof info)), control};
    }
    DWORD sent = 0;
    if (::WSASendMsg(handle(fd), &message, 0, &sent, nullptr, nullptr) == SOCKET_ERROR)
        return -1;
    return static_cast<int32_t>(sent);
}

// Receive stamps through SIO_TIMESTAMPING (Windows 10 2004 and later);
// older systems, and Wine, refuse it and the read's own reading stands in.
// The stamps come with WSARecvMsg's records only.
bool socksetarrivalstamps(tsockfd fd)
{
    ttimestampingconfig config{timestampingflagrx, 0};
    DWORD returned = 0;
    return recvmsgfunction != nullptr
        && ::WSAIoctl(handle(fd), siotimestamping, &config, sizeof config, nullptr, 0, &returned, nullptr, nullptr)
        == 0;
}

// Winsock's departure stamps need WSASendMsg with an identifier per
// datagram and a poll for each stamp; the reading before the send stands in.
bool socksetdeparturestamps(tsockfd)
{
    return false;
}

bool sockdeparture(tsockfd, int64_t&)
{
    return false;
}

double sockarrivalage(int64_t arrival)
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(std::max<int64_t>(now.QuadPart - arrival, 0)) / static_cast<double>(counterfrequency());
}

// The performance counter, which the arrival readings come from, is no
// wall clock, and no stamp is read against one.
static int64_t nowallclock()
{
    return 0;
}

twallclock sockwallclock = nowallclock;

int32_t sockname(tsockfd fd, tsockaddrbuf& addr, int32_t& len)
{
    if (!validlength(len))
        return -1;
    treceived local;
    int result = ::getsockname(handle(fd), local.address(), &local.size);
    if (result != SOCKET_ERROR)
        local.store(addr, len);
    return result;
}

int32_t sockpeername(tsockfd fd, tsockaddrbuf& addr, int32_t& len)
{
    if (!validlength(len))
        return -1;
    treceived local;
    int result = ::getpeername(handle(fd), local.address(), &local.size);
    if (result != SOCKET_ERROR)
        local.store(addr, len);
    return result;
}

int32_t socksetoption(tsockfd fd, tsockoption option, int32_t value)
{
    return ::setsockopt(
        handle(fd), SOL_SOCKET, optionname(option), reinterpret_cast<const char*>(&value), sizeof value);
}

int32_t socksetreceivetimeout(tsockfd fd, int32_t ms)
{
    const DWORD timeout = static_cast<DWORD>(ms);
    return ::setsockopt(handle(fd), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
}

int32_t socksetexclusiveport(tsockfd fd, bool)
{
    BOOL on = TRUE;
    return ::setsockopt(handle(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

bool socksetnonblocking(tsockfd fd)
{
    u_long on = 1;
    return ::ioctlsocket(handle(fd), static_cast<long>(FIONBIO), &on) == 0;
}

int32_t sockwaitwritable(tsockfd fd)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(handle(fd), &writable);
    return ::select(0, nullptr, &writable, nullptr, nullptr);
}

int32_t socklasterror()
{
    return ::WSAGetLastError();
}

} // namespace nexio
