// Stream sockets on loopback: connecting, accepting, an echo larger than
// many queue pages, refused connections (with and without a next address),
// a peer that closes, holdreads, onsendready and flush.
#include "sockettest.h"

#include "nexio/wcore.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace nexio;
using namespace sockettest;

namespace {

// A TCP listener that accepts into sockets of its own; each accepted socket
// echoes what it receives unless echo is off.
class techoserver {
public:
    // Port "0" lets the system choose, and onaccept is set before listening so that no connection
    // is reported without a handler. The handlers capture this, so the object must stay where it
    // was built.
    explicit techoserver(const std::string& host = "127.0.0.1")
    {
        listener.proto = "TCP";
        listener.host = host;
        listener.port = "0";
        listener.onaccept = [this](tnasio*, int32_t) { takeconnection(); };
        listener.listen();
    }

    // Asks the socket for the port it really got, since listener.port may hold just the "0" that
    // was requested.
    int32_t port() { return std::stoi(listener.localporttext()); }

    TNsocket listener;
    std::vector<std::unique_ptr<TNsocket>> accepted;
    bool echo = true;
    std::string received;

private:
    void takeconnection()
    {
        // A connection may be gone before it is taken.
        const int32_t fd = listener.accept();
        if (fd < 0)
            return;
        auto socket = std::make_unique<TNsocket>();
        // The handler needs a plain pointer because the unique_ptr is moved into accepted below.
        // The socket itself stays at the same address, so s remains valid for as long as accepted
        // holds it.
        TNsocket* s = socket.get();
        s->onreceive = [this, s](tnasio*, int32_t) {
            std::string text;
            s->receivetext(text);
            received += text;
            if (echo)
                s->sendtext(text);
        };
        // The descriptor is handed over after onreceive is set, so data that is already waiting
        // finds its handler.
        s->openhandle(fd);
        accepted.push_back(std::move(socket));
    }
};

std::string pattern(size_t size)
{
    std::string data(size, '\0');
    // Steps of 7 run through all 26 letters before repeating, and i / 1000 shifts the cycle every
    // thousand bytes, so lost or swapped blocks show up. Byte 1000 is (7000 + 1) % 26 = 7, an 'h',
    // where the plain cycle would give 'g'.
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return data;
}

// A TCP client with its events recorded.
class tclient {
public:
    // The handlers capture this, so a client must not be moved or copied; tests that need several
    // keep them behind unique_ptr. A test may replace onreceive, and received then stays empty.
    tclient(const std::string& host, int32_t port)
    {
        socket.host = host;
        socket.port = decimal(port);
        socket.onopen = [this](tnasio*, int32_t error) { events.push_back("open " + decimal(error)); };
        socket.onclose = [this](tnasio*, int32_t error) { events.push_back("close " + decimal(error)); };
        socket.onreceive = [this](tnasio*, int32_t) {
            std::string text;
            socket.receivetext(text);
            received += text;
        };
    }
    // True once the first recorded event is an open, also one with an error, so tests compare
    // events with "open 0" as well. After a reconnect the first event may be a close, and this
    // then stays false.
    bool opened() const { return !events.empty() && events.front().rfind("open", 0) == 0; }

    TNsocket socket;
    std::vector<std::string> events;
    std::string received;
};

using StreamSocket = socketfixture;

TEST_F(StreamSocket, EchoOfAHundredKilobytesEachWay)
{
    techoserver server;
    EXPECT_EQ(server.listener.state, tasiostate::listening);
    EXPECT_EQ(server.listener.v4companion, nullptr);
    tclient client("127.0.0.1", server.port());
    client.socket.connect();
    // connect returns while the attempt is still under way; the outcome arrives as an event once
    // rununtil runs the loop.
    EXPECT_EQ(client.socket.state, tasiostate::connecting);
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"open 0"});
    EXPECT_EQ(client.socket.state, tasiostate::open);
    const std::string data = pattern(100000);
    client.socket.sendtext(data);
    // The server appends to its own received before it echoes, so once the whole echo is back, the
    // server's copy is complete too.
    ASSERT_TRUE(rununtil([&] { return client.received.size() >= data.size(); }));
    EXPECT_TRUE(server.received == data);
    EXPECT_TRUE(client.received == data);
    EXPECT_EQ(client.socket.peeraddrtext(), "127.0.0.1");
    EXPECT_EQ(client.socket.peerporttext(), decimal(server.port()));
    ASSERT_EQ(server.accepted.size(), 1u);
    EXPECT_EQ(server.accepted[0]->peerporttext(), client.socket.localporttext());
}

TEST_F(StreamSocket, RefusedConnectionReportsThenLoses)
{
    // A stream port held bound but not listening refuses every connection.
    tpeer closed("127.0.0.1", sockstream);
    tclient client("127.0.0.1", closed.port());
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.events.size() >= 2; }));
    // A failed attempt with no address left gives two events: an open that carries the error, then
    // a close with 0. On Linux, where a refused connection is 111, they read "open 111" and "close
    // 0".
    EXPECT_EQ(client.events, (std::vector<std::string>{"open " + decimal(errconnrefused), "close 0"}));
    EXPECT_EQ(client.socket.state, tasiostate::closed);
    EXPECT_EQ(client.socket.readfd, -1);
}

// 127.0.0.2 is loopback too, but the listener holds only 127.0.0.1.
TEST_F(StreamSocket, RefusedAddressMovesOntoTheNext)
{
    techoserver server;
    tclient client(addresslistof({"127.0.0.2", "127.0.0.1"}), server.port());
    std::vector<std::string> picked;
    client.socket.onpickaddress = [&](tnasio*, tipaddress& address) { picked.push_back(ipbintostr(address)); };
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"open 0"});
    EXPECT_EQ(picked, (std::vector<std::string>{"127.0.0.2", "127.0.0.1"}));
    EXPECT_FALSE(client.socket.moreaddresses);
    client.socket.sendtext("hi");
    ASSERT_TRUE(rununtil([&] { return client.received == "hi"; }));
}

// A socket that connected before works through a new list from its start.
TEST_F(StreamSocket, ReconnectingWorksThroughTheWholeNewList)
{
    techoserver server;
    tclient client("127.0.0.1", server.port());
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    EXPECT_FALSE(client.socket.moreaddresses);
    client.events.clear();
    client.socket.host = addresslistof({"127.0.0.2", "127.0.0.1"});
    client.socket.connect();
    // opened() cannot serve here: connecting an open socket first closes it, so "close 0" is the
    // first event. The wait therefore looks at the state and the number of events.
    ASSERT_TRUE(rununtil([&] { return client.events.size() >= 2 && client.socket.state == tasiostate::open; }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"close 0", "open 0"}));
}

// A connection attempt that gets no answer gives way to the next address
// when the connect timer fires. A listener whose queue is full drops the
// connection requests. The timer is shortened, and a timer check is asked
// for at once (the check period may still be that of earlier timers), so
// the test need not wait the usual 5 seconds.
TEST_F(StreamSocket, UnansweredAttemptMovesOntoTheNextAddress)
{
    tpeer blocker("127.0.0.1", sockstream);
    ASSERT_EQ(socklisten(blocker.fd, 0), 0);
    std::vector<std::unique_ptr<tpeer>> queued;
    // The smallest queue still has room for some connection, so several are made to fill it. Their
    // results are not checked, as those that find no room are expected to stay unfinished. They
    // are kept in queued because closing them could free their places.
    for (int i = 0; i < 3; ++i) {
        queued.push_back(std::make_unique<tpeer>("127.0.0.1", sockstream));
        const tsockaddrbuf to = sockaddrof("127.0.0.1", blocker.port());
        sockconnect(queued.back()->fd, to, sockaddrsize(to));
    }
    techoserver server("127.0.0.2");
    TNsocket& listener = server.listener;
    // The client uses one port for its whole address list, so the server must listen on the
    // blocker's port. It first came up on a port of the system's choosing, hence the close before
    // the port is changed.
    listener.close();
    listener.port = decimal(blocker.port());
    listener.listen();
    tclient client(addresslistof({"127.0.0.1", "127.0.0.2"}), blocker.port());
    client.socket.connect();
    ASSERT_NE(client.socket.connecttimer, nullptr);
    EXPECT_TRUE(client.socket.connecttimer->enabled());
    client.socket.connecttimer->setinterval(100);
    postmessage(wcore::wcorestate.timerwindow, wmtimer, wcore::timercheckid, 0);
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"open 0"});
    EXPECT_EQ(client.socket.peeraddrtext(), "127.0.0.2");
    // An open connection must leave the timer off, or it would later fire for an attempt that is
    // already over.
    EXPECT_FALSE(client.socket.connecttimer->enabled());
}

TEST_F(StreamSocket, PickAddressHandlerMayChangeTheAddress)
{
    techoserver server;
    tclient client("127.0.0.2", server.port());
    client.socket.onpickaddress = [](tnasio*, tipaddress& address) { ipstrtobin("127.0.0.1", address); };
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    EXPECT_EQ(client.events, std::vector<std::string>{"open 0"});
}

TEST_F(StreamSocket, PeerCloseGivesOnCloseZero)
{
    techoserver server;
    tclient client("127.0.0.1", server.port());
    client.socket.connect();
    // The client may report its open before the listener's onaccept has run, so both are awaited
    // before accepted[0] is used.
    ASSERT_TRUE(rununtil([&] { return client.opened() && server.accepted.size() == 1; }));
    server.accepted[0]->close();
    ASSERT_TRUE(rununtil([&] { return client.events.size() >= 2; }));
    EXPECT_EQ(client.events, (std::vector<std::string>{"open 0", "close 0"}));
    EXPECT_EQ(client.socket.state, tasiostate::closed);
}

// Readiness messages posted before reading stopped may still offer the
// waiting data again; what holdreads guarantees is that nothing more is read.
TEST_F(StreamSocket, HoldReadsStopsReadingWhileDataWaits)
{
    techoserver server;
    server.echo = false;
    tclient client("127.0.0.1", server.port());
    int32_t offers = 0;
    client.socket.holdreads = true;
    client.socket.readsize = 1000;
    // This replaces the reading handler of tclient, so the data stays in inqueue and its size can
    // be watched.
    client.socket.onreceive = [&](tnasio*, int32_t) { ++offers; };
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened() && server.accepted.size() == 1; }));
    const std::string data = pattern(60000);
    server.accepted[0]->sendtext(data);
    ASSERT_TRUE(rununtil([&] { return offers >= 1; }));
    const int32_t waiting = client.socket.inqueue.size;
    EXPECT_GT(waiting, 0);
    EXPECT_LE(waiting, 1000);
    runawhile();
    EXPECT_EQ(client.socket.inqueue.size, waiting);
    std::string taken;
    while (taken.size() < data.size()) {
        // Counted before receivetext, so that an offer following from that call is not missed. At
        // no more than 1000 bytes a read, the 60000 bytes take at least 60 rounds.
        const int32_t before = offers;
        std::string text;
        client.socket.receivetext(text);
        taken += text;
        if (taken.size() < data.size()) {
            // An offer alone is not enough, since a message posted earlier may raise one; the
            // queue must hold data again as well.
            ASSERT_TRUE(rununtil([&] { return offers > before && client.socket.inqueue.size > 0; }));
            EXPECT_LE(client.socket.inqueue.size, 1000);
        }
    }
    EXPECT_TRUE(taken == data);
}

TEST_F(StreamSocket, UnreadDataIsOfferedAgain)
{
    techoserver server;
    server.echo = false;
    tclient client("127.0.0.1", server.port());
    int32_t offers = 0;
    client.socket.onreceive = [&](tnasio*, int32_t) { ++offers; };
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened() && server.accepted.size() == 1; }));
    server.accepted[0]->sendtext("data");
    // Four bytes were sent once, yet the handler runs three times or more because it takes
    // nothing. Once receive has emptied the queue, the count must stand still.
    ASSERT_TRUE(rununtil([&] { return offers >= 3; }));
    char buffer[8];
    EXPECT_EQ(client.socket.receive(buffer, sizeof buffer), 4);
    const int32_t after = offers;
    runawhile();
    EXPECT_EQ(offers, after);
}

TEST_F(StreamSocket, OnSendReadyOncePerEmptiedQueue)
{
    techoserver server;
    tclient client("127.0.0.1", server.port());
    int32_t ready = 0;
    client.socket.onsendready = [&](tnasio*) { ++ready; };
    int32_t sent = 0;
    client.socket.onsent = [&](tnasio*, int32_t count) { sent += count; };
    client.socket.connect();
    // The first onsendready comes with the opening, before anything was sent. From then on each
    // send adds one when its queue has emptied, however many writes it took: 2 after the 100000
    // bytes, 3 after the tail.
    ASSERT_TRUE(rununtil([&] { return client.opened() && ready == 1; }));
    runawhile();
    EXPECT_EQ(ready, 1);
    const std::string data = pattern(100000);
    client.socket.sendtext(data);
    ASSERT_TRUE(rununtil([&] { return client.received.size() == data.size() && ready == 2; }));
    runawhile();
    EXPECT_EQ(ready, 2);
    // onsent reports the bytes in portions, and their sum must equal the data. This is checked
    // before the tail is sent, which would add four more.
    EXPECT_EQ(sent, static_cast<int32_t>(data.size()));
    client.socket.sendtext("tail");
    ASSERT_TRUE(rununtil([&] { return ready == 3; }));
    runawhile();
    EXPECT_EQ(ready, 3);
}

TEST_F(StreamSocket, FlushWritesTheWholeQueue)
{
    techoserver server;
    tclient client("127.0.0.1", server.port());
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return client.opened(); }));
    const std::string data = pattern(5000);
    client.socket.queuesend(data.data(), static_cast<int32_t>(data.size()));
    client.socket.flush();
    // Checked before the loop runs again, so it is flush itself that has to write the queue out
    // and not a later event.
    EXPECT_EQ(client.socket.outqueue.size, 0);
    ASSERT_TRUE(rununtil([&] { return client.received.size() == data.size(); }));
    EXPECT_TRUE(client.received == data);
}

TEST_F(StreamSocket, SendBeforeOpenReturnsMinusOne)
{
    techoserver server;
    tclient client("127.0.0.1", server.port());
    client.socket.connect();
    // No event has been processed since connect, so the socket is still connecting. The refused
    // byte must not be left in the queue either, where it would go out after the opening.
    EXPECT_EQ(client.socket.send("x", 1), -1);
    EXPECT_EQ(client.socket.outqueue.size, 0);
}

// Listens on "::" at a port the system chooses. The IPv4 companion asks for
// the same port, which some other program may hold on IPv4: then the
// listener tries another. True once both listen.
bool listenwithcompanion(TNsocket& listener)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Set anew in each round so that the system chooses afresh instead of the port that just
        // failed being asked for again.
        listener.port = "0";
        listener.listen();
        if (listener.v4companion != nullptr)
            return true;
        // Without a companion the "::" socket may still be listening; closing it gives the port
        // back before the next attempt.
        listener.close();
    }
    return false;
}

TEST_F(StreamSocket, Ipv4ConnectionReachesAnIpv6ListenerThroughItsCompanion)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    TNsocket listener;
    listener.proto = "tcp";
    std::vector<std::unique_ptr<TNsocket>> accepted;
    listener.onaccept = [&](tnasio*, int32_t) {
        const int32_t fd = listener.accept();
        if (fd < 0)
            return;
        accepted.push_back(std::make_unique<TNsocket>());
        accepted.back()->openhandle(fd);
    };
    ASSERT_TRUE(listenwithcompanion(listener));
    EXPECT_EQ(listener.state, tasiostate::listening);
    std::vector<std::unique_ptr<tclient>> clients;
    for (const char* host : {"127.0.0.1", "::1"}) {
        clients.push_back(std::make_unique<tclient>(host, std::stoi(listener.localporttext())));
        tclient& client = *clients.back();
        client.socket.connect();
        ASSERT_TRUE(rununtil([&] { return client.opened(); })) << host;
        EXPECT_EQ(client.events, std::vector<std::string>{"open 0"}) << host;
    }
    ASSERT_TRUE(rununtil([&] { return accepted.size() == 2; }));
    std::vector<std::string> peers{accepted[0]->peeraddrtext(), accepted[1]->peeraddrtext()};
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1", "::1"}));
}

// Closing the "::" listener from its onaccept while the companion is the
// one reporting destroys the companion inside its own event.
TEST_F(StreamSocket, CloseListenerInsideCompanionRelay)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    TNsocket listener;
    listener.proto = "tcp";
    bool accepted = false;
    listener.onaccept = [&](tnasio*, int32_t) {
        accepted = true;
        listener.close();
    };
    ASSERT_TRUE(listenwithcompanion(listener));
    // An IPv4 client, so that the companion is the one that raises onaccept; with ::1 the listener
    // would report for itself.
    tclient client("127.0.0.1", std::stoi(listener.localporttext()));
    client.socket.connect();
    ASSERT_TRUE(rununtil([&] { return accepted; }));
    EXPECT_EQ(listener.state, tasiostate::closed);
    EXPECT_EQ(listener.v4companion, nullptr);
    // Lets messages still under way for the destroyed companion be handled while the test is
    // running.
    runawhile();
}

// A socket closed while its connection attempt waits makes no further
// attempt when the connect timer would have moved on to the next address.
TEST_F(StreamSocket, ClosingAConnectingSocketStopsItsConnectTimer)
{
    techoserver server("127.0.0.2");
    tclient client(addresslistof({"127.0.0.1", "127.0.0.2"}), server.port());
    client.socket.connect();
    ASSERT_NE(client.socket.connecttimer, nullptr);
    EXPECT_TRUE(client.socket.connecttimer->enabled());
    client.socket.connecttimer->setinterval(100);
    client.socket.close();
    EXPECT_FALSE(client.socket.connecttimer->enabled());
    postmessage(wcore::wcorestate.timerwindow, wmtimer, wcore::timercheckid, 0);
    runawhile();
    postmessage(wcore::wcorestate.timerwindow, wmtimer, wcore::timercheckid, 0);
    runawhile();
    EXPECT_EQ(client.socket.state, tasiostate::closed);
    // A socket closed before its attempt ended reports the close alone, without an open before it.
    EXPECT_EQ(client.events, std::vector<std::string>{"close 0"});
    EXPECT_TRUE(server.accepted.empty());
}

} // namespace
