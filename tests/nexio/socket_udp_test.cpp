// Datagram sockets on loopback: the kind a protocol text chooses, binding of
// clients, resolution failures, reconnecting, the "::" listener with its IPv4
// companion, destruction inside onreceive, the deferred report of a socket
// that could not be created, and the results of reads and writes on bad
// input.
#include "sockettest.h"

#include <memory>
#include <vector>

using namespace nexio;
using namespace sockettest;

namespace {

using UdpSocket = socketfixture;

// A UDP client of a peer on 127.0.0.1, not yet connected.
std::unique_ptr<TNsocket> udpclient(const tpeer& peer)
{
    // The port is read from the bound peer, so the peer has to exist first and stay alive for the
    // exchange. Tests add handlers or a bindport to the returned socket before they call connect()
    // themselves.
    auto socket = std::make_unique<TNsocket>();
    socket->proto = "udp";
    socket->host = "127.0.0.1";
    socket->port = decimal(peer.port());
    return socket;
}

// kind is a pointer to the library's value, so it is read when the case is checked and not when
// the table is built.
struct tkindcase {
    const char* proto;
    bool isudp;
    bool isdatagram;
    const int32_t* kind;
    int32_t protocol;
};

TEST(SocketKind, ProtocolTexts)
{
    // Letter case does not matter, and an empty text means the same as "tcp". Only the name "udp"
    // sets isudp: the number "17" carries the same protocol value but asks for a raw socket. Raw
    // kinds still count as datagram sockets, so isdatagram and isudp differ for them.
    const tkindcase cases[] = {
        {"udp", true, true, &sockdgram, 17},
        {"UDP", true, true, &sockdgram, 17},
        {"uDp", true, true, &sockdgram, 17},
        {"", false, false, &sockstream, 6},
        {"tcp", false, false, &sockstream, 6},
        {"TCP", false, false, &sockstream, 6},
        {"ICMP", false, true, &sockraw, 1},
        {"icmp", false, true, &sockraw, 1},
        {"17", false, true, &sockraw, 17},
        {"255", false, true, &sockraw, 255},
    };
    for (const tkindcase& c : cases) {
        const tsocketkind kind = socketkind(c.proto);
        EXPECT_EQ(kind.isudp, c.isudp) << c.proto;
        EXPECT_EQ(kind.isdatagram, c.isdatagram) << c.proto;
        EXPECT_EQ(kind.kind, *c.kind) << c.proto;
        EXPECT_EQ(kind.protocol, c.protocol) << c.proto;
    }
}

TEST(SocketKind, UnknownProtocols)
{
    // 256 is the first number past 255, the highest one the table above accepts; IP's protocol
    // field has eight bits.
    for (const char* proto : {"256", "300", "foo"}) {
        try {
            // The result is dropped because only the exception matters. The try block sits inside
            // the loop so that one accepted text does not keep the others from being checked.
            socketkind(proto);
            ADD_FAILURE() << proto << " accepted";
        } catch (const ESocketException& e) {
            EXPECT_STREQ(e.what(), "unrecognised protocol") << proto;
        }
    }
}

TEST_F(UdpSocket, UnknownProtocolInConnectLeavesItClosed)
{
    TNsocket socket;
    socket.proto = "foo";
    socket.host = "127.0.0.1";
    socket.port = "123";
    // The protocol text is judged here, not when proto is assigned, and the raise has to leave no
    // descriptor behind.
    EXPECT_THROW(socket.connect(), ESocketException);
    EXPECT_EQ(socket.state, tasiostate::closed);
    EXPECT_EQ(socket.readfd, -1);
}

// Raw sockets need privileges: where one cannot be made, the deferred
// failure reports it and the choice of kind is what the table above checks.
TEST_F(UdpSocket, IcmpOpensARawDatagramSocket)
{
    TNsocket socket;
    socket.proto = "ICMP";
    socket.host = "127.0.0.1";
    // -1 stands for "onopen has not run yet"; 0 is success and other values are error codes, so
    // the wait below ends on either outcome.
    int32_t opened = -1;
    socket.onopen = [&](tnasio*, int32_t error) { opened = error; };
    socket.connect();
    ASSERT_TRUE(rununtil([&] { return opened != -1; }));
    if (opened != 0)
        GTEST_SKIP() << "raw sockets cannot be opened here (error " << opened << ")";
    EXPECT_EQ(socket.state, tasiostate::open);
    EXPECT_TRUE(socket.isdatagram);
    EXPECT_FALSE(socket.isudp);
    EXPECT_GE(socket.readfd, 0);
}

TEST_F(UdpSocket, ConnectOpensAtOnceAndSends)
{
    tpeer peer("127.0.0.1", sockdgram);
    auto socket = udpclient(peer);
    std::vector<int32_t> opens;
    socket->onopen = [&](tnasio*, int32_t error) { opens.push_back(error); };
    socket->connect();
    // The test runs no message loop between connect() and this check, so the single 0 shows that
    // onopen was called inside connect(). A vector is used rather than a flag so that a second
    // call would show up too.
    EXPECT_EQ(opens, std::vector<int32_t>{0});
    EXPECT_EQ(socket->state, tasiostate::open);
    EXPECT_TRUE(socket->isudp);
    EXPECT_EQ(socket->send("ping", 4), 4);
    // With no bindport set, connect() records no bound address, and the system picks the local
    // port that is compared below.
    EXPECT_TRUE(socket->bindaddr.empty());
    EXPECT_FALSE(socket->boundv6);
    tsockaddrbuf from{};
    EXPECT_EQ(peer.receive(from), "ping");
    EXPECT_EQ(portof(from), std::stoi(socket->localporttext()));
}

TEST_F(UdpSocket, BindPortAloneBindsTheWildcardOfTheFamily)
{
    struct tcase {
        const char* server;
        const char* wildcard;
        bool v6;
    };
    for (const tcase& c : {tcase{"127.0.0.1", "0.0.0.0", false}, tcase{"::1", "::", true}}) {
        if (c.v6 && !haveipv6loopback()) {
            // A message and continue are used in place of GTEST_SKIP, which would return from the
            // test and mark it skipped although the IPv4 case has run.
            std::cout << "no IPv6 loopback: the IPv6 case is left out\n";
            continue;
        }
        tpeer peer(c.server, sockdgram);
        TNsocket socket;
        socket.proto = "UDP";
        socket.host = c.server;
        socket.port = decimal(peer.port());
        // freeport() closes its probe socket on return, which leaves the number for connect() to
        // bind here.
        const int32_t localport = freeport();
        socket.bindport = decimal(localport);
        socket.connect();
        EXPECT_EQ(socket.bindaddr, c.wildcard);
        EXPECT_EQ(socket.boundv6, c.v6);
        EXPECT_EQ(socket.localaddrtext(), c.wildcard);
        EXPECT_EQ(socket.localporttext(), decimal(localport));
        EXPECT_EQ(socket.send("x", 1), 1);
        tsockaddrbuf from{};
        EXPECT_EQ(peer.receive(from), "x");
        // The peer sees the chosen port as the datagram's source, so the bind is confirmed from
        // outside and not just by the socket's own fields.
        EXPECT_EQ(portof(from), localport);
    }
}

TEST_F(UdpSocket, TakenLocalPortRaisesTheBindMessage)
{
    // The holder sits on the IPv4 wildcard because that is what a client with only a bindport
    // binds, so the two collide. The peer is a separate socket and plays no part in the clash.
    tpeer holder("0.0.0.0", sockdgram);
    tpeer peer("127.0.0.1", sockdgram);
    auto socket = udpclient(peer);
    socket->bindport = decimal(holder.port());
    try {
        socket->connect();
        ADD_FAILURE() << "bind to a taken port succeeded";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()),
            "unable to bind on address 0.0.0.0#" + decimal(holder.port()) + ", error " + decimal(erraddrinuse));
    }
    // After the raise the object must be back in its closed state with both descriptors at -1,
    // because the same object is connected again below.
    EXPECT_EQ(socket->lasterror, erraddrinuse);
    EXPECT_EQ(socket->state, tasiostate::closed);
    EXPECT_EQ(socket->readfd, -1);
    EXPECT_EQ(socket->writefd, -1);
    // The client tries again with another local port.
    socket->bindport = decimal(freeport());
    socket->connect();
    EXPECT_EQ(socket->state, tasiostate::open);
    EXPECT_EQ(socket->send("again", 5), 5);
    tsockaddrbuf from{};
    EXPECT_EQ(peer.receive(from), "again");
}

TEST_F(UdpSocket, UnresolvableHostRaisesAndStaysClosed)
{
    // Names now go to failinglookup, which counts the call and asks no network. TearDown() puts
    // the default table back.
    resolvertable = {failinglookup, freenothing, nullptr};
    tipaddresslist empty;
    addresslistclear(empty);
    for (const std::string& host : {std::string("nowhere.invalid"), std::string(), empty}) {
        // The counter is shared by all rounds, so it starts again at zero for each host.
        lookups = 0;
        TNsocket socket;
        socket.proto = "udp";
        socket.host = host;
        socket.port = "123";
        try {
            socket.connect();
            ADD_FAILURE() << "resolved " << host;
        } catch (const ESocketException&) {
            // This clause has to stand before the one for std::runtime_error: if ESocketException
            // derives from that class, the reverse order would let the wrong exception pass as the
            // expected one.
            ADD_FAILURE() << "the general exception class is expected";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), ("unable to resolve " + host).c_str());
        }
        EXPECT_EQ(socket.state, tasiostate::closed);
        EXPECT_EQ(socket.readfd, -1);
        // An address list already holds the result of a lookup, so even one without entries must
        // not start another. Any other host text costs exactly one.
        EXPECT_EQ(lookups, isaddresslist(host) ? 0 : 1);
    }
}

TEST_F(UdpSocket, ConnectingTwiceClosesTheFirstSocket)
{
    tpeer peer("127.0.0.1", sockdgram);
    auto socket = udpclient(peer);
    std::vector<int32_t> closes;
    socket->onclose = [&](tnasio*, int32_t error) { closes.push_back(error); };
    socket->connect();
    EXPECT_TRUE(closes.empty());
    // The second connect() closes the open socket first, which reports onclose once with error 0,
    // and then opens a new one on the same object.
    socket->connect();
    EXPECT_EQ(closes, std::vector<int32_t>{0});
    EXPECT_EQ(socket->state, tasiostate::open);
    EXPECT_EQ(socket->send("second", 6), 6);
    tsockaddrbuf from{};
    EXPECT_EQ(peer.receive(from), "second");
}

TEST_F(UdpSocket, DestroyingOpenSocketRaisesNoOnClose)
{
    tpeer peer("127.0.0.1", sockdgram);
    auto socket = udpclient(peer);
    bool closed = false;
    socket->onclose = [&](tnasio*, int32_t) { closed = true; };
    socket->connect();
    // The destructor is run here on purpose, while closed still exists: closed is declared after
    // socket, so at the end of the test it would be gone first.
    socket.reset();
    EXPECT_FALSE(closed);
}

TEST_F(UdpSocket, ReplyArrivesThroughOnReceive)
{
    tpeer peer("127.0.0.1", sockdgram);
    auto socket = udpclient(peer);
    std::string reply;
    int32_t fromlength = 0;
    tsockaddrbuf source{};
    socket->onreceive = [&](tnasio*, int32_t) {
        char buffer[64];
        // fromlength goes in as the room available and comes back as the size of the source
        // address, so it must be set before each read.
        fromlength = sizeof source.bytes;
        const int32_t count = socket->receivefrom(buffer, sizeof buffer, source, fromlength);
        // A failed read leaves reply empty, so the wait below simply goes on. The check also keeps
        // a negative count from becoming a huge size_t.
        if (count >= 0)
            reply.assign(buffer, static_cast<size_t>(count));
    };
    socket->connect();
    // The client speaks first because the peer learns the address to answer only from the source
    // of this datagram.
    socket->send("q", 1);
    tsockaddrbuf from{};
    peer.receive(from);
    peer.sendto("answer", from);
    ASSERT_TRUE(rununtil([&] { return !reply.empty(); }));
    EXPECT_EQ(reply, "answer");
    // 16 is the size of an IPv4 socket address; the room offered was the whole buffer.
    EXPECT_EQ(fromlength, 16);
    EXPECT_EQ(addressof(source), "127.0.0.1");
    EXPECT_EQ(portof(source), peer.port());
}

// The program's query socket is destroyed by its own onreceive handler.
TEST_F(UdpSocket, DestroyInsideOnReceive)
{
    tpeer peer("127.0.0.1", sockdgram);
    // Ownership leaves the unique_ptr because the handler deletes the socket; keeping it would
    // delete the object twice.
    TNsocket* socket = udpclient(peer).release();
    bool received = false;
    socket->onreceive = [&](tnasio* sender, int32_t) {
        // The flag is set before the delete. Deleting the sender also destroys the onreceive
        // member this handler was assigned to, so nothing captured may be used afterwards.
        received = true;
        delete sender;
    };
    socket->connect();
    // The descriptor is noted while the socket exists, since the late event below needs its number
    // after the object is gone.
    const int32_t fd = socket->readfd;
    socket->send("q", 1);
    tsockaddrbuf from{};
    peer.receive(from);
    peer.sendto("one", from);
    // The handler reads nothing, so both datagrams can be waiting when the socket is destroyed.
    // The loop is then run on to dispatch any readiness messages left for the dead socket.
    peer.sendto("two", from);
    ASSERT_TRUE(rununtil([&] { return received; }));
    runawhile();
    // A late event for the descriptor finds no owner.
    eventwndproc(wineventcorestate.eventwindow, wmsocketevent, static_cast<uintptr_t>(fd), fdread);
    runawhile();
}

TEST_F(UdpSocket, ListenerOnNoHostAddsAnIpv4Companion)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    TNsocket listener;
    listener.proto = "udp";
    listener.port = decimal(freeport());
    std::vector<std::string> requests;
    std::vector<int32_t> sourcelengths;
    listener.onreceive = [&](tnasio*, int32_t) {
        char buffer[64];
        tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        const int32_t count = listener.receivefrom(buffer, sizeof buffer, source, length);
        // A failed ASSERT returns from this handler only, not from the test; the request is then
        // not recorded and no reply is sent.
        ASSERT_GE(count, 0);
        requests.emplace_back(buffer, static_cast<size_t>(count));
        sourcelengths.push_back(length);
        // One handler serves both families. source keeps the family of the datagram that came in,
        // and passing it back unchanged is what lets sendto() answer an IPv4 client as well as an
        // IPv6 one.
        listener.sendto(source, length, "reply", 5);
    };
    listener.listen();
    // host was left empty; listen() fills in the address it settled on, which is how a caller can
    // tell "::" from the IPv4 fallback.
    EXPECT_EQ(listener.host, "::");
    EXPECT_EQ(listener.state, tasiostate::open);
    EXPECT_TRUE(listener.boundv6);
    EXPECT_EQ(listener.localaddrtext(), "::");
    ASSERT_NE(listener.v4companion, nullptr);
    EXPECT_EQ(listener.v4companion->host, "0.0.0.0");
    // Both sockets share one port number, so clients of either family need to know only the
    // listener's port.
    EXPECT_EQ(listener.v4companion->localporttext(), listener.port);

    struct tcase {
        const char* client;
        const char* server;
        int32_t sourcelength;
    };
    // 16 and 28 are the sizes of IPv4 and IPv6 socket addresses. The 16 shows that an IPv4 client
    // is reported with a plain IPv4 source and not in its IPv6-mapped form.
    for (const tcase& c : {tcase{"127.0.0.1", "127.0.0.1", 16}, tcase{"::1", "::1", 28}}) {
        tpeer client(c.client, sockdgram);
        requests.clear();
        sourcelengths.clear();
        client.sendto("request", sockaddrof(c.server, std::stoi(listener.port)));
        tsockaddrbuf from{};
        // Waiting for the reply also runs the message loop that calls the listener's onreceive, so
        // requests and sourcelengths may be checked only after this line.
        EXPECT_EQ(client.receive(from), "reply") << c.client;
        // The reply must come from the very address the request was sent to, here checked together
        // with the port.
        EXPECT_EQ(addressof(from), c.server);
        EXPECT_EQ(decimal(portof(from)), listener.port);
        EXPECT_EQ(requests, std::vector<std::string>{"request"});
        EXPECT_EQ(sourcelengths, std::vector<int32_t>{c.sourcelength});
    }
}

TEST_F(UdpSocket, ListenerOnNoHostWithoutIpv6FallsBackToIpv4)
{
    // From here on IPv6 creations fail while other families still reach the real call. This must
    // follow SetUp(), which resets socketstate.
    refusefamily(afinet6);
    TNsocket listener;
    listener.proto = "udp";
    listener.port = decimal(freeport());
    bool received = false;
    listener.onreceive = [&](tnasio*, int32_t) {
        char buffer[16];
        tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        // The flag holds the result of the comparison: it turns true only when all 3 bytes of
        // "req" were read.
        received = listener.receivefrom(buffer, sizeof buffer, source, length) == 3;
    };
    listener.listen();
    // With no host given, listen() moves on to IPv4 and says so in host. The listener itself is
    // then the IPv4 socket, so it needs no companion.
    EXPECT_EQ(listener.host, "0.0.0.0");
    EXPECT_EQ(listener.v4companion, nullptr);
    EXPECT_FALSE(listener.boundv6);
    tpeer client("127.0.0.1", sockdgram);
    client.sendto("req", sockaddrof("127.0.0.1", std::stoi(listener.port)));
    EXPECT_TRUE(rununtil([&] { return received; }));
}

TEST_F(UdpSocket, ExplicitIpv6ListenerWithoutIpv6Raises)
{
    refusefamily(afinet6);
    TNsocket listener;
    listener.proto = "udp";
    listener.host = "::";
    listener.port = decimal(freeport());
    try {
        listener.listen();
        ADD_FAILURE() << "listen succeeded";
    } catch (const ESocketException& e) {
        EXPECT_EQ(std::string(e.what()), "unable to create socket error=" + decimal(refusal.error));
    }
    EXPECT_EQ(refusal.calls, 1);
    EXPECT_EQ(listener.state, tasiostate::closed);
    EXPECT_EQ(listener.readfd, -1);
}

// The companion's bind fails (as on a taken port): it is dropped quietly.
TEST_F(UdpSocket, CompanionThatCannotBindIsDropped)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    // A lambda can use a static local without capturing it, so the replacement below stays
    // convertible to a plain function pointer.
    static tpeer* alreadybound = nullptr;
    tpeer other("127.0.0.1", sockdgram);
    alreadybound = &other;
    // IPv6 creations go to the real call, so the listener's own socket works; only the IPv4 one,
    // made for the companion, is swapped.
    socketstate.opensocket = [](int32_t family, int32_t kind, int32_t protocol) {
        if (family != afinet)
            return sockopen(family, kind, protocol);
        // A socket that is bound already refuses a second bind.
        const tsockfd fd = alreadybound->fd;
        // The bound descriptor now belongs to the socket under test, so the peer is given a fresh
        // one. Otherwise both would close the same descriptor.
        alreadybound->fd = sockopen(afinet, sockdgram, 0);
        return fd;
    };
    TNsocket listener;
    listener.proto = "udp";
    listener.port = decimal(freeport());
    bool received = false;
    listener.onreceive = [&](tnasio*, int32_t) {
        char buffer[16];
        tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        received = listener.receivefrom(buffer, sizeof buffer, source, length) == 3;
    };
    EXPECT_NO_THROW(listener.listen());
    EXPECT_EQ(listener.v4companion, nullptr);
    // Losing the companion costs only IPv4 service: the IPv6 side stays open and still answers to
    // a request from ::1.
    EXPECT_EQ(listener.state, tasiostate::open);
    tpeer client("::1", sockdgram);
    client.sendto("req", sockaddrof("::1", std::stoi(listener.port)));
    EXPECT_TRUE(rununtil([&] { return received; }));
}

// Destroying the "::" listener from its onreceive while the companion is
// the one reporting.
TEST_F(UdpSocket, DestroyListenerInsideCompanionRelay)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    auto* listener = new TNsocket;
    listener->proto = "udp";
    listener->port = decimal(freeport());
    bool received = false;
    // The sender has to be the listener, which the test never deletes itself, even though the
    // event began at the companion. The delete therefore happens while the companion's event is
    // still being handled.
    listener->onreceive = [&](tnasio* sender, int32_t) {
        received = true;
        delete sender;
    };
    listener->listen();
    ASSERT_NE(listener->v4companion, nullptr);
    // An IPv4 client is needed here, because its datagram reaches the companion and not the IPv6
    // socket.
    tpeer client("127.0.0.1", sockdgram);
    client.sendto("req", sockaddrof("127.0.0.1", std::stoi(listener->port)));
    ASSERT_TRUE(rununtil([&] { return received; }));
    runawhile();
}

// Without its companion a "::" socket sends to an IPv4 destination at its
// IPv4-mapped form, which an IPv6-only socket cannot reach: -1, no raise.
TEST_F(UdpSocket, Ipv6ListenerWithoutCompanionMapsIpv4Destinations)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    TNsocket listener;
    listener.proto = "udp";
    listener.host = "::";
    listener.port = decimal(freeport());
    listener.listen();
    // A "::" set by the caller gets a companion too when IPv6 works, so the test has to remove it
    // to reach the case it is about.
    ASSERT_NE(listener.v4companion, nullptr);
    delete listener.v4companion;
    // The pointer is cleared together with the delete, or it would go on naming a freed object
    // during the sendto() below.
    listener.v4companion = nullptr;
    EXPECT_EQ(listener.sendto(sockaddrof("127.0.0.1", 9), 16, "x", 1), -1);
}

// An address list with an IPv6 address first, on a machine without IPv6.
TEST_F(UdpSocket, FailedCreationTriesTheNextAddressLater)
{
    refusefamily(afinet6);
    tpeer peer("127.0.0.1", sockdgram);
    TNsocket socket;
    socket.proto = "udp";
    socket.host = addresslistof({"::1", "127.0.0.1"});
    socket.port = decimal(peer.port());
    std::vector<int32_t> opens;
    int32_t closes = 0;
    socket.onopen = [&](tnasio*, int32_t error) { opens.push_back(error); };
    socket.onclose = [&](tnasio*, int32_t) { ++closes; };
    EXPECT_NO_THROW(socket.connect());
    // -2 marks a socket whose creation failed, as distinct from the -1 of a closed one. connect()
    // does not raise for it; the outcome comes later through the message loop.
    EXPECT_EQ(socket.readfd, -2);
    EXPECT_EQ(socket.writefd, -2);
    EXPECT_EQ(socket.send("early", 5), -1);
    EXPECT_TRUE(opens.empty());
    ASSERT_TRUE(rununtil([&] { return !opens.empty(); }));
    // Only the address that worked is reported. The refused ::1 shows up neither as an error in
    // onopen nor as an onclose.
    EXPECT_EQ(opens, std::vector<int32_t>{0});
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(socket.state, tasiostate::open);
    EXPECT_EQ(socket.send("late", 4), 4);
    tsockaddrbuf from{};
    EXPECT_EQ(peer.receive(from), "late");
}

TEST_F(UdpSocket, FailedCreationOfTheLastAddressReportsThroughOnOpen)
{
    refusefamily(afinet6);
    TNsocket socket;
    socket.proto = "udp";
    socket.host = "::1";
    socket.port = "123";
    std::vector<int32_t> opens;
    int32_t closes = 0;
    socket.onopen = [&](tnasio*, int32_t error) { opens.push_back(error); };
    socket.onclose = [&](tnasio*, int32_t) { ++closes; };
    socket.connect();
    ASSERT_TRUE(rununtil([&] { return !opens.empty(); }));
    EXPECT_EQ(opens, std::vector<int32_t>{refusal.error});
    // This guards the comparison above: had no creation been refused, the error would be 0 and a
    // successful open would look the same.
    EXPECT_NE(refusal.error, 0);
    EXPECT_EQ(closes, 0);
    // The state reads open although there is no usable descriptor, so a caller learns of the
    // failure from onopen's error argument and not from state.
    EXPECT_EQ(socket.state, tasiostate::open);
    EXPECT_EQ(socket.readfd, -2);
    EXPECT_EQ(socket.send("x", 1), -1);
    // With the descriptors at -2, close() leaves the state as it was, and reads after it still
    // give -1.
    socket.close();
    EXPECT_EQ(socket.state, tasiostate::open);
    char buffer[4];
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), -1);
}

TEST_F(UdpSocket, DestroyingBeforeTheDeferredFailureRuns)
{
    refusefamily(afinet6);
    auto socket = std::make_unique<TNsocket>();
    socket->proto = "udp";
    socket->host = "::1";
    socket->port = "123";
    bool opened = false;
    socket->onopen = [&](tnasio*, int32_t) { opened = true; };
    socket->connect();
    // No message has been dispatched by the test since connect(), so the failure report is still
    // outstanding when its socket goes away. It must then be dropped, not delivered.
    socket.reset();
    runawhile();
    EXPECT_FALSE(opened);
}

// A socket that is bound already refuses a second bind, as a taken address
// would: the listener raises and holds no descriptor.
TEST_F(UdpSocket, ListenerThatCannotBindHoldsNoDescriptor)
{
    static tpeer* alreadybound = nullptr;
    tpeer other("127.0.0.1", sockdgram);
    alreadybound = &other;
    // Every creation hands over a descriptor that is already bound, and the peer gets a new one in
    // exchange so that each side closes its own.
    socketstate.opensocket = [](int32_t, int32_t, int32_t) {
        const tsockfd fd = alreadybound->fd;
        alreadybound->fd = sockopen(afinet, sockdgram, 0);
        return fd;
    };
    TNsocket listener;
    listener.proto = "udp";
    listener.host = "127.0.0.1";
    listener.port = "4321";
    try {
        listener.listen();
        ADD_FAILURE() << "listen succeeded";
    } catch (const ESocketException& e) {
        // rfind with position 0 tests for a prefix. The error number that follows is not compared;
        // lasterror is only required to be nonzero.
        EXPECT_EQ(std::string(e.what()).rfind("unable to bind on address 127.0.0.1#4321, error ", 0), 0u) << e.what();
    }
    EXPECT_NE(listener.lasterror, 0);
    EXPECT_EQ(listener.state, tasiostate::closed);
    EXPECT_EQ(listener.readfd, -1);
    EXPECT_EQ(listener.writefd, -1);
}

TEST_F(UdpSocket, CreatingWithoutEventCoreRaises)
{
    teventcore* core = eventcorestate.currentcore;
    eventcorestate.currentcore = nullptr;
    try {
        TNsocket socket;
        ADD_FAILURE() << "created without an event core";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "no event core");
    }
    // The core is restored after the try block, so both the expected raise and an unexpected
    // success reach this line. Later tests need it to create sockets.
    eventcorestate.currentcore = core;
}

TEST_F(UdpSocket, InternalCloseOnClosedSocketOnlyEmptiesTheOutQueue)
{
    TNsocket socket;
    bool closed = false;
    socket.onclose = [&](tnasio*, int32_t) { closed = true; };
    // Bytes can be queued on a socket that was never connected; closing it must discard them
    // without calling onclose, since nothing was open.
    socket.queuesend("abc", 3);
    EXPECT_EQ(socket.outqueue.size, 3);
    socket.internalclose(0);
    EXPECT_FALSE(closed);
    EXPECT_EQ(socket.outqueue.size, 0);
}

TEST_F(UdpSocket, InternalCloseWithInvalidDescriptorsRaises)
{
    TNsocket socket;
    socket.state = tasiostate::open;
    socket.readfd = -1;
    // The socket never opened descriptor 7. With readfd at -1, one invalid descriptor of the two
    // is enough for the raise.
    socket.writefd = 7;
    try {
        socket.internalclose(0);
        ADD_FAILURE() << "closed invalid descriptors";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "internalclose called with invalid fd handles");
    }
    // The fields are put back before the destructor runs, so that it finds a closed socket and not
    // an open one holding a descriptor it does not own.
    socket.state = tasiostate::closed;
    socket.writefd = -1;
}

// Bad input: reads into small buffers, empty datagrams, odd lengths, and
// calls on sockets that are closed or were never created. Every result is
// -1 or a count; the sanitizer build checks nothing outside a buffer is
// touched.
class UdpBadInput : public socketfixture {
protected:
    void SetUp() override
    {
        // The base runs first because it makes the event core, without which constructing a
        // TNsocket raises.
        socketfixture::SetUp();
        socket = udpclient(peer);
        // The handler only counts and never reads, so each test finds its datagram still waiting
        // and does the read itself.
        socket->onreceive = [this](tnasio*, int32_t) { ++events; };
        socket->connect();
        socket->send("hello", 5);
        // Receiving the greeting stores the socket's address in client, which the tests use as the
        // destination for their input.
        peer.receive(client);
    }
    void waitforevent()
    {
        // Events may have been counted before, so the wait is for a rise above the present number
        // and not for a nonzero one.
        const int32_t before = events;
        ASSERT_TRUE(rununtil([&] { return events > before; }));
    }

    // The peer is built with the fixture, before SetUp() runs; it uses the socket-call layer
    // directly and needs no event core.
    tpeer peer{"127.0.0.1", sockdgram};
    std::unique_ptr<TNsocket> socket;
    tsockaddrbuf client{};
    int32_t events = 0;
};

TEST_F(UdpBadInput, DatagramLargerThanTheBuffer)
{
    peer.sendto(std::string(100, 'd'), client);
    waitforevent();
    // The buffer is allocated at exactly 10 bytes, so that a sanitizer can notice a write of even
    // one byte more from the 100-byte datagram.
    auto buffer = std::make_unique<char[]>(10);
    tsockaddrbuf source{};
    int32_t length = sizeof source.bytes;
    const int32_t count = socket->receivefrom(buffer.get(), 10, source, length);
    // BSD sockets cut the datagram to the buffer; Winsock reports its size.
    if (count == -1)
        EXPECT_EQ(socklasterror(), errmsgsize);
    else
        EXPECT_EQ(count, 10);
    // Both outcomes fill the buffer with the start of the datagram, so this holds even when the
    // call returned -1.
    EXPECT_EQ(std::string(buffer.get(), 10), std::string(10, 'd'));
}

TEST_F(UdpBadInput, ZeroLengthDatagram)
{
    peer.sendto("", client);
    waitforevent();
    char buffer[8];
    tsockaddrbuf source{};
    int32_t length = sizeof source.bytes;
    // Here 0 is a successful read of an empty datagram, not an end of stream, and the source
    // address is filled in as usual.
    EXPECT_EQ(socket->receivefrom(buffer, sizeof buffer, source, length), 0);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(portof(source), peer.port());
}

TEST_F(UdpBadInput, SmallSourceRoomGetsOnlyWhatFits)
{
    peer.sendto("abc", client);
    waitforevent();
    char buffer[8];
    tsockaddrbuf source;
    std::memset(source.bytes, 0xAA, sizeof source.bytes);
    // There is room for 4 of the 16 bytes: two of family and two of port. That is why portof()
    // still works below, while length returns the full size and the bytes from index 4 on keep
    // their 0xAA.
    int32_t length = 4;
    EXPECT_EQ(socket->receivefrom(buffer, sizeof buffer, source, length), 3);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(portof(source), peer.port());
    for (size_t i = 4; i < sizeof source.bytes; ++i)
        EXPECT_EQ(source.bytes[i], 0xAA) << i;
}

TEST_F(UdpBadInput, NegativeSizesAndLengths)
{
    peer.sendto("abc", client);
    waitforevent();
    char guard[4] = {'g', 'g', 'g', 'g'};
    tsockaddrbuf source{};
    int32_t length = -3;
    const int32_t count = socket->receivefrom(guard, -5, source, length);
    // Either result is accepted for a negative size; what counts is that the guard bytes stay
    // untouched.
    EXPECT_TRUE(count == 0 || count == -1) << count;
    EXPECT_EQ(std::string(guard, 4), "gggg");
    // 29 is one more than the 28 bytes of an IPv6 socket address. Address lengths out of range
    // give -1, whereas the negative data size below counts as nothing to send and gives 0.
    EXPECT_EQ(socket->sendto(client, 29, "x", 1), -1);
    EXPECT_EQ(socket->sendto(client, -1, "x", 1), -1);
    EXPECT_EQ(socket->send("x", -4), 0);
}

// A datagram socket keeps nothing in its in-queue: taking it as text reads
// the descriptor for no bytes, which fails while no datagram waits.
TEST_F(UdpBadInput, ReceiveTextWithNothingWaitingGivesNoText)
{
    // The text starts filled so that the test can see it being cleared even when the read fails.
    std::string text = "old";
    const int32_t count = socket->receivetext(text);
    EXPECT_TRUE(count == 0 || count == -1) << count;
    EXPECT_TRUE(text.empty());
}

TEST_F(UdpSocket, CallsOnAClosedSocketReturnMinusOne)
{
    TNsocket socket;
    socket.proto = "udp";
    char buffer[8];
    tsockaddrbuf source{};
    int32_t length = sizeof source.bytes;
    EXPECT_EQ(socket.receivefrom(buffer, sizeof buffer, source, length), -1);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer), 0); // a stream until connected: its empty in-queue
    EXPECT_EQ(socket.send("x", 1), -1);
    EXPECT_EQ(socket.sendto(sockaddrof("127.0.0.1", 9), 16, "x", 1), -1);
    // The address texts report a closed socket with the word "error" and do not raise, so callers
    // must not take every result for an address.
    EXPECT_EQ(socket.localaddrtext(), "error");
    EXPECT_EQ(socket.peeraddrtext(), "error");
    std::string text;
    EXPECT_EQ(socket.receivetext(text), 0);
    EXPECT_TRUE(text.empty());
}

} // namespace
