// The event library on the platform's real message loop: hidden windows,
// timers, posting from another thread, and readiness of loopback sockets
// delivered under the rule that a posted event waits for the next selection.
// Every run has a watchdog timer, so a missing event fails a test instead of
// hanging it.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nexio/asiodouble.h"
#include "nexio/ipaddress.h"
#include "nexio/sockcall.h"
#include "nexio/tasks.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"

using namespace nexio;

namespace {

constexpr uint32_t wmprobe = wmuser + 100;

struct tprobe {
    uint32_t message;
    uintptr_t first;
    intptr_t second;
};
std::vector<tprobe> probes;
void (*onprobe)() = nullptr;

intptr_t probewndproc(twindow window, uint32_t message, uintptr_t first, intptr_t second)
{
    if (message < wmuser)
        return defaultwindowproc(window, message, first, second);
    probes.push_back({message, first, second});
    if (onprobe != nullptr)
        onprobe();
    return 0;
}

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        initeventcore();
        preparetimerwindow();
        registerwindowclass("nexiotestClass");
        probewindow = createhiddenwindow("nexiotestClass", probewndproc);
        probes.clear();
        onprobe = nullptr;
    }

    // A loop run before has destroyed the timer window; make it again as initeventcore does.
    static void preparetimerwindow()
    {
        if (wcore::wcorestate.timerwindow == nullptr) {
            wcore::wcorestate.timerwindow = createhiddenwindow("wcoreClass", wcore::timerwndproc);
            settimer(wcore::wcorestate.timerwindow, wcore::timercheckid, 15);
        }
    }
    void TearDown() override
    {
        destroywindow(probewindow);
        for (const tsockfd fd : sockets)
            sockclose(fd);
    }

    // Runs the loop until it is ended; false when the watchdog had to end it.
    static bool runloop(int32_t watchdogms = 10000)
    {
        bool expired = false;
        wcore::tntimer watchdog;
        watchdog.interval = watchdogms;
        watchdog.ontimer = [&expired](tcomponent*) {
            expired = true;
            wcore::exiteventloop();
        };
        wcore::runeventloop();
        return !expired;
    }

    // A non-blocking loopback socket, bound to a free port.
    tsockfd loopbacksocket(int32_t kind, tsockaddrbuf& addr)
    {
        const tsockfd fd = sockopen(afinet, kind, 0);
        EXPECT_NE(fd, nosocket);
        sockets.push_back(fd);
        socksetnonblocking(fd);
        tipaddress ip;
        ipstrtobin("127.0.0.1", ip);
        int32_t length = makesockaddr(ip, "0", addr);
        EXPECT_EQ(sockbind(fd, addr, length), 0);
        EXPECT_EQ(sockname(fd, addr, length), 0);
        return fd;
    }

    twindow probewindow = nullptr;
    std::vector<tsockfd> sockets;
};

int32_t bitsof(const tprobe& probe)
{
    return static_cast<int32_t>(probe.second & 0xFFFF);
}

int32_t errorof(const tprobe& probe)
{
    return static_cast<int32_t>((probe.second >> 16) & 0xFFFF);
}

} // namespace

TEST_F(LoopTest, SecondTimerCallsAboutOnceASecondAndItsCallRunsAfterIt)
{
    std::vector<uint32_t> stamps;
    std::vector<std::string> order;
    const uint32_t created = millisecondcounter();
    wcore::tntimer timer;
    timer.interval = 1000;
    timer.ontimer = [&](tcomponent*) {
        stamps.push_back(millisecondcounter());
        queuetask([&order](int32_t, int32_t) { order.push_back("deferred"); }, nullptr, 0, 0);
        order.push_back("handler");
        if (stamps.size() == 2)
            wcore::exiteventloop();
    };
    ASSERT_TRUE(runloop());
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_GE(stamps[0] - created, 1000u);
    EXPECT_GE(stamps[1] - stamps[0], 1000u);
    EXPECT_EQ(order, (std::vector<std::string>{"handler", "deferred", "handler", "deferred"}));
}

TEST_F(LoopTest, ExitFromAnotherThreadComesAfterWhatItPostedBefore)
{
    // More messages than the POSIX wake-up pipe holds, so that the poster waits for the loop.
    constexpr uintptr_t count = 5000;
    twindow window = probewindow;
    std::thread poster([window] {
        for (uintptr_t i = 1; i <= count; ++i)
            postmessage(window, wmprobe, i, 0);
        wcore::exiteventloop();
    });
    ASSERT_TRUE(runloop());
    poster.join();
    ASSERT_EQ(probes.size(), count);
    for (uintptr_t i = 0; i < count; ++i)
        ASSERT_EQ(probes[i].first, i + 1);
    EXPECT_EQ(wcore::wcorestate.timerwindow, nullptr);
    EXPECT_NE(wineventcorestate.eventwindow, nullptr);
}

TEST_F(LoopTest, ManyMessagesPostedBeforeTheLoopAreKeptInOrder)
{
    constexpr uintptr_t count = 5000;
    for (uintptr_t i = 1; i <= count; ++i)
        postmessage(probewindow, wmprobe, i, 0);
    wcore::exiteventloop();
    ASSERT_TRUE(runloop());
    ASSERT_EQ(probes.size(), count);
    for (uintptr_t i = 0; i < count; ++i)
        ASSERT_EQ(probes[i].first, i + 1);
}

TEST_F(LoopTest, ExitBeforeTheLoopEndsItAfterTheMessagesBeforeIt)
{
    postmessage(probewindow, wmprobe, 1, 0);
    wcore::exiteventloop();
    postmessage(probewindow, wmprobe, 2, 0);
    ASSERT_TRUE(runloop());
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].first, 1u);
    wcore::pumpmessages();
}

TEST_F(LoopTest, DatagramReachesItsOwnerThroughTheEventCore)
{
    tsockaddrbuf address;
    const tsockfd receiver = loopbacksocket(sockdgram, address);
    tsockaddrbuf senderaddress;
    const tsockfd sender = loopbacksocket(sockdgram, senderaddress);
    static tasiodouble* owner;
    tasiodouble asio;
    owner = &asio;
    static tsockfd readfrom;
    readfrom = receiver;
    asio.onhandleevents = [] {
        char buffer[16];
        owner->calls.push_back("read " + std::to_string(sockrecv(readfrom, buffer, sizeof buffer)));
        wcore::exiteventloop();
    };
    eventcorestate.currentcore->bindfd(receiver, &asio);
    eventcorestate.currentcore->watchread(receiver, false);
    ASSERT_EQ(socksendto(sender, "ping", 4, address, 16), 4);
    ASSERT_TRUE(runloop());
    EXPECT_EQ(asio.calls, (std::vector<std::string>{"handleevents r-", "read 4"}));
    eventcorestate.currentcore->unwatchread(receiver);
    eventcorestate.currentcore->bindfd(receiver, nullptr);
}

TEST_F(LoopTest, EventWaitsForTheNextSelection)
{
    tsockaddrbuf address;
    const tsockfd receiver = loopbacksocket(sockdgram, address);
    tsockaddrbuf senderaddress;
    const tsockfd sender = loopbacksocket(sockdgram, senderaddress);
    ASSERT_EQ(socksendto(sender, "ping", 4, address, 16), 4);
    // The datagram is never read: each selection brings one event, no more.
    // The first event starts a 300 ms timer that ends the loop, leaving time
    // for an event that should not come.
    static wcore::tntimer* settle;
    wcore::tntimer settletimer;
    settle = &settletimer;
    settletimer.interval = 300;
    settletimer.setenabled(false);
    settletimer.ontimer = [](tcomponent*) {
        settle->setenabled(false);
        wcore::exiteventloop();
    };
    onprobe = [] {
        if (!settle->enabled())
            settle->setenabled(true);
    };
    for (size_t run = 1; run <= 2; ++run) {
        asyncselect(receiver, probewindow, wmprobe, fdread);
        ASSERT_TRUE(runloop());
        ASSERT_EQ(probes.size(), run);
        EXPECT_EQ(probes.back().first, static_cast<uintptr_t>(receiver));
        EXPECT_EQ(bitsof(probes.back()), fdread);
        preparetimerwindow();
    }
    asyncselect(receiver, probewindow, wmprobe, 0);
}

// A datagram that is never read keeps its descriptor readable, so each
// selection issued again brings the next event at once and some message
// always waits: the timers must still get their turn.
TEST_F(LoopTest, TimersKeepTheirTurnWhileADescriptorStaysReadable)
{
    tsockaddrbuf address;
    const tsockfd receiver = loopbacksocket(sockdgram, address);
    tsockaddrbuf senderaddress;
    const tsockfd sender = loopbacksocket(sockdgram, senderaddress);
    ASSERT_EQ(socksendto(sender, "ping", 4, address, 16), 4);
    static tasiodouble* owner;
    static int32_t events;
    static uint32_t started;
    static bool gaveup;
    tasiodouble asio;
    owner = &asio;
    events = 0;
    gaveup = false;
    started = millisecondcounter();
    asio.onhandleevents = [] {
        owner->calls.clear();
        ++events;
        // Starved timers would never end the loop.
        if (!gaveup && millisecondcounter() - started > 10000) {
            gaveup = true;
            wcore::exiteventloop();
        }
    };
    int32_t timercalls = 0;
    wcore::tntimer timer;
    timer.interval = 100;
    timer.ontimer = [&timercalls](tcomponent*) {
        if (++timercalls == 2)
            wcore::exiteventloop();
    };
    eventcorestate.currentcore->bindfd(receiver, &asio);
    eventcorestate.currentcore->watchread(receiver, false);
    ASSERT_TRUE(runloop(20000));
    eventcorestate.currentcore->unwatchread(receiver);
    eventcorestate.currentcore->bindfd(receiver, nullptr);
    EXPECT_FALSE(gaveup) << events << " events and " << timercalls << " timer calls";
    EXPECT_EQ(timercalls, 2);
    EXPECT_GT(events, 1);
}

// A handler that reads one datagram per event gets about one event per
// datagram: reading re-enables the event, and the selection issued again
// after it must not add a second message that finds nothing to read (one
// stale event, which Winsock's documentation allows for, may still come).
TEST_F(LoopTest, EventsOfADatagramSocketReadDoNotOutnumberItsDatagrams)
{
    tsockaddrbuf address;
    const tsockfd receiver = loopbacksocket(sockdgram, address);
    tsockaddrbuf senderaddress;
    const tsockfd sender = loopbacksocket(sockdgram, senderaddress);
    constexpr int datagrams = 5;
    for (int i = 0; i < datagrams; ++i)
        ASSERT_EQ(socksendto(sender, "ping", 4, address, 16), 4);
    static tsockfd readfrom;
    static wcore::tntimer* settle;
    static int32_t full, empty;
    readfrom = receiver;
    full = empty = 0;
    tasiodouble asio;
    wcore::tntimer settletimer;
    settle = &settletimer;
    settletimer.interval = 300;
    settletimer.setenabled(false);
    settletimer.ontimer = [](tcomponent*) { wcore::exiteventloop(); };
    asio.onhandleevents = [] {
        char buffer[16];
        ++(sockrecv(readfrom, buffer, sizeof buffer) == 4 ? full : empty);
        // Once every datagram is read, give stale events time to come.
        if (full == datagrams && !settle->enabled())
            settle->setenabled(true);
    };
    eventcorestate.currentcore->bindfd(receiver, &asio);
    eventcorestate.currentcore->watchread(receiver, false);
    ASSERT_TRUE(runloop());
    eventcorestate.currentcore->unwatchread(receiver);
    eventcorestate.currentcore->bindfd(receiver, nullptr);
    EXPECT_EQ(full, datagrams);
    EXPECT_LE(empty, 1);
}

// A descriptor closed after a read, with its selection left as it was, may
// be given again to the next socket; that socket's first selection must
// still be issued, or it never gets an event.
TEST_F(LoopTest, ASocketOnAClosedSocketsDescriptorGetsItsFirstEvent)
{
    tsockaddrbuf senderaddress;
    const tsockfd sender = loopbacksocket(sockdgram, senderaddress);
    static tsockfd readfrom;
    onprobe = [] {
        char buffer[16];
        sockrecv(readfrom, buffer, sizeof buffer);
        wcore::exiteventloop();
    };
    for (int round = 0; round < 2; ++round) {
        tsockaddrbuf address;
        readfrom = loopbacksocket(sockdgram, address);
        asyncselect(readfrom, probewindow, wmprobe, fdread | fdclose);
        ASSERT_EQ(socksendto(sender, "ping", 4, address, 16), 4);
        ASSERT_TRUE(runloop()) << "round " << round;
        preparetimerwindow();
        sockclose(readfrom);
        std::erase(sockets, readfrom);
    }
}

TEST_F(LoopTest, RefusedConnectionReportsConnectWithError)
{
    tsockaddrbuf address;
    loopbacksocket(sockstream, address); // bound, not listening: connections are refused
    tsockaddrbuf clientaddress;
    const tsockfd client = loopbacksocket(sockstream, clientaddress);
    onprobe = [] { wcore::exiteventloop(); };
    asyncselect(client, probewindow, wmprobe, fdread | fdclose | fdwrite | fdconnect);
    sockconnect(client, address, 16);
    ASSERT_TRUE(runloop());
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_TRUE(bitsof(probes[0]) & fdconnect);
    EXPECT_EQ(errorof(probes[0]), errconnrefused);
    asyncselect(client, probewindow, wmprobe, 0);
}

namespace {

// The stream test's descriptors, for the window procedure's reactions.
struct tstreamtest {
    tsockfd server = nosocket;
    twindow window = nullptr;
    bool connected = false;
    std::string received;
};
tstreamtest stream;

bool hasbits(uint32_t message, int32_t bits)
{
    for (const tprobe& probe : probes) {
        if (probe.message == message && (bitsof(probe) & bits) != 0)
            return true;
    }
    return false;
}

} // namespace

TEST_F(LoopTest, StreamConnectsDeliversDataAndCloses)
{
    stream = {};
    stream.window = probewindow;
    tsockaddrbuf address;
    const tsockfd listener = loopbacksocket(sockstream, address);
    ASSERT_EQ(socklisten(listener, 5), 0);
    tsockaddrbuf clientaddress;
    const tsockfd client = loopbacksocket(sockstream, clientaddress);

    // The listener's waiting connection and the client's finished connect, in
    // either order. The loop is ended once: a second quit message, posted for
    // the FD_WRITE that follows the connect, would wait in the queue and end
    // the next loop before its close arrives.
    onprobe = [] {
        if (!stream.connected && hasbits(wmprobe, fdaccept) && hasbits(wmprobe + 1, fdconnect)) {
            stream.connected = true;
            wcore::exiteventloop();
        }
    };
    asyncselect(listener, probewindow, wmprobe, fdaccept | fdclose);
    asyncselect(client, probewindow, wmprobe + 1, fdread | fdclose | fdwrite | fdconnect);
    sockconnect(client, address, 16);
    ASSERT_TRUE(runloop());
    for (const tprobe& probe : probes)
        EXPECT_EQ(errorof(probe), 0);
    asyncselect(listener, probewindow, wmprobe, 0);
    asyncselect(client, probewindow, wmprobe + 1, 0);

    tsockaddrbuf peer;
    int32_t peerlength = sizeof peer;
    stream.server = sockaccept(listener, peer, peerlength);
    ASSERT_NE(stream.server, nosocket);
    sockets.push_back(stream.server);
    socksetnonblocking(stream.server);
    preparetimerwindow();
    // Each read re-issues the selection, as the event core does; the close ends the loop.
    onprobe = [] {
        const tprobe& probe = probes.back();
        if ((bitsof(probe) & fdclose) != 0) {
            wcore::exiteventloop();
            return;
        }
        char buffer[16];
        const int32_t count = sockrecv(stream.server, buffer, sizeof buffer);
        if (count > 0)
            stream.received.append(buffer, static_cast<size_t>(count));
        asyncselect(stream.server, stream.window, wmprobe + 2, fdread | fdclose);
    };
    asyncselect(stream.server, probewindow, wmprobe + 2, fdread | fdclose);
    ASSERT_EQ(socksend(client, "hello", 5), 5);
    sockclose(client);
    std::erase(sockets, client);
    ASSERT_TRUE(runloop());
    EXPECT_EQ(stream.received, "hello");
    EXPECT_EQ(bitsof(probes.back()), fdclose);
    EXPECT_EQ(errorof(probes.back()), 0);
    asyncselect(stream.server, probewindow, wmprobe + 2, 0);
}
