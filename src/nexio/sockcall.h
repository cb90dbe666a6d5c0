// The socket calls of the event library, behind names of our own so that
// portable code never includes a platform header. sockcall_win32.cpp maps
// them onto Winsock, sockcall_posix.cpp onto BSD sockets. Descriptors are
// 32-bit signed numbers, -1 for none; every call that fails returns -1 and
// leaves its reason in socklasterror(). Error numbers and address families
// are the platform's own (Winsock numbers on Windows, errno on POSIX), so
// messages show what the system said; code compares them through the named
// constants below, never through literal numbers.
#pragma once

#include <bit>
#include <cstdint>

namespace nexio {

using tsockfd = int32_t;
constexpr tsockfd nosocket = -1;

// Room for either socket address (sockaddr_in is 16 bytes, sockaddr_in6 28),
// laid out as the system's own structures: 16-bit family first.
struct tsockaddrbuf {
    uint8_t bytes[28];
};

// The platform's address family numbers: AF_INET, AF_INET6 (23 on Windows,
// 10 on Linux).
extern const int32_t afinet;
extern const int32_t afinet6;

// The platform's socket kinds: SOCK_STREAM, SOCK_DGRAM, SOCK_RAW.
extern const int32_t sockstream;
extern const int32_t sockdgram;
extern const int32_t sockraw;

// The platform's error numbers for the conditions the library tells apart.
// A non-blocking connect that has started reports errwouldblock on Windows
// and errinprogress on POSIX.
extern const int32_t errwouldblock;
extern const int32_t errinprogress;
extern const int32_t erralready;
extern const int32_t errmsgsize;
extern const int32_t errafnosupport;
extern const int32_t erraddrinuse;
extern const int32_t erraddrnotavail;
extern const int32_t errnetunreach;
extern const int32_t errconnreset;
extern const int32_t errnotconn;
extern const int32_t errtimedout;
extern const int32_t errconnrefused;
extern const int32_t errhostunreach;

// Socket options switched by the library (all at the SOL_SOCKET level).
enum class tsockoption { reuseaddr, broadcast };

// Creates a socket; family is afinet or afinet6. IPv6 sockets carry IPv6
// only, as Winsock's do by default, so an IPv4 socket can share their port.
tsockfd sockopen(int32_t family, int32_t kind, int32_t protocol);

// Closes a socket (closesocket / close).
int32_t sockclose(tsockfd fd);

// Binds to a local socket address of len bytes.
int32_t sockbind(tsockfd fd, const tsockaddrbuf& addr, int32_t len);

// Starts or makes a connection to a socket address of len bytes.
int32_t sockconnect(tsockfd fd, const tsockaddrbuf& addr, int32_t len);

// Listens for connections with a queue of backlog entries.
int32_t socklisten(tsockfd fd, int32_t backlog);

// Accepts a waiting connection; len is the room of peer in, its length out.
tsockfd sockaccept(tsockfd fd, tsockaddrbuf& peer, int32_t& len);

// Writes on a connected socket; never raises a signal on a broken stream.
int32_t socksend(tsockfd fd, const void* data, int32_t len);

// Sends one datagram to a socket address of tolen bytes.
int32_t socksendto(tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen);

// Reads from a socket; 0 at the end of a stream.
int32_t sockrecv(tsockfd fd, void* buffer, int32_t len);

// Reads one datagram and its source; fromlen is the room of from in, its
// length out (at most 28).
int32_t sockrecvfrom(tsockfd fd, void* buffer, int32_t len, tsockaddrbuf& from, int32_t& fromlen);

// The local address a datagram was sent to, as the system reports it on a
// socket bound to a wildcard address (socksetdestinations): the platform's
// address family (0 when the system said nothing), the address in network
// order (4 bytes for IPv4, 16 for IPv6) and the interface it came in on.
struct tsockdestination {
    int32_t family = 0;
    uint8_t address[16] = {};
    uint32_t interfaceindex = 0;
};

// One datagram of a batch read: the caller's buffer of size bytes, and what
// the read put in it: the count of bytes (a longer datagram is cut to size),
// its source and length, the arrival reading for sockarrivalage and the
// address it was sent to.
struct tdatagramslot {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    int32_t count = -1;
    tsockaddrbuf from{};
    int32_t fromlength = 0;
    int64_t arrival = 0;
    tsockdestination destination;
};

// Asks the system to report the destination address of every datagram read
// on fd, a socket of family bound to a wildcard address; false where it
// cannot (the datagrams then carry none).
bool socksetdestinations(tsockfd fd, int32_t family);

// Sends one datagram to a socket address of tolen bytes from the local
// address from (one that a datagram was sent to); with from of family 0,
// as socksendto.
int32_t socksendfrom(
    tsockfd fd, const void* data, int32_t len, const tsockaddrbuf& to, int32_t tolen, const tsockdestination& from);

// Reads up to count datagrams that are waiting (at most sockbatchmax),
// without waiting for more; the number read, or -1 when the first read
// failed. Where the system stamps arrivals (socksetarrivalstamps) the stamp
// is the system's; otherwise the clock is read as soon as each datagram has
// been read.
int32_t sockrecvbatch(tsockfd fd, tdatagramslot* slots, int32_t count);

// The most datagrams sockrecvbatch reads in one call. Winsock posts a new
// readiness message after every read that leaves datagrams waiting, so there
// it reads one, and the others come with the messages their reads bring.
extern const int32_t sockbatchmax;

// Asks the system to stamp the arrival of every datagram on fd; false where
// it cannot (the reading is then taken as the datagram is read).
bool socksetarrivalstamps(tsockfd fd);

// Asks the system to stamp the departure of every datagram sent on fd, as
// it leaves for the network; false where it cannot.
bool socksetdeparturestamps(tsockfd fd);

// The departure of the last datagram sent on fd, as the system stamped it,
// on the clock of the arrival readings (for sockarrivalage); false when the
// system has no stamp for it (yet). Takes every stamp waiting, so that
// none is left to report the socket ready.
bool sockdeparture(tsockfd fd, int64_t& departure);

// Seconds from an arrival reading to now, on the clock that took it; never
// negative. No step of the wall clock, ours or another program's, moves it.
double sockarrivalage(int64_t arrival);

// The wall clock that the system's arrival stamps are read against,
// replaceable so that tests can move it as a step of ours would.
using twallclock = int64_t (*)();
extern twallclock sockwallclock;

// The local socket address (getsockname); len as for sockrecvfrom.
int32_t sockname(tsockfd fd, tsockaddrbuf& addr, int32_t& len);

// The peer's socket address (getpeername); len as for sockrecvfrom.
int32_t sockpeername(tsockfd fd, tsockaddrbuf& addr, int32_t& len);

// Sets a SOL_SOCKET option to a 4-byte value (non-zero switches it on).
int32_t socksetoption(tsockfd fd, tsockoption option, int32_t value);

// Makes a listener's port its own; call before binding. On Windows
// SO_EXCLUSIVEADDRUSE, so that no other socket can share or take over the
// port. On POSIX a stream listener takes SO_REUSEADDR, which lets a restart
// bind over connections still in TIME_WAIT but never lets two listeners
// share a port; a datagram listener takes nothing, since there SO_REUSEADDR
// would let a second socket bind the same port.
int32_t socksetexclusiveport(tsockfd fd, bool stream);

// Switches a socket to non-blocking mode; false on failure.
bool socksetnonblocking(tsockfd fd);

// Makes reads on a blocking socket give up after ms milliseconds
// (SO_RCVTIMEO; 0 waits without limit). A read that gives up fails with
// errwouldblock on POSIX and errtimedout on Windows.
int32_t socksetreceivetimeout(tsockfd fd, int32_t ms);

// Waits without time limit until a socket is writable (select / poll).
int32_t sockwaitwritable(tsockfd fd);

// The error number of the last failed call on this thread.
int32_t socklasterror();

static_assert(std::endian::native == std::endian::little, "host order is little-endian");

// 16-bit and 32-bit swaps between host order and network order.
constexpr uint16_t hton16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}
constexpr uint16_t ntoh16(uint16_t v)
{
    return hton16(v);
}
constexpr uint32_t hton32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}
constexpr uint32_t ntoh32(uint32_t v)
{
    return hton32(v);
}

} // namespace nexio
