// The synchronisation cycle tick by tick on the simulated clock: the
// start-up countdown, one burst of requests per server line, timeouts,
// suspensions and the schedule of the next cycle.
#include "sync/cycle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "base/numbertext.h"
#include "clock/drift.h"
#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/options.h"
#include "nexio/asynclookup.h"
#include "nexio/dnswin.h"
#include "nexio/random.h"
#include "nexio/sockcall.h"
#include "nexio/wcore.h"
#include "nexio/wineventcore.h"
#include "ntp/ntpheader.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/replies.h"
#include "sync/selection.h"
#include "sync/servers.h"
#include "synctest.h"

namespace {

// The real event core, with the end of the loop counted instead of posted.
class countingcore : public nexio::teventcore {
public:
    explicit countingcore(nexio::teventcore& real)
        : real(real)
    {
    }
    int quits = 0;
    void pumpmessages() override { real.pumpmessages(); }
    void runloop() override { real.runloop(); }
    void quitloop() override { ++quits; }
    void bindfd(int32_t fd, nexio::tnasio* owner) override { real.bindfd(fd, owner); }
    void watchread(int32_t fd, bool listener) override { real.watchread(fd, listener); }
    void unwatchread(int32_t fd) override { real.unwatchread(fd); }
    void watchwrite(int32_t fd) override { real.watchwrite(fd); }
    void unwatchwrite(int32_t fd) override { real.unwatchwrite(fd); }

private:
    nexio::teventcore& real;
};

// Words for the port draws of openquerysocket, in order.
struct fixedwords {
    static inline std::vector<uint32_t> words;
    static uint32_t draw()
    {
        if (words.empty())
            return nexio::md5randomword();
        uint32_t word = words.front();
        words.erase(words.begin());
        return word;
    }
};

// A name lookup that finds nothing, without asking any resolver.
int32_t findnothing(const char*, const char*, const nexio::taddrinfo*, nexio::taddrinfo** result)
{
    *result = nullptr;
    return nexio::resolvehostnotfound;
}
void freenothing(nexio::taddrinfo*) { }

// A name lookup that finds 127.0.0.1 for any name. Several lookup workers
// may ask at once: the answer is made once and only read after that.
int32_t findloopback(const char*, const char*, const nexio::taddrinfo*, nexio::taddrinfo** result)
{
    static uint8_t sockaddr[16] = {0, 0, 0, 1, 127, 0, 0, 1};
    static nexio::taddrinfo answer = [] {
        nexio::taddrinfo made{};
        made.family = nexio::ipfamilyv4;
        made.addrlen = sizeof sockaddr;
        made.addr = sockaddr;
        return made;
    }();
    *result = &answer;
    return 0;
}

// A name lookup that finds another address at every lookup: 127.0.0.2,
// 127.0.0.3 and so on, as a name whose addresses keep changing.
std::atomic<int> lookupsdone{0};
int32_t findanotheraddress(const char*, const char*, const nexio::taddrinfo*, nexio::taddrinfo** result)
{
    static uint8_t sockaddr[16] = {0, 0, 0, 1, 127, 0, 0, 1};
    static nexio::taddrinfo answer;
    sockaddr[7] = static_cast<uint8_t>(2 + ++lookupsdone % 200);
    answer.family = nexio::ipfamilyv4;
    answer.addrlen = sizeof sockaddr;
    answer.addr = sockaddr;
    *result = &answer;
    return 0;
}

// A name lookup that answers nothing until the test releases it.
std::atomic<bool> released{false};
int32_t waitforrelease(const char* name, const char* service, const nexio::taddrinfo* hints, nexio::taddrinfo** result)
{
    while (!released)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return findloopback(name, service, hints, result);
}

class CycleTest : public synctest {
protected:
    void SetUp() override
    {
        synctest::SetUp();
        nexio::initeventcore();
        real = nexio::eventcorestate.currentcore;
        core = std::make_unique<countingcore>(*real);
        nexio::eventcorestate.currentcore = core.get();
        savedword = nexio::randomword;
        savedresolver = nexio::resolvertable;
        released = false;
    }
    void TearDown() override
    {
        cycle.querysocket.reset();
        listeners.clear();
        // Every worker answers before the next test, and through this
        // test's resolver.
        released = true;
        pumpuntil([] { return nexio::runninglookups() == 0; });
        nexio::eventcorestate.currentcore = real;
        nexio::randomword = savedword;
        nexio::resolvertable = savedresolver;
        synctest::TearDown();
    }

    // One second passes, then the engine ticks.
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(1);
            synctick();
        }
    }

    // Handles messages until done() holds, for at most 5 s.
    template <typename F>
    void pumpuntil(F done)
    {
        for (int i = 0; i < 2500 && !done(); ++i) {
            wcore::pumpmessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Names resolve through lookup; with servers.ini holding servers and
    // TimeOut timeout, a cycle starts at once and takes its first line.
    void takefirstline(nexio::tgetaddrinfo lookup, const std::string& servers, int32_t timeout)
    {
        nexio::resolvertable = nexio::tresolvertable{lookup, freenothing, nexio::getnameinfoemu};
        folder.write("servers.ini", servers);
        options.TimeOut = timeout;
        cycle.startupcountdown = 0;
        tick(2);
    }

    // The reply to the pending request of a server whose clock is the
    // program's own time, handed to the reply handler at once.
    void answerpending() { handlereply(serveranswer(cycle.sentts).data(), 48, cycle.sentaddr, cycle.sentport); }

    // Answers every request of the current line's burst as answerpending
    // does, each as it goes out, up to the tick after the last reply, which
    // ends the line.
    void answerburst()
    {
        for (int exchange = 1; exchange <= burstexchanges; ++exchange) {
            ASSERT_TRUE(cycle.waitingreply) << "request " << exchange;
            answerpending();
            tick(exchange < burstexchanges ? burstspacing : 1);
        }
    }

    // A UDP socket listening on a free loopback port, which it keeps taken.
    nexio::TNsocket& listener(const char* address = "127.0.0.1")
    {
        listeners.push_back(std::make_unique<nexio::TNsocket>());
        nexio::TNsocket& socket = *listeners.back();
        socket.proto = "udp";
        socket.host = address;
        socket.port = "0";
        socket.listen();
        return socket;
    }

    // A port nobody listens on (taken and given back at once).
    std::string freeport()
    {
        nexio::TNsocket& socket = listener();
        std::string port = socket.localporttext();
        listeners.pop_back();
        return port;
    }

    nexio::teventcore* real = nullptr;
    std::unique_ptr<countingcore> core;
    uint32_t (*savedword)() = nullptr;
    nexio::tresolvertable savedresolver;
    std::vector<std::unique_ptr<nexio::TNsocket>> listeners;
};

// A name whose address changes at every cycle keeps only its newest
// entries, and the entries of a line taken out of servers.ini go at the
// start of the cycle after the next.
TEST_F(CycleTest, TheServerListKeepsOnlyTheEntriesItsLinesName)
{
    const std::string port = freeport();
    takefirstline(findanotheraddress, "changing.invalid " + port + "\r\n", 1);
    auto runcycle = [this] {
        for (int i = 0; i < 20 && cycle.cycleactive; ++i) {
            pumpuntil([] { return !serverlist.resolving; });
            tick();
        }
        ASSERT_FALSE(cycle.cycleactive);
        cycle.nextsync = 0;
        tick();
        ASSERT_TRUE(cycle.cycleactive);
        tick();
    };
    for (int i = 0; i < 12; ++i)
        runcycle();
    pumpuntil([] { return !serverlist.resolving; });
    ASSERT_GE(lookupsdone.load(), 12);
    ASSERT_EQ(serverlist.servers.size(), maxentriesperline);
    const std::string newest = "127.0.0." + std::to_string(2 + lookupsdone.load() % 200);
    EXPECT_EQ(serverlist.servers.back().addrtext, newest);
    for (const tserver& entry : serverlist.servers)
        EXPECT_EQ(entry.host, "changing.invalid");
    folder.write("servers.ini", "127.0.0.1 " + port + "\r\n");
    runcycle();
    runcycle();
    runcycle();
    ASSERT_EQ(serverlist.servers.size(), 1u);
    EXPECT_EQ(serverlist.servers[0].addrtext, "127.0.0.1");
    EXPECT_FALSE(logmessages(folder, 2).empty());
}

TEST_F(CycleTest, SendsTheFirstRequestOnTheSixteenthTick)
{
    std::string port = freeport();
    folder.write("servers.ini", "127.0.0.1 " + port + "\r\n");
    tick(14);
    EXPECT_FALSE(cycle.cycleactive);
    EXPECT_EQ(serverlist.nameindex, 0);
    tick();
    EXPECT_TRUE(cycle.cycleactive);
    EXPECT_EQ(serverlist.nameindex, -1);
    EXPECT_EQ(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.nextsync - schedulenow(), 64);
    tick();
    EXPECT_EQ(serverlist.nameindex, 0);
    EXPECT_TRUE(cycle.waitingreply);
    EXPECT_EQ(logmessages(folder, 7), std::vector<std::string>{"resolve 127.0.0.1 127.0.0.1"});
    EXPECT_EQ(logmessages(folder, 2), std::vector<std::string>{"debug: creating new server entry 127.0.0.1 127.0.0.1"});
    ASSERT_EQ(serverlist.servers.size(), 1u);
    EXPECT_EQ(serverlist.servers[0].port, port);
    EXPECT_EQ(serverlist.serverindex, 0);
    EXPECT_EQ(cycle.sentaddr, "127.0.0.1");
    EXPECT_EQ(cycle.sentport, port);
    ASSERT_NE(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.querysocket->host, "127.0.0.1");
    EXPECT_EQ(cycle.querysocket->port, port);
    EXPECT_EQ(cycle.querysocket->localporttext(), cycle.querysocket->bindport);
    EXPECT_NEAR(static_cast<double>(ntptofloat(cycle.sentts) - gettimefloat()), 0, 0.001);
}

TEST_F(CycleTest, SendsAnNtpVersion3ClientRequest)
{
    nexio::TNsocket& server = listener();
    std::vector<uint8_t> received;
    std::string fromport;
    server.onreceive = [&](nexio::tnasio*, int32_t) {
        uint8_t buffer[1024];
        nexio::tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        int32_t n = server.receivefrom(buffer, sizeof buffer, source, length);
        if (n > 0)
            received.assign(buffer, buffer + n);
        fromport = std::to_string(source.bytes[2] << 8 | source.bytes[3]);
    };
    folder.write("servers.ini", "127.0.0.1 " + server.localporttext() + "\r\n");
    cycle.startupcountdown = 0;
    tick(2);
    ASSERT_NE(cycle.querysocket, nullptr);
    for (int i = 0; i < 2500 && received.empty(); ++i) {
        wcore::pumpmessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(received.size(), 48u);
    std::vector<uint8_t> expected(48, 0);
    expected[0] = 0x1B;
    putwire(expected.data() + 40, cycle.sentts);
    EXPECT_EQ(received, expected);
    EXPECT_EQ(fromport, cycle.querysocket->bindport);
    int32_t local = 0;
    ASSERT_TRUE(parseint32(fromport, local));
    EXPECT_GE(local, 1024);
    EXPECT_LE(local, 65534);
}

// The whole way of a reply: the socket event, the source texts, the checks.
TEST_F(CycleTest, TakesTheReplyThatArrivesOnTheQuerySocket)
{
    nexio::TNsocket& server = listener();
    server.onreceive = [&](nexio::tnasio*, int32_t) {
        uint8_t buffer[1024];
        nexio::tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        if (server.receivefrom(buffer, sizeof buffer, source, length) != 48)
            return;
        const std::array<uint8_t, 48> answer = serveranswer(decodeheader(buffer, 48)->xmttime, 1, "GPS");
        server.sendto(source, length, answer.data(), answer.size());
    };
    folder.write("servers.ini", "127.0.0.1 " + server.localporttext() + "\r\n");
    cycle.startupcountdown = 0;
    tick(2);
    for (int i = 0; i < 2500 && cycle.waitingreply; ++i) {
        wcore::pumpmessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(cycle.waitingreply);
    ASSERT_EQ(logmessages(folder, 9).size(), 1u);
    EXPECT_EQ(logmessages(folder, 9)[0].substr(0, 34), "response LI=0 Stratum=1 RootID=GPS");
    EXPECT_TRUE(logmessages(folder, 11).empty());
    EXPECT_TRUE(serverlist.servers[0].replied);
    EXPECT_FALSE(serverlist.servers[0].rejected);
    EXPECT_EQ(cycle.querysocket, nullptr);
}

// The receive time of a reply is when it arrived: a reply that waits 20 ms
// while the loop is busy (here in a handler that blocks after answering)
// shows a round trip no longer than the time from the request to the
// answer, not the wait. Runs on the real counters, since the wait is real.
TEST_F(CycleTest, AReplyThatWaitsForTheBusyLoopKeepsItsRoundTrip)
{
    if (!nexio::socksetarrivalstamps(listener().readfd))
        GTEST_SKIP() << "arrivals are not stamped by the system here";
    tdryrunclock realtime;
    tclockfixture clockfixture(realtime);
    nexio::TNsocket& server = listener();
    timefloat answered = 0;
    server.onreceive = [&](nexio::tnasio*, int32_t) {
        uint8_t buffer[1024];
        nexio::tsockaddrbuf source{};
        int32_t length = sizeof source.bytes;
        if (server.receivefrom(buffer, sizeof buffer, source, length) != 48)
            return;
        const std::array<uint8_t, 48> answer = serveranswer(decodeheader(buffer, 48)->xmttime, 1);
        server.sendto(source, length, answer.data(), answer.size());
        answered = gettimefloat();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    folder.write("servers.ini", "127.0.0.1 " + server.localporttext() + "\r\n");
    cycle.startupcountdown = 0;
    const timefloat asked = gettimefloat();
    tick(2);
    for (int i = 0; i < 2500 && cycle.waitingreply; ++i) {
        wcore::pumpmessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(cycle.waitingreply);
    ASSERT_EQ(serverlist.servers[0].replies.size(), 1u);
    const timefloat slack = 0.0001L;
    EXPECT_LT(serverlist.servers[0].replies[0].lag, answered - asked + slack);
}

struct timeoutcase {
    int32_t timeout;
    int ticks; // ticks after the request until "timeout "
};

TEST_F(CycleTest, TimesOutASilentServerAndGoesOnAtOnce)
{
    const timeoutcase cases[] = {{3, 3}, {1, 1}, {0, 1}, {-5, 1}};
    for (const timeoutcase& c : cases) {
        restart();
        options.TimeOut = c.timeout;
        std::string first = freeport(), second = freeport();
        folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.2 " + second + "\r\n");
        cycle.startupcountdown = 0;
        tick(2);
        ASSERT_EQ(cycle.sentport, first);
        tick(c.ticks - 1);
        EXPECT_TRUE(logmessages(folder, 6).empty()) << c.timeout;
        EXPECT_EQ(cycle.sentport, first) << c.timeout;
        tick();
        EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"timeout 127.0.0.1:" + first}) << c.timeout;
        EXPECT_TRUE(serverlist.servers[0].rejected) << c.timeout;
        // The next line goes out in the same tick.
        EXPECT_EQ(cycle.sentaddr, "127.0.0.2") << c.timeout;
        EXPECT_EQ(cycle.sentport, second) << c.timeout;
        EXPECT_TRUE(cycle.waitingreply) << c.timeout;
    }
}

TEST_F(CycleTest, ShowsTheStandardPortInATimeoutByTheHostAlone)
{
    folder.write("servers.ini", "127.0.0.1\r\n");
    options.TimeOut = 1;
    cycle.startupcountdown = 0;
    tick(3);
    ASSERT_FALSE(logmessages(folder, 6).empty());
    EXPECT_EQ(logmessages(folder, 6)[0], "timeout 127.0.0.1");
}

TEST_F(CycleTest, EvaluatesAfterTheLastLineAndEndsTheCycle)
{
    for (bool updateonce : {false, true}) {
        restart();
        options.UpdateOnce = updateonce;
        options.TimeOut = 1;
        folder.write("servers.ini", "127.0.0.1 " + freeport() + "\r\n");
        cycle.startupcountdown = 0;
        tick(2);
        EXPECT_TRUE(cycle.cycleactive);
        EXPECT_EQ(core->quits, 0);
        // The last line times out, and the cycle is evaluated in the same tick.
        tick();
        EXPECT_EQ(logmessages(folder, 6).back(), "got no valid response from any server");
        EXPECT_EQ(logmessages(folder, 2).back(), "-");
        EXPECT_FALSE(cycle.cycleactive);
        EXPECT_EQ(serverlist.nameindex, -1);
        EXPECT_EQ(core->quits, updateonce ? 1 : 0);
    }
}

// A line is a burst: four requests two ticks apart, each a fresh one with
// its own transmit timestamp; the reply to the last ends the wait, and the
// next line follows at the next tick. The burst's choice is logged.
TEST_F(CycleTest, AsksEachLineFourTimesTwoSecondsApartThenTakesTheNext)
{
    std::string first = freeport(), second = freeport();
    folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.2 " + second + "\r\n");
    cycle.startupcountdown = 0;
    tick(2);
    std::set<ntptimestamp> stamps;
    for (int exchange = 1; exchange <= burstexchanges; ++exchange) {
        ASSERT_TRUE(cycle.waitingreply) << exchange;
        ASSERT_EQ(cycle.sentaddr, "127.0.0.1") << exchange;
        stamps.insert(cycle.sentts);
        handlereply(serveranswer(cycle.sentts).data(), 48, "127.0.0.1", first);
        EXPECT_FALSE(cycle.waitingreply);
        if (exchange == burstexchanges)
            break;
        tick();
        EXPECT_EQ(cycle.sentaddr, "") << "no request before its time, " << exchange;
        tick();
    }
    tick();
    EXPECT_EQ(cycle.sentaddr, "127.0.0.2");
    EXPECT_EQ(stamps.size(), static_cast<size_t>(burstexchanges)) << "each request has its own timestamp";
    EXPECT_EQ(serverlist.servers[0].replies.size(), 4u);
    EXPECT_TRUE(logmessages(folder, 6).empty());
    const std::vector<std::string> replies = logmessages(folder, 8);
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_TRUE(replies.back().starts_with("burst host=127.0.0.1:" + first + " diff=")) << replies.back();
    EXPECT_TRUE(replies.back().ends_with(", the shortest of 4 replies")) << replies.back();
}

struct burstendcase {
    const char* name;
    int answered; // requests answered well before the one that ends the burst
    bool kiss; // the last answer is a kiss (RATE); otherwise the read fails
};

// A kiss or a failed read ends the burst at once, and the line with it: the
// next line follows at the next tick, and the server is not used in this
// cycle even when it answered well before.
TEST_F(CycleTest, AKissOrARefusalEndsTheBurst)
{
    const burstendcase cases[] = {{"KissAtOnce", 0, true}, {"KissAfterTwoAnswers", 2, true},
        {"RefusalAtOnce", 0, false}, {"RefusalAfterOneAnswer", 1, false}};
    for (const burstendcase& c : cases) {
        restart();
        std::string first = freeport(), second = freeport();
        folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.2 " + second + "\r\n");
        cycle.startupcountdown = 0;
        tick(2);
        for (int i = 0; i < c.answered; ++i) {
            answerpending();
            tick(burstspacing);
        }
        ASSERT_TRUE(cycle.waitingreply) << c.name;
        if (c.kiss) {
            handlereply(serveranswer(cycle.sentts, 0, "RATE").data(), 48, "127.0.0.1", first);
        } else {
            nexio::tdatagram failed;
            failed.error = nexio::errconnreset;
            replydatagram(*cycle.querysocket, failed);
        }
        tick();
        EXPECT_EQ(cycle.sentaddr, "127.0.0.2") << c.name;
        EXPECT_TRUE(serverlist.servers[0].rejected) << c.name;
        EXPECT_EQ(serverlist.servers[0].replies.size(), static_cast<size_t>(c.answered + (c.kiss ? 1 : 0))) << c.name;
    }
}

// A request of the burst that gets no answer ends the burst with its
// time-out; an answer taken before still makes the line's outcome.
TEST_F(CycleTest, ALostRequestEndsTheBurstAndKeepsTheAnswersBefore)
{
    std::string first = freeport(), second = freeport();
    folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.2 " + second + "\r\n");
    options.TimeOut = 1;
    beginqueries({tservername{"127.0.0.1", first}, tservername{"127.0.0.2", second}});
    cycle.startupcountdown = 0;
    tick(2);
    answerpending();
    tick(burstspacing);
    ASSERT_TRUE(cycle.waitingreply);
    tick();
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"timeout 127.0.0.1:" + first});
    EXPECT_EQ(cycle.sentaddr, "127.0.0.2");
    EXPECT_TRUE(serverlist.servers[0].replied);
    EXPECT_FALSE(serverlist.servers[0].rejected);
    ASSERT_NE(queryreport(0), nullptr);
    EXPECT_EQ(queryreport(0)->outcome, tqueryoutcome::reply);
}

TEST_F(CycleTest, KeepsOneEntryPerAddressAndPort)
{
    std::string first = freeport(), second = freeport();
    folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.1 " + second + "\r\n127.0.0.1 " + first + "\r\n");
    options.TimeOut = 1;
    cycle.startupcountdown = 0;
    tick(2);
    EXPECT_EQ(cycle.sentport, first);
    tick();
    EXPECT_EQ(cycle.sentport, second);
    EXPECT_EQ(serverlist.serverindex, 1);
    tick();
    EXPECT_EQ(cycle.sentport, first);
    EXPECT_EQ(logmessages(folder, 2),
        (std::vector<std::string>{"debug: creating new server entry 127.0.0.1 127.0.0.1",
            "debug: creating new server entry 127.0.0.1 127.0.0.1",
            "debug: reusing existing server entry 127.0.0.1 127.0.0.1 0"}));
    ASSERT_EQ(serverlist.servers.size(), 2u);
    EXPECT_EQ(serverlist.servers[0].port, first);
    EXPECT_EQ(serverlist.servers[1].port, second);
    EXPECT_EQ(serverlist.serverindex, 0);
}

// A line whose port was wrong and is corrected goes to the new port at the
// next cycle; the old entry stays, as every entry does.
TEST_F(CycleTest, QueriesAPortCorrectedBetweenCycles)
{
    std::string wrong = freeport(), right = freeport();
    folder.write("servers.ini", "127.0.0.1 " + wrong + "\r\n");
    options.TimeOut = 1;
    cycle.startupcountdown = 0;
    tick(3);
    ASSERT_EQ(logmessages(folder, 6).front(), "timeout 127.0.0.1:" + wrong);
    ASSERT_FALSE(cycle.cycleactive);
    folder.write("servers.ini", "127.0.0.1 " + right + "\r\n");
    cycle.nextsync = schedulenow();
    tick(2);
    EXPECT_EQ(cycle.sentport, right);
    ASSERT_NE(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.querysocket->port, right);
    EXPECT_EQ(serverlist.serverindex, 1);
    EXPECT_EQ(serverlist.servers[1].port, right);
    EXPECT_EQ(logmessages(folder, 2).back(), "debug: creating new server entry 127.0.0.1 127.0.0.1");
}

TEST_F(CycleTest, SkipsALineThatDoesNotResolve)
{
    std::string port = freeport();
    takefirstline(findnothing, "unknown.invalid\r\n127.0.0.1 " + port + "\r\n", 1);
    EXPECT_TRUE(cycle.waitingreply);
    pumpuntil([] { return !cycle.waitingreply; });
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"Warning: unable to resolve unknown.invalid"});
    EXPECT_FALSE(cycle.waitingreply);
    EXPECT_TRUE(serverlist.servers.empty());
    EXPECT_EQ(cycle.querysocket, nullptr);
    tick();
    EXPECT_EQ(cycle.sentport, port);
    EXPECT_EQ(logmessages(folder, 6).size(), 1u);
}

// A name is looked up off the loop: the request goes out when the answer
// has come, and the reply then gets the whole TimeOut.
TEST_F(CycleTest, QueriesANameOnceItsLookupHasAnswered)
{
    std::string port = freeport();
    takefirstline(findloopback, "time.invalid " + port + "\r\n", 2);
    pumpuntil([] { return cycle.querysocket != nullptr; });
    EXPECT_EQ(logmessages(folder, 7), std::vector<std::string>{"resolve time.invalid 127.0.0.1"});
    EXPECT_EQ(
        logmessages(folder, 2), std::vector<std::string>{"debug: creating new server entry time.invalid 127.0.0.1"});
    EXPECT_EQ(cycle.sentport, port);
    EXPECT_FALSE(serverlist.resolving);
    EXPECT_EQ(cycle.timeoutleft, 2);
    tick(2);
    EXPECT_EQ(logmessages(folder, 6).front(), "timeout time.invalid:" + port);
}

// A resolver that never answers holds up neither the tick nor the cycle: the
// line is given up TimeOut and a few ticks after it was taken, the next line
// goes out in the same tick, and the late answer is dropped.
TEST_F(CycleTest, GivesUpALookupThatDoesNotAnswer)
{
    std::string port = freeport();
    takefirstline(waitforrelease, "silent.invalid\r\n127.0.0.1 " + port + "\r\n", 3);
    for (int i = 0; i < 7; ++i) {
        tick();
        wcore::pumpmessages();
    }
    EXPECT_TRUE(cycle.waitingreply);
    EXPECT_TRUE(logmessages(folder, 6).empty());
    EXPECT_EQ(cycle.querysocket, nullptr);
    tick();
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"Warning: unable to resolve silent.invalid"});
    EXPECT_EQ(cycle.sentport, port);
    ASSERT_EQ(serverlist.servers.size(), 1u);
    released = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wcore::pumpmessages();
    EXPECT_EQ(serverlist.servers.size(), 1u);
    EXPECT_EQ(logmessages(folder, 7), std::vector<std::string>{"resolve 127.0.0.1 127.0.0.1"});
}

// A lookup belongs to its line. A datagram that comes while the next line's
// name is looked up (junk, or a late copy of the reply just taken) reaches
// no one, and the answer of the lookup is taken for its own line.
TEST_F(CycleTest, ADatagramDuringALookupLeavesTheLookupToItsLine)
{
    std::string first = freeport(), second = freeport();
    takefirstline(waitforrelease, "127.0.0.1 " + first + "\r\nslow.invalid " + second + "\r\n", 3);
    ASSERT_EQ(cycle.sentport, first);
    const std::array<uint8_t, 48> answer = serveranswer(cycle.sentts);
    handlereply(answer.data(), 48, "127.0.0.1", "1");
    EXPECT_TRUE(cycle.waitingreply);
    handlereply(answer.data(), 48, "127.0.0.1", first);
    EXPECT_FALSE(cycle.waitingreply);
    for (int exchange = 2; exchange <= burstexchanges; ++exchange) {
        tick(burstspacing);
        answerpending();
    }
    tick();
    ASSERT_TRUE(serverlist.resolving);
    for (const char* port : {"1", first.c_str()})
        handlereply(answer.data(), 48, "127.0.0.1", port);
    EXPECT_TRUE(cycle.waitingreply);
    EXPECT_TRUE(serverlist.resolving);
    EXPECT_EQ(serverlist.servers[0].replies.size(), static_cast<size_t>(burstexchanges));
    released = true;
    pumpuntil([] { return cycle.querysocket != nullptr; });
    EXPECT_EQ(cycle.sentport, second);
    EXPECT_EQ(logmessages(folder, 7).back(), "resolve slow.invalid 127.0.0.1");
    ASSERT_EQ(serverlist.servers.size(), 2u);
    EXPECT_EQ(serverlist.serverindex, 1);
    EXPECT_EQ(serverlist.servers[1].port, second);
    EXPECT_EQ(logmessages(folder, 11).size(), 1u);
}

// Whenever the cycle leaves a line whose name is being looked up (the end of
// the cycle, a stop) the lookup goes with it: its answer, when it comes,
// touches neither the list nor a later line.
TEST_F(CycleTest, TheAnswerOfALookupWhoseLineWasLeftIsDropped)
{
    std::string port = freeport();
    takefirstline(waitforrelease, "slow.invalid " + port + "\r\n", 3);
    ASSERT_TRUE(serverlist.resolving);
    endcycle();
    EXPECT_FALSE(serverlist.resolving);
    EXPECT_FALSE(cycle.waitingreply);
    // The next cycle is under way, at its first line, when the answer comes.
    folder.write("servers.ini", "127.0.0.1 " + port + "\r\n");
    cycle.nextsync = 0;
    tick(2);
    ASSERT_EQ(serverlist.nameindex, 0);
    released = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wcore::pumpmessages();
    EXPECT_EQ(logmessages(folder, 7), std::vector<std::string>{"resolve 127.0.0.1 127.0.0.1"});
    ASSERT_EQ(serverlist.servers.size(), 1u);
    EXPECT_EQ(syncoutcome.queries[0].address, "127.0.0.1");
}

// Two entries of one host on two ports, the second denied: a late reply from
// the first port, after its line timed out, is counted for neither.
TEST_F(CycleTest, ALateReplyIsNeverCountedForADeniedEntryOnAnotherPortOfTheHost)
{
    std::string first = freeport(), second = freeport();
    folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.1 " + second + "\r\n");
    tserver denied;
    denied.host = "127.0.0.1";
    denied.port = second;
    denied.addrtext = "127.0.0.1";
    nexio::ipstrtobin("127.0.0.1", denied.address);
    denied.denied = true;
    serverlist.servers.push_back(denied);
    options.TimeOut = 1;
    cycle.startupcountdown = 0;
    tick(2);
    ASSERT_EQ(cycle.sentport, first);
    uint8_t answer[48] = {makelivnmode(leapnone, ntpversion, modeserver), 2};
    putwire(answer + 24, cycle.sentts);
    tick();
    ASSERT_EQ(logmessages(folder, 2).back(), "Access denied earlier by 127.0.0.1, not trying");
    ASSERT_EQ(serverlist.serverindex, 0);
    putwire(answer + 32, floattontp(gettimefloat()));
    putwire(answer + 40, floattontp(gettimefloat()));
    handlereply(answer, 48, "127.0.0.1", first);
    for (const tserver& entry : serverlist.servers) {
        EXPECT_FALSE(entry.replied) << entry.port;
        EXPECT_TRUE(entry.replies.empty()) << entry.port;
    }
    tick();
    EXPECT_EQ(logmessages(folder, 6).back(), "got no valid response from any server");
    EXPECT_EQ(clock.setcount, 0);
}

TEST_F(CycleTest, AsksADeniedServerNoMore)
{
    std::string first = freeport(), second = freeport();
    folder.write("servers.ini", "127.0.0.1 " + first + "\r\n127.0.0.2 " + second + "\r\n");
    tserver denied;
    denied.host = "127.0.0.1";
    denied.port = first;
    denied.addrtext = "127.0.0.1";
    nexio::ipstrtobin("127.0.0.1", denied.address);
    denied.denied = true;
    denied.replied = true;
    serverlist.servers.push_back(denied);
    cycle.startupcountdown = 0;
    tick(2);
    EXPECT_EQ(logmessages(folder, 2).back(), "Access denied earlier by 127.0.0.1, not trying");
    EXPECT_TRUE(serverlist.servers[0].rejected);
    EXPECT_FALSE(serverlist.servers[0].replied);
    EXPECT_FALSE(cycle.waitingreply);
    EXPECT_EQ(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.sentaddr, "");
    tick();
    EXPECT_EQ(cycle.sentaddr, "127.0.0.2");
}

TEST_F(CycleTest, StartsNoCycleWithoutServers)
{
    for (bool present : {false, true}) {
        restart();
        if (present)
            folder.write("servers.ini", " \r\n\r\n");
        tick(15);
        EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"no servers defined in servers.ini"}) << present;
        EXPECT_FALSE(cycle.cycleactive);
        EXPECT_EQ(serverlist.serverindex, -1);
        EXPECT_EQ(cycle.nextsync - schedulenow(), 64);
        tick(63);
        EXPECT_EQ(logmessages(folder, 6).size(), 1u);
        tick();
        EXPECT_EQ(logmessages(folder, 6).size(), 2u);
        // No cycle began, so suspensions were never looked for.
        EXPECT_EQ(serverlist.nameindex, 0);
        EXPECT_EQ(driftstate.lastchecktime, 0);
        EXPECT_EQ(core->quits, 0);
        std::filesystem::remove("servers.ini");
    }
}

// A good cycle, then servers.ini deleted or emptied: the next cycle finds
// no server line and leaves the program unsynchronised, and says why.
TEST_F(CycleTest, NoServersAfterAGoodCycleLeaveTheProgramUnsynchronised)
{
    for (bool deleted : {true, false}) {
        restart();
        std::string port = freeport();
        takefirstline(findloopback, "127.0.0.1 " + port + "\r\n", 3);
        answerburst();
        ASSERT_TRUE(syncoutcome.synchronised) << deleted;
        ASSERT_FALSE(serverstate.unsynchronised) << deleted;
        if (deleted)
            std::filesystem::remove("servers.ini");
        else
            folder.write("servers.ini", "");
        cycle.nextsync = 0;
        tick();
        EXPECT_EQ(logmessages(folder, 6).back(), "no servers defined in servers.ini") << deleted;
        EXPECT_TRUE(serverstate.unsynchronised) << deleted;
        EXPECT_FALSE(syncoutcome.synchronised) << deleted;
        EXPECT_EQ(syncoutcome.reason, "no servers defined in servers.ini") << deleted;
    }
}

// A one-shot run has nothing to wait for without servers: it ends after
// that first cycle, unsynchronised.
TEST_F(CycleTest, AOneShotRunWithoutServersEndsAfterItsFirstCycle)
{
    options.UpdateOnce = true;
    tick(15);
    EXPECT_EQ(logmessages(folder, 6), std::vector<std::string>{"no servers defined in servers.ini"});
    EXPECT_EQ(core->quits, 1);
    EXPECT_FALSE(syncoutcome.synchronised);
    EXPECT_EQ(syncoutcome.reason, "no servers defined in servers.ini");
    EXPECT_EQ(syncoutcome.cycles, 1);
}

TEST_F(CycleTest, AbortsACycleWhenASuspendHappened)
{
    folder.write("servers.ini", "127.0.0.1 " + freeport() + "\r\n");
    serverlist.nameindex = -1; // as after an earlier cycle: suspensions are looked for
    cycle.startupcountdown = 0;
    tick();
    ASSERT_TRUE(cycle.cycleactive);
    serverstate.unsynchronised = false;
    driftstate.unlimitedadjustment = false;
    clock.suspend(30);
    tick();
    EXPECT_EQ(logmessages(folder, 2).back(), "a suspend happened during a synchronization cycle, aborting");
    EXPECT_FALSE(cycle.cycleactive);
    EXPECT_EQ(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.startupcountdown, 79);
    EXPECT_TRUE(driftstate.unlimitedadjustment);
    EXPECT_TRUE(serverstate.unsynchronised);
}

TEST_F(CycleTest, RestartsTheCountdownAfterASuspensionBetweenCycles)
{
    serverlist.nameindex = -1;
    cycle.startupcountdown = 0;
    cycle.nextsync = schedulenow() + 1000;
    tick();
    clock.suspend(20);
    tick();
    EXPECT_EQ(cycle.startupcountdown, 79);
    EXPECT_GT(driftstate.suspendtime, 0);
    // Still pending, the suspension restarts the countdown whenever it runs out.
    tick(79);
    EXPECT_EQ(cycle.startupcountdown, 0);
    tick();
    EXPECT_EQ(cycle.startupcountdown, 79);
}

TEST_F(CycleTest, StartsADueCycleOnTimeAfterASuspension)
{
    folder.write("servers.ini", "127.0.0.1 " + freeport() + "\r\n");
    serverlist.nameindex = -1;
    cycle.startupcountdown = 0;
    cycle.nextsync = schedulenow() + 1000;
    tick();
    clock.suspend(20);
    tick();
    ASSERT_EQ(cycle.startupcountdown, 79);
    cycle.nextsync = schedulenow() + 30;
    tick(29);
    EXPECT_FALSE(cycle.cycleactive);
    EXPECT_EQ(cycle.startupcountdown, 50);
    tick();
    EXPECT_TRUE(cycle.cycleactive);
    EXPECT_EQ(cycle.nextsync - schedulenow(), 64);
    EXPECT_EQ(driftstate.suspendtime, 0);
}

// Suspensions are looked for only between lines; a cycle of more than 10 s
// leaves nothing for the first tick after it to find, as the machine never
// slept and no other program stepped its clock.
TEST_F(CycleTest, ALongCycleIsNoSuspension)
{
    std::string text;
    for (const char* address : {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"})
        text += std::string(address) + " " + freeport() + "\r\n";
    folder.write("servers.ini", text);
    options.TimeOut = 3;
    serverlist.nameindex = -1;
    cycle.startupcountdown = 0;
    tick(14);
    EXPECT_EQ(logmessages(folder, 2).back(), "-");
    tick();
    EXPECT_EQ(driftstate.suspendtime, 0);
    EXPECT_EQ(cycle.startupcountdown, 0);
    EXPECT_EQ(logmessages(folder, 2).back(), "-");
}

TEST_F(CycleTest, RetriesABindOnceOnAnotherPort)
{
    nexio::TNsocket& taken = listener("0.0.0.0");
    std::string first = taken.localporttext(), second = freeport();
    int32_t firstport = 0, secondport = 0;
    ASSERT_TRUE(parseint32(first, firstport));
    ASSERT_TRUE(parseint32(second, secondport));
    ASSERT_LE(firstport, 65534);
    ASSERT_LE(secondport, 65534);
    fixedwords::words = {static_cast<uint32_t>(firstport - 1024), static_cast<uint32_t>(secondport - 1024)};
    nexio::randomword = fixedwords::draw;
    EXPECT_TRUE(openquerysocket("127.0.0.1", freeport()));
    std::vector<std::string> retries = logmessages(folder, 0);
    ASSERT_EQ(retries.size(), 1u);
    std::string expected
        = "bind on 0.0.0.0:" + first + " raised exception: \"unable to bind on address 0.0.0.0#" + first + ", error ";
    EXPECT_EQ(retries[0].substr(0, expected.size()), expected);
    EXPECT_EQ(retries[0].substr(retries[0].size() - 19), "\", trying once more");
    ASSERT_NE(cycle.querysocket, nullptr);
    EXPECT_EQ(cycle.querysocket->localporttext(), second);
    EXPECT_TRUE(logmessages(folder, 6).empty());
}

// Ports held by other programs cannot keep the query from going out: after
// two random ports the system picks one.
TEST_F(CycleTest, TakesAPortTheSystemPicksAfterTwoFailedBinds)
{
    nexio::TNsocket& taken = listener("0.0.0.0");
    int32_t port = 0;
    ASSERT_TRUE(parseint32(taken.localporttext(), port));
    fixedwords::words = {static_cast<uint32_t>(port - 1024), static_cast<uint32_t>(port - 1024)};
    nexio::randomword = fixedwords::draw;
    EXPECT_TRUE(openquerysocket("127.0.0.1", freeport()));
    std::vector<std::string> retries = logmessages(folder, 0);
    ASSERT_EQ(retries.size(), 2u);
    std::string expected = "bind on 0.0.0.0:" + std::to_string(port)
        + " raised exception: \"unable to bind on address 0.0.0.0#" + std::to_string(port) + ", error ";
    EXPECT_EQ(retries[1].substr(0, expected.size()), expected);
    EXPECT_TRUE(retries[1].ends_with("\", trying a port the system picks"));
    ASSERT_NE(cycle.querysocket, nullptr);
    EXPECT_NE(cycle.querysocket->localporttext(), std::to_string(port));
    EXPECT_NE(cycle.querysocket->localporttext(), "0");
    EXPECT_TRUE(logmessages(folder, 6).empty());
}

// The cycle still queries when both random ports are held: the query goes
// out from the port the system picked.
TEST_F(CycleTest, QueriesWhenBothRandomPortsAreHeld)
{
    nexio::TNsocket& taken = listener("0.0.0.0");
    int32_t port = 0;
    ASSERT_TRUE(parseint32(taken.localporttext(), port));
    fixedwords::words = {static_cast<uint32_t>(port - 1024), static_cast<uint32_t>(port - 1024)};
    nexio::randomword = fixedwords::draw;
    folder.write("servers.ini", "127.0.0.1 " + freeport() + "\r\n");
    options.TimeOut = 2;
    cycle.startupcountdown = 0;
    tick(2);
    ASSERT_NE(cycle.querysocket, nullptr);
    EXPECT_TRUE(cycle.waitingreply);
    EXPECT_NE(cycle.sentts, 0u);
    EXPECT_TRUE(logmessages(folder, 6).empty());
}

struct intervalcase {
    int32_t updatefrequency;
    int32_t stored;
    int32_t lowest;
    int32_t highest;
};

TEST_F(CycleTest, JittersTheIntervalByFifteenPercent)
{
    const intervalcase cases[] = {{10, 64, 54, 74}, {64, 64, 54, 74}, {1024, 1024, 870, 1178}, {-3, 64, 54, 74}};
    cycle.startupcountdown = 0;
    for (const intervalcase& c : cases) {
        options.UpdateFrequency = c.updatefrequency;
        int32_t lowest = INT32_MAX, highest = INT32_MIN;
        for (int i = 0; i < 3000; ++i) {
            int32_t interval = nextinterval();
            lowest = std::min(lowest, interval);
            highest = std::max(highest, interval);
        }
        EXPECT_EQ(options.UpdateFrequency, c.stored);
        EXPECT_GE(lowest, c.lowest) << c.updatefrequency;
        EXPECT_LE(highest, c.highest) << c.updatefrequency;
        EXPECT_LE(lowest, c.lowest + 2) << c.updatefrequency;
        EXPECT_GE(highest, c.highest - 2) << c.updatefrequency;
    }
}

TEST_F(CycleTest, KeepsRetriesShortWhileTheCountdownRuns)
{
    options.UpdateFrequency = 1024;
    cycle.startupcountdown = 1;
    EXPECT_EQ(nextinterval(), 64);
    options.UpdateFrequency = INT32_MAX;
    cycle.startupcountdown = 0;
    EXPECT_GT(nextinterval(), 0);
}

// Whether the program is synchronised rests on the cycle's own replies: after
// a cycle in which the server answered, a cycle in which its name no longer
// resolves, or its read fails (a refusing server's reset on Windows), leaves
// the program unsynchronised.
TEST_F(CycleTest, AnOutageAfterAGoodCycleLeavesTheProgramUnsynchronised)
{
    for (bool unresolvable : {true, false}) {
        restart();
        std::string port = freeport();
        takefirstline(findloopback, "time.invalid " + port + "\r\n", 3);
        pumpuntil([] { return cycle.querysocket != nullptr; });
        answerburst();
        ASSERT_TRUE(syncoutcome.synchronised) << unresolvable;
        ASSERT_FALSE(serverstate.unsynchronised);

        cycle.nextsync = 0;
        if (unresolvable)
            nexio::resolvertable = nexio::tresolvertable{findnothing, freenothing, nexio::getnameinfoemu};
        tick(2);
        if (unresolvable) {
            pumpuntil([] { return !cycle.waitingreply; });
        } else {
            pumpuntil([] { return cycle.querysocket != nullptr; });
            nexio::tdatagram failed;
            failed.error = nexio::errconnreset;
            replydatagram(*cycle.querysocket, failed);
        }
        tick();
        const std::vector<std::string> failures = logmessages(folder, 6);
        ASSERT_EQ(failures.size(), 2u) << unresolvable;
        if (unresolvable)
            EXPECT_EQ(failures[0], "Warning: unable to resolve time.invalid");
        else
            EXPECT_TRUE(failures[0].starts_with("no answer from time.invalid:" + port + ": ")) << failures[0];
        EXPECT_EQ(failures[1], "got no valid response from any server") << unresolvable;
        EXPECT_EQ(syncoutcome.reason, "got no valid response from any server") << unresolvable;
        EXPECT_TRUE(serverstate.unsynchronised) << unresolvable;
    }
}

struct retrycase {
    const char* name;
    int32_t countdown; // the start-up countdown at the first tick
    std::vector<bool> answers; // whether the server answers, cycle by cycle
    std::vector<int32_t> gaps; // seconds from each cycle's start to the next; 0: the normal interval
};

// A cycle without a usable reply that ends once the start-up countdown is
// over (its 64-s repeat holds while it runs: the first cycle at the 15th
// tick is followed by the next at the 79th, which ends after the countdown)
// is followed by the next 32 s after its start, then 64, 128 ... up to the
// normal interval; the first usable reply ends that and synchronises.
TEST_F(CycleTest, ACycleWithoutAUsableReplyIsTriedAgainSoonThenLessOften)
{
    const retrycase cases[] = {
        {"SilentForThreeCyclesAfterTheCountdown", startupcountdownfull, {false, false, false, false, true, false},
            {64, 32, 64, 128, 0, 32}},
        {"SilentUpToTheNormalInterval", 0, {false, false, false, false, false, false, false},
            {32, 64, 128, 256, 512, 0, 0}},
    };
    for (const retrycase& c : cases) {
        restart();
        options.UpdateFrequency = 1024;
        options.TimeOut = 1;
        folder.write("servers.ini", "127.0.0.1 " + listener().localporttext() + "\r\n");
        cycle.startupcountdown = c.countdown;
        std::vector<int64_t> starts;
        for (int i = 0; i < 20000 && starts.size() <= c.answers.size(); ++i) {
            const bool wasactive = cycle.cycleactive;
            tick();
            if (!wasactive && cycle.cycleactive)
                starts.push_back(schedulenow());
            if (cycle.waitingreply && !cycle.sentaddr.empty() && c.answers[starts.size() - 1]) {
                answerburst();
                EXPECT_TRUE(syncoutcome.synchronised) << c.name << " cycle " << starts.size();
            }
        }
        ASSERT_EQ(starts.size(), c.answers.size() + 1) << c.name;
        for (size_t k = 0; k < c.gaps.size(); ++k) {
            const int64_t gap = starts[k + 1] - starts[k];
            if (c.gaps[k] == 0) {
                EXPECT_GE(gap, 870) << c.name << " after cycle " << k + 1;
                EXPECT_LE(gap, 1178 + 1) << c.name << " after cycle " << k + 1;
            } else {
                EXPECT_NEAR(gap, c.gaps[k], 1) << c.name << " after cycle " << k + 1;
            }
        }
        EXPECT_FALSE(syncoutcome.synchronised) << c.name;
    }
}

// A server that answers every request with the kiss RATE is asked no
// sooner than the normal interval allows (at least 0.85 times
// UpdateFrequency apart), whether it is the only line, a silent line beside
// it keeps every cycle without a usable reply, or the start-up countdown
// still runs; the cycles that come sooner skip it and say so.
TEST_F(CycleTest, AServerThatAnswersRateIsAskedNoSoonerThanTheNormalInterval)
{
    const struct {
        const char* name;
        bool silentbeside;
        int32_t countdown;
    } cases[] = {{"Alone", false, 0}, {"BesideASilentLine", true, 0}, {"FromTheStart", false, startupcountdownfull}};
    for (const auto& c : cases) {
        restart();
        options.UpdateFrequency = 1024;
        options.TimeOut = 1;
        const std::string rateport = listener().localporttext();
        folder.write("servers.ini",
            "127.0.0.1 " + rateport + "\r\n" + (c.silentbeside ? "127.0.0.1 " + freeport() + "\r\n" : ""));
        cycle.startupcountdown = c.countdown;
        std::vector<int64_t> asked;
        for (int i = 0; i < 6000; ++i) {
            tick();
            if (cycle.waitingreply && cycle.sentport == rateport) {
                asked.push_back(schedulenow());
                handlereply(serveranswer(cycle.sentts, 0, "RATE").data(), 48, cycle.sentaddr, cycle.sentport);
            }
        }
        ASSERT_GE(asked.size(), 3u) << c.name;
        for (size_t k = 1; k < asked.size(); ++k)
            EXPECT_GE(asked[k] - asked[k - 1], 0.85 * 1024) << c.name << " after query " << k;
        const std::vector<std::string> lines = loglines(folder);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("2 - Rate limited earlier by 127.0.0.1, not trying for ");
        })) << c.name;
        EXPECT_FALSE(syncoutcome.synchronised) << c.name;
    }
}

// Another program steps the system clock after a good cycle: the next tick
// sees it (the program is unsynchronised from then on), and the next cycle,
// which comes when it was due, finds the program's own time right and sets
// the system clock back onto it; only then is the program synchronised.
TEST_F(CycleTest, AForeignStepIsUndoneByTheNextCycleWhichComesWhenItWasDue)
{
    for (timefloat foreign : {100.0L, -100.0L}) {
        restart();
        startsmoothclock();
        options.UpdateFrequency = 64;
        options.TimeOut = 1;
        folder.write("servers.ini", "127.0.0.1 " + listener().localporttext() + "\r\n");
        cycle.startupcountdown = 0;
        serverlist.nameindex = -1;
        tick(2);
        ASSERT_TRUE(cycle.waitingreply);
        answerburst();
        ASSERT_TRUE(syncoutcome.synchronised);
        const int64_t due = cycle.nextsync;
        const std::string label = formatfixed(foreign, 0);

        clock.stepsystemclock(foreign);
        tick();
        EXPECT_FALSE(syncoutcome.synchronised) << label;
        EXPECT_TRUE(serverstate.unsynchronised) << label;
        for (int i = 0; i < 200 && !cycle.cycleactive; ++i) {
            tick();
            EXPECT_FALSE(syncoutcome.synchronised) << label;
        }
        ASSERT_TRUE(cycle.cycleactive) << label;
        EXPECT_NEAR(schedulenow(), due, 1) << label;
        tick();
        ASSERT_TRUE(cycle.waitingreply) << label;
        answerburst();
        EXPECT_TRUE(syncoutcome.synchronised) << label;
        EXPECT_FALSE(serverstate.unsynchronised) << label;
        const timefloat standsoff = clock.systemunix() + ntpunixdifference - gettimefloat();
        EXPECT_NEAR(static_cast<double>(standsoff), 0, 0.002) << label;
        // A cycle that makes a step of its own (a fine one) sets the clock
        // back in that step's check; otherwise the restore does.
        const std::vector<std::string> steps = logmessages(folder, 1);
        ASSERT_FALSE(steps.empty()) << label;
        if (steps.back().starts_with("restore ")) {
            EXPECT_NEAR(std::stod(steps.back().substr(8)), static_cast<double>(-foreign), 0.002) << steps.back();
        } else {
            const std::vector<std::string> details = logmessages(folder, 0);
            EXPECT_TRUE(std::any_of(details.begin(), details.end(), [](const std::string& line) {
                return line.starts_with("correction ");
            })) << steps.back();
        }
    }
}

// A resolver that never answers holds at most maxrunninglookups workers: a
// name still being looked up from an earlier cycle is skipped with the
// usual "unable to resolve" warning, and once the bound is reached every
// other name is too, with one line that says the resolver is not answering.
// A lookup that answers at last frees its place.
TEST_F(CycleTest, TheLookupsOfAStalledResolverAreBounded)
{
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += "name" + std::to_string(i) + ".invalid " + freeport() + "\r\n";
    takefirstline(waitforrelease, text, 1);
    const auto endcycle = [this] {
        for (int i = 0; i < 200 && cycle.cycleactive; ++i) {
            tick();
            wcore::pumpmessages();
        }
    };
    const auto count = [this](const std::string& prefix) {
        int n = 0;
        for (const std::string& message : logmessages(folder, 6))
            n += message.starts_with(prefix) ? 1 : 0;
        return n;
    };
    endcycle();
    EXPECT_EQ(nexio::runninglookups(), nexio::maxrunninglookups);
    EXPECT_EQ(count("Warning: unable to resolve name"), 10);
    EXPECT_EQ(count("the name resolver is not answering: 8 lookups still wait"), 1);

    cycle.nextsync = 0;
    tick();
    ASSERT_TRUE(cycle.cycleactive);
    endcycle();
    EXPECT_EQ(nexio::runninglookups(), nexio::maxrunninglookups);
    EXPECT_EQ(count("Warning: unable to resolve name"), 20);
    EXPECT_EQ(count("the name resolver is not answering"), 1);
    EXPECT_TRUE(logmessages(folder, 7).empty());

    released = true;
    pumpuntil([] { return nexio::runninglookups() == 0; });
    cycle.nextsync = 0;
    tick(2);
    pumpuntil([] { return cycle.querysocket != nullptr; });
    EXPECT_EQ(logmessages(folder, 7), std::vector<std::string>{"resolve name0.invalid 127.0.0.1"});
}

} // namespace
