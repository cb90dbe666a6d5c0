// The socket-call layer on loopback: datagrams with their source and the
// system's stamps of their departure, streams
// with accept and peer, the platform's error numbers behind their names,
// non-blocking mode, IPv6-only sockets, the byte-order swaps and the
// system's error texts.
#include "nexio/sockcall.h"

#include <gtest/gtest.h>

#include "base/systemerror.h"

#include <chrono>
#include <cstring>
#include <string>

using namespace nexio;

namespace {

// sockaddr_in for 127.0.0.1 and a port (0 lets the system choose).
tsockaddrbuf loopback4(uint16_t port)
{
    // Value-initialised so that the padding after the address stays zero. The family goes in host
    // order at offset 0, the port in network order at offset 2 and the address at offset 4: port
    // 0x1234 becomes the bytes 12 34.
    tsockaddrbuf addr{};
    uint16_t family = static_cast<uint16_t>(afinet), netport = hton16(port);
    std::memcpy(addr.bytes, &family, 2);
    std::memcpy(addr.bytes + 2, &netport, 2);
    const uint8_t ip[4] = {127, 0, 0, 1};
    std::memcpy(addr.bytes + 4, ip, 4);
    return addr;
}

// sockaddr_in6 for :: and a port.
tsockaddrbuf any6(uint16_t port)
{
    // The address :: is sixteen zero bytes, so the zeroed buffer already holds it and only the
    // family and the port are written.
    tsockaddrbuf addr{};
    uint16_t family = static_cast<uint16_t>(afinet6), netport = hton16(port);
    std::memcpy(addr.bytes, &family, 2);
    std::memcpy(addr.bytes + 2, &netport, 2);
    return addr;
}

// Both sockaddr_in and sockaddr_in6 keep the port at offset 2, so this also serves the address of
// an IPv6 socket.
uint16_t portof(const tsockaddrbuf& addr)
{
    uint16_t netport;
    std::memcpy(&netport, addr.bytes + 2, 2);
    return ntoh16(netport);
}

// The length goes in as the room available and comes back as the address size. The expected 16 is
// the size of sockaddr_in, so this is for IPv4 sockets only.
uint16_t localport(tsockfd fd)
{
    tsockaddrbuf addr{};
    int32_t len = sizeof addr.bytes;
    EXPECT_EQ(sockname(fd, addr, len), 0);
    EXPECT_EQ(len, 16);
    return portof(addr);
}

// A socket closed when the test ends.
struct tsock {
    tsockfd fd;
    explicit tsock(tsockfd f)
        : fd(f)
    {
    }
    // The holder owns the descriptor, so just one tsock may hold it. Code that hands it on or
    // closes it by hand must leave nosocket behind, or the same number is closed twice.
    ~tsock()
    {
        if (fd != nosocket)
            sockclose(fd);
    }
};

tsock boundudp4()
{
    tsock s(sockopen(afinet, sockdgram, 17));
    EXPECT_NE(s.fd, nosocket);
    EXPECT_EQ(sockbind(s.fd, loopback4(0), 16), 0);
    // The exchange leaves nosocket in s, so the destructor of s does not close the descriptor that
    // the returned object now owns.
    return tsock(std::exchange(s.fd, nosocket));
}

} // namespace

TEST(SockCall, DatagramCarriesItsSource)
{
    tsock receiver = boundudp4(), sender = boundudp4();
    uint16_t to = localport(receiver.fd), from = localport(sender.fd);
    ASSERT_EQ(socksetoption(sender.fd, tsockoption::broadcast, 1), 0);
    // An assertion that ends the test matters here: the receive below blocks, and without a
    // datagram on its way it would wait for good.
    ASSERT_EQ(socksendto(sender.fd, "ping", 4, loopback4(to), 16), 4);
    char buffer[16] = {};
    tsockaddrbuf source{};
    int32_t sourcelen = sizeof source.bytes;
    ASSERT_EQ(sockrecvfrom(receiver.fd, buffer, sizeof buffer, source, sourcelen), 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(sourcelen, 16);
    EXPECT_EQ(portof(source), from);
    EXPECT_EQ(source.bytes[4], 127);
}

double secondssince(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - then).count();
}

// Where the system stamps a datagram's departure, the stamp lies within the
// send, on the clock of the arrival readings, and is taken once.
TEST(SockCall, ADepartureStampLiesWithinTheSend)
{
    tsock receiver = boundudp4(), sender = boundudp4();
    ASSERT_TRUE(socksetnonblocking(sender.fd));
    if (!socksetdeparturestamps(sender.fd))
        GTEST_SKIP() << "departures are not stamped by the system here";
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(socksendto(sender.fd, "x", 1, loopback4(localport(receiver.fd)), 16), 1);
    const auto after = std::chrono::steady_clock::now();
    int64_t departure = 0;
    ASSERT_TRUE(sockdeparture(sender.fd, departure));
    const double age = sockarrivalage(departure);
    // The system's clock and the steady clock may differ by a little.
    const double slack = 0.0005;
    EXPECT_LE(age, secondssince(before) + slack);
    EXPECT_GE(age, secondssince(after) - slack);
    EXPECT_FALSE(sockdeparture(sender.fd, departure)) << "taken twice";
}

// A stamp nobody took is taken by the next read that finds nothing, so
// that it cannot keep reporting the socket ready.
TEST(SockCall, AStampNobodyTookIsClearedByAnEmptyRead)
{
    tsock receiver = boundudp4(), sender = boundudp4();
    ASSERT_TRUE(socksetnonblocking(sender.fd));
    if (!socksetdeparturestamps(sender.fd))
        GTEST_SKIP() << "departures are not stamped by the system here";
    ASSERT_EQ(socksendto(sender.fd, "x", 1, loopback4(localport(receiver.fd)), 16), 1);
    uint8_t room[16];
    tdatagramslot slot;
    slot.buffer = room;
    slot.size = sizeof room;
    EXPECT_EQ(sockrecvbatch(sender.fd, &slot, 1), -1);
    EXPECT_EQ(socklasterror(), errwouldblock);
    int64_t departure = 0;
    EXPECT_FALSE(sockdeparture(sender.fd, departure));
}

TEST(SockCall, EmptyNonBlockingSocketWouldBlock)
{
    tsock s = boundudp4();
    // Nothing was sent to this socket, so without non-blocking mode the read below would hang
    // instead of failing.
    ASSERT_TRUE(socksetnonblocking(s.fd));
    char buffer[4];
    EXPECT_EQ(sockrecv(s.fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(socklasterror(), errwouldblock);
}

TEST(SockCall, ReceiveTimeoutEndsAReadOnAnEmptySocket)
{
    tsock s = boundudp4();
    ASSERT_EQ(socksetreceivetimeout(s.fd, 20), 0);
    char buffer[4];
    EXPECT_EQ(sockrecv(s.fd, buffer, sizeof buffer), -1);
    // The number is kept before anything else can overwrite it. Which of the two comes depends on
    // the platform: Linux reports an expired receive timeout as "would block", Winsock as "timed
    // out".
    const int32_t error = socklasterror();
    EXPECT_TRUE(error == errwouldblock || error == errtimedout) << error;
}

TEST(SockCall, TakenPortIsAddressInUse)
{
    tsock first = boundudp4();
    tsock second(sockopen(afinet, sockdgram, 17));
    // localport runs while the arguments are evaluated, before the bind, so the last error read
    // below is that of the bind.
    EXPECT_EQ(sockbind(second.fd, loopback4(localport(first.fd)), 16), -1);
    EXPECT_EQ(socklasterror(), erraddrinuse);
}

TEST(SockCall, ClosedPortRefusesConnection)
{
    uint16_t port;
    {
        // The system picks a free port for the placeholder, and the end of the block closes it.
        // The port is then known but has no listener, so the connection is refused.
        tsock placeholder(sockopen(afinet, sockstream, 6));
        ASSERT_EQ(sockbind(placeholder.fd, loopback4(0), 16), 0);
        port = localport(placeholder.fd);
    }
    tsock client(sockopen(afinet, sockstream, 6));
    EXPECT_EQ(sockconnect(client.fd, loopback4(port), 16), -1);
    EXPECT_EQ(socklasterror(), errconnrefused);
}

TEST(SockCall, StreamAcceptSendAndReceive)
{
    tsock listener(sockopen(afinet, sockstream, 6));
    ASSERT_EQ(socksetoption(listener.fd, tsockoption::reuseaddr, 1), 0);
    ASSERT_EQ(sockbind(listener.fd, loopback4(0), 16), 0);
    ASSERT_EQ(socklisten(listener.fd, 5), 0);
    tsock client(sockopen(afinet, sockstream, 6));
    // One thread is enough: the system completes a loopback connection into the listen queue, so
    // connecting returns before accept is called.
    ASSERT_EQ(sockconnect(client.fd, loopback4(localport(listener.fd)), 16), 0);
    tsockaddrbuf peer{};
    int32_t peerlen = sizeof peer.bytes;
    tsock server(sockaccept(listener.fd, peer, peerlen));
    ASSERT_NE(server.fd, nosocket);
    EXPECT_EQ(peerlen, 16);
    EXPECT_EQ(portof(peer), localport(client.fd));

    tsockaddrbuf seen{};
    int32_t seenlen = sizeof seen.bytes;
    ASSERT_EQ(sockpeername(client.fd, seen, seenlen), 0);
    EXPECT_EQ(portof(seen), localport(listener.fd));

    EXPECT_EQ(sockwaitwritable(client.fd), 1);
    ASSERT_EQ(socksend(client.fd, "hello", 5), 5);
    char buffer[8] = {};
    ASSERT_EQ(sockrecv(server.fd, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // Closing by hand lets the result be checked, and the exchange keeps the destructor from
    // closing again. The server side then reads 0, the end of the stream, as the five bytes were
    // already taken.
    ASSERT_EQ(sockclose(std::exchange(client.fd, nosocket)), 0);
    EXPECT_EQ(sockrecv(server.fd, buffer, sizeof buffer), 0);
}

TEST(SockCall, Ipv6SocketLeavesIpv4PortFree)
{
    tsock v6(sockopen(afinet6, sockdgram, 17));
    if (v6.fd == nosocket)
        GTEST_SKIP() << "IPv6 not supported";
    if (sockbind(v6.fd, any6(0), 28) != 0)
        GTEST_SKIP() << "IPv6 not supported";
    tsockaddrbuf local{};
    int32_t len = sizeof local.bytes;
    ASSERT_EQ(sockname(v6.fd, local, len), 0);
    EXPECT_EQ(len, 28);
    tsock v4(sockopen(afinet, sockdgram, 17));
    // This bind succeeds only if the IPv6 socket is limited to IPv6. A dual-stack socket on ::
    // would hold the same port for IPv4 as well.
    EXPECT_EQ(sockbind(v4.fd, loopback4(portof(local)), 16), 0);
}

TEST(SockCall, LengthsBeyondTheBufferAreRefused)
{
    tsock s = boundudp4();
    // 29 is one more than the 28 bytes of a sockaddr_in6; a negative length and a claimed room of
    // 64 are refused likewise.
    EXPECT_EQ(sockbind(s.fd, loopback4(0), 29), -1);
    EXPECT_EQ(socksendto(s.fd, "x", 1, loopback4(9), -1), -1);
    tsockaddrbuf addr{};
    int32_t len = 64;
    EXPECT_EQ(sockname(s.fd, addr, len), -1);
}

TEST(SockCall, ShortRoomGetsTheFirstBytesAndTheRealSize)
{
    tsock s = boundudp4();
    tsockaddrbuf addr{};
    // The fill makes untouched bytes visible. With room for 4, just the family and the port are
    // written: the port reads back correctly, byte 4 still holds 0xee, and the length comes back
    // as the full 16.
    std::memset(addr.bytes, 0xee, sizeof addr.bytes);
    int32_t len = 4;
    ASSERT_EQ(sockname(s.fd, addr, len), 0);
    EXPECT_EQ(len, 16);
    EXPECT_EQ(portof(addr), localport(s.fd));
    EXPECT_EQ(addr.bytes[4], 0xee);
}

TEST(SockCall, ByteOrderSwaps)
{
    // Checked at compile time, so the swaps must stay constexpr. The swapped values are those of a
    // little-endian machine.
    static_assert(hton16(0x1234) == 0x3412);
    static_assert(ntoh16(hton16(123)) == 123);
    static_assert(hton32(0x01020304u) == 0x04030201u);
    static_assert(ntoh32(hton32(0xc0000201u)) == 0xc0000201u);
    EXPECT_EQ(afinet, 2);
    EXPECT_NE(errwouldblock, errconnrefused);
}

namespace {

// A listener's port is its own: a second datagram or stream listener that
// asks for it is refused, on both platforms.
TEST(SockCall, AListenersPortCannotBeSharedByAnotherListener)
{
    for (int32_t kind : {sockdgram, sockstream}) {
        SCOPED_TRACE(kind == sockdgram ? "datagram" : "stream");
        tsock first(sockopen(afinet, kind, 0));
        ASSERT_EQ(socksetexclusiveport(first.fd, kind == sockstream), 0);
        ASSERT_EQ(sockbind(first.fd, loopback4(0), 16), 0);
        // Datagram sockets have no listening state, so the left side short-circuits and socklisten
        // is called for streams only.
        ASSERT_TRUE(kind == sockdgram || socklisten(first.fd, 5) == 0);
        tsock second(sockopen(afinet, kind, 0));
        ASSERT_EQ(socksetexclusiveport(second.fd, kind == sockstream), 0);
        EXPECT_EQ(sockbind(second.fd, loopback4(localport(first.fd)), 16), -1);
        EXPECT_EQ(socklasterror(), erraddrinuse);
    }
}

} // namespace

namespace {

// Whether text is well-formed UTF-8 (no check for overlong forms needed:
// the system's texts are converted, never composed by hand).
bool isutf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The leading bits give the number of continuation bytes, and 9 marks a byte that cannot
        // start a character. For C3 A9, C3 >> 5 is 6, so one more byte is due; A9 >> 6 is 2, so it
        // is accepted and i moves on by 2.
        const size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : 9;
        // A character cut off by the end of the text is refused here, which also keeps the loop
        // below within the string.
        if (extra == 9 || i + extra >= text.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += extra + 1;
    }
    return true;
}

// The system's words for an error: a text of its own in UTF-8, without the
// line break the system ends it with; a number it has no text for is
// given with the number. (Wine has texts for few Winsock numbers: the refused
// connection is one.)
TEST(SystemErrorText, IsTheSystemsOwnTextInUtf8)
{
    const std::string text = systemerrortext(nexio::errconnrefused);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "error " + std::to_string(nexio::errconnrefused));
    EXPECT_TRUE(isutf8(text)) << text;
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.back(), '\r');
    EXPECT_NE(text.back(), ' ');
    // 0x7ffffff0 is 2147483632 in decimal. The first letter is left out of the comparison, so
    // "Error" and "error" both pass.
    EXPECT_TRUE(systemerrortext(0x7ffffff0).ends_with("rror 2147483632"));
}

} // namespace
