// The time server on loopback: which requests are answered and how each
// field of the reply is filled, the listeners of several addresses, a
// listener that cannot be opened, which silences only itself, the receive
// time of a request that waited, the rate limit, and bad input in batches.
#include "server/timeserver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "config/filecall.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/sockettest.h"
#include "ntp/ntpheader.h"
#include "ntp/serverstate.h"
#include "server/ratelimit.h"
#include "support/logreader.h"
#include "support/simulatedclock.h"
#include "support/tempfolder.h"
#include "sync/replies.h"

using namespace sockettest;

namespace {

// A request of length bytes whose first byte is first and whose transmit
// timestamp has every bit of its low half set, random bits included.
std::string request(uint8_t first, size_t length = 48)
{
    std::string packet(length, '\0');
    packet[0] = static_cast<char>(first);
    const uint8_t transmit[8] = {0xE8, 0x12, 0x34, 0x56, 0x9A, 0xBC, 0xDE, 0xF1};
    if (length >= 48)
        std::memcpy(packet.data() + 40, transmit, sizeof transmit);
    return packet;
}

uint8_t byteat(const std::string& packet, size_t index)
{
    return static_cast<uint8_t>(packet[index]);
}

// Each test has its own folder for valtorin.log, the simulated clock, the
// options at their defaults with the server on, the served state as at
// start, and a free port for its listeners; the listeners are closed after
// the test while the event core still runs.
class TimeServerTest : public socketfixture {
protected:
    void SetUp() override
    {
        socketfixture::SetUp();
        clockfixture = std::make_unique<tclockfixture>(clock);
        readsettings();
        options.Server = true;
        serverstate = tserverstate{};
        // Each test's clients are new to the rate limit.
        ratelimitstate = tratelimitstate{};
        port = decimal(freeport());
    }
    void TearDown() override
    {
        delete timeserverstate.listeners;
        timeserverstate = ttimeserverstate{};
        clockfixture.reset();
        socketfixture::TearDown();
    }

    // Starts the test afresh within the same folder: no listeners, the
    // server on, an empty log and a new free port.
    void restart()
    {
        TearDown();
        closelog();
        std::filesystem::remove("valtorin.log");
        SetUp();
    }

    // Sends data to the listener at address from peer and returns the reply.
    std::string ask(tpeer& peer, const std::string& data, const std::string& address = "127.0.0.1")
    {
        int32_t number = 0;
        EXPECT_TRUE(parseint32(port, number));
        peer.sendto(data, sockaddrof(address, number));
        tsockaddrbuf from{};
        std::string reply = peer.receive(from);
        EXPECT_EQ(portof(from), number);
        replysource = addressof(from);
        return reply;
    }

    // Sends data to the listener on 127.0.0.1 and lets the loop run long
    // enough for a reply; true when none came.
    bool staysunanswered(tpeer& peer, const std::string& data)
    {
        int32_t number = 0;
        EXPECT_TRUE(parseint32(port, number));
        peer.sendto(data, sockaddrof("127.0.0.1", number));
        const size_t before = logmessages(folder, 10).size();
        rununtil([&] { return logmessages(folder, 10).size() > before; });
        runawhile();
        std::string reply;
        tsockaddrbuf from{};
        return !peer.tryreceive(reply, from);
    }

    ttempfolder folder;
    tsimulatedclock clock;
    std::string port;
    std::string replysource; // the source address of the last reply

private:
    std::unique_ptr<tclockfixture> clockfixture;
};

struct tfirstbytecase {
    uint8_t request;
    bool unsynchronised;
    uint8_t reply;
    uint8_t stratum;
    uint8_t poll;
};

// The reply keeps the request's version; a client's request gets server
// mode and poll 0, a symmetric-active one the symmetric-passive mode with
// the request's poll; while our clock has not been set from its servers the
// reply carries the alarm and stratum 16, never the kiss's stratum 0.
TEST_F(TimeServerTest, AnswersRequestsOfVersions3And4)
{
    const tfirstbytecase cases[] = {
        {0x1B, false, 0x1C, 3, 0}, // version 3 client
        {0x23, false, 0x24, 3, 0}, // version 4 client
        {0x19, false, 0x1A, 3, 6}, // version 3 symmetric active
        {0x21, true, 0xE2, 16, 6}, // version 4 symmetric active, unsynchronised
        {0xDB, false, 0x1C, 3, 0}, // version 3 client with the alarm
        {0x1B, true, 0xDC, 16, 0},
        {0x23, true, 0xE4, 16, 0},
    };
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    serverstate.stratum = 3;
    for (const tfirstbytecase& c : cases) {
        serverstate.unsynchronised = c.unsynchronised;
        std::string sent = request(c.request);
        sent[2] = 6;
        const std::string reply = ask(peer, sent);
        ASSERT_EQ(reply.size(), 48u);
        EXPECT_EQ(byteat(reply, 0), c.reply) << "request " << int{c.request};
        EXPECT_EQ(byteat(reply, 1), c.stratum) << "request " << int{c.request};
        EXPECT_EQ(byteat(reply, 2), c.poll) << "request " << int{c.request};
    }
    EXPECT_EQ(logmessages(folder, 10), std::vector<std::string>(std::size(cases), "incoming 127.0.0.1"));
    EXPECT_TRUE(logmessages(folder, 11).empty());
}

// Every field of the reply, from the served state and the two readings of
// our clock; the originate timestamp is the request's transmit timestamp
// byte for byte. The receive time is read back by the real time the request
// waited, so this runs on the real counters.
TEST_F(TimeServerTest, FillsTheReplyFromTheServedState)
{
    tdryrunclock realtime;
    tclockfixture clockfixture(realtime);
    serverstate.unsynchronised = false;
    serverstate.stratum = 3;
    const uint8_t rootdelay[4] = {0x00, 0x00, 0x0A, 0x3D};
    const uint8_t rootdispersion[4] = {0x00, 0x01, 0x80, 0x00};
    serverstate.rootdelay = 0x0A3D / 65536.0L;
    serverstate.rootdispersion = 1.5L;
    const uint8_t refid[4] = {192, 0, 2, 1};
    std::memcpy(serverstate.refid, refid, 4);
    const uint8_t reftime[8] = {0xE8, 0x00, 0x00, 0x01, 0x80, 0x00, 0x12, 0x34};
    serverstate.reftime = 0xE800000180001234u;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    std::string sent = request(0x23);
    sent.replace(1, 23, 23, '\x77');
    sent.replace(24, 16, 16, '\x55');

    const timefloat before = gettimefloat();
    const std::string reply = ask(peer, sent);
    const timefloat after = gettimefloat();

    EXPECT_EQ(replysource, "127.0.0.1");
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(byteat(reply, 0), 0x24);
    EXPECT_EQ(byteat(reply, 1), 3);
    EXPECT_EQ(byteat(reply, 2), 0);
    EXPECT_EQ(static_cast<int8_t>(byteat(reply, 3)), precisionof(realtime.performancefrequency()));
    EXPECT_EQ(reply.substr(4, 4), std::string(reinterpret_cast<const char*>(rootdelay), 4));
    EXPECT_EQ(reply.substr(8, 4), std::string(reinterpret_cast<const char*>(rootdispersion), 4));
    EXPECT_EQ(reply.substr(12, 4), std::string(reinterpret_cast<const char*>(refid), 4));
    EXPECT_EQ(reply.substr(16, 8), std::string(reinterpret_cast<const char*>(reftime), 8));
    EXPECT_EQ(reply.substr(24, 8), sent.substr(40, 8));
    // The reply's times are true to the precision it announces; the
    // arrival stamp's passage between clocks may add a little.
    const timefloat slack = std::ldexp(1.0L, static_cast<int8_t>(byteat(reply, 3))) + 0.000001L;
    const tntpheader header = *decodeheader(reinterpret_cast<const uint8_t*>(reply.data()), 48);
    const timefloat received = ntptofloat(header.rectime);
    const timefloat transmitted = ntptofloat(header.xmttime);
    EXPECT_LE(before, received + slack);
    EXPECT_LE(received, transmitted + slack);
    EXPECT_LE(transmitted, after + slack);
}

// Until our clock has been set once, the served state is all zero but for
// the stratum, 16 (unsynchronised), and the alarm is raised.
TEST_F(TimeServerTest, ServesTheStartState)
{
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    const std::string reply = ask(peer, request(0x1B));
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(byteat(reply, 0), 0xDC);
    EXPECT_EQ(byteat(reply, 1), 16);
    EXPECT_EQ(byteat(reply, 2), 0);
    EXPECT_EQ(static_cast<int8_t>(byteat(reply, 3)), precisionof(clock.frequency));
    EXPECT_EQ(reply.substr(4, 20), std::string(20, '\0'));
}

TEST_F(TimeServerTest, AnswersALongRequestWith48Bytes)
{
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    std::string sent = request(0x23, 68);
    sent.replace(48, 20, 20, '\x42');
    const std::string reply = ask(peer, sent);
    ASSERT_EQ(reply.size(), 48u);
    EXPECT_EQ(byteat(reply, 0), 0xE4);
    EXPECT_EQ(reply.substr(24, 8), sent.substr(40, 8));
}

// Requests of other versions, packets that are themselves answers (so that
// two servers never answer each other for ever) and short datagrams get no
// reply, but every datagram is logged.
TEST_F(TimeServerTest, LogsButDoesNotAnswerOthers)
{
    const std::string unanswered[] = {
        request(0x13), // version 2
        request(0x0B), // version 1
        request(0x2B), // version 5
        request(0x24), // version 4 server
        request(0x1C), // version 3 server
        request(0x1A), // version 3 symmetric passive
        request(0x25), // version 4 broadcast
        request(0x1B, 47),
        std::string(),
    };
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    for (const std::string& data : unanswered)
        EXPECT_TRUE(staysunanswered(peer, data)) << data.size() << " bytes, first " << (data.empty() ? 0 : data[0]);
    EXPECT_EQ(logmessages(folder, 10), std::vector<std::string>(std::size(unanswered), "incoming 127.0.0.1"));
}

// A datagram that could not be read came from nobody: it is dropped unlogged.
TEST_F(TimeServerTest, DropsAFailedReadWithoutALine)
{
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    uint8_t buffer[1024] = {0x1B};
    nexio::tdatagram failed;
    failed.data = buffer;
    failed.length = -1;
    failed.sourcelength = 28;
    handlerequest(*(*timeserverstate.listeners)[0], failed);
    EXPECT_TRUE(logmessages(folder, 10).empty());
    EXPECT_EQ(buffer[0], 0x1B);
}

// Each comma-separated address of ServerInterface is a listener of its own
// on the same port. (Wine binds an address of a local subnet other than
// 127.0.0.1 as the wildcard address of that interface, which a listener
// holding its port to itself does not share: the two addresses are of the
// two families.)
TEST_F(TimeServerTest, ListensOnEveryAddress)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    ASSERT_TRUE(openlistener("::1", port));
    ASSERT_EQ(timeserverstate.listeners->size(), 2u);
    tpeer peer4("127.0.0.1", sockdgram), peer6("::1", sockdgram);
    EXPECT_EQ(byteat(ask(peer6, request(0x1B), "::1"), 0), 0xDC);
    EXPECT_EQ(byteat(ask(peer4, request(0x23), "127.0.0.1"), 0), 0xE4);
    EXPECT_EQ(logmessages(folder, 10), (std::vector<std::string>{"incoming ::1", "incoming 127.0.0.1"}));
}

TEST_F(TimeServerTest, ListensOnIpv6Loopback)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    ASSERT_TRUE(openlistener("::1", port));
    tpeer peer("::1", sockdgram);
    EXPECT_EQ(byteat(ask(peer, request(0x23), "::1"), 0), 0xE4);
    EXPECT_EQ(replysource, "::1");
    EXPECT_EQ(logmessages(folder, 10), std::vector<std::string>{"incoming ::1"});
}

// True when a plain UDP socket of address's family can be made here but
// not bound to address.
bool bindrefused(const std::string& address)
{
    const tsockaddrbuf local = sockaddrof(address, 0);
    const tsockfd fd = sockopen(sockaddrfamily(local), sockdgram, 0);
    if (fd == nosocket)
        return false;
    const bool refused = sockbind(fd, local, sockaddrsize(local)) != 0;
    sockclose(fd);
    return refused;
}

// Addresses of no network (documentation addresses), used only to bind to.
// Wine binds any IPv4 address but 127.0.0.1 as the wildcard address of an
// interface, so there only the IPv6 one is refused.
const char* const offmachine[] = {"203.0.113.1", "2001:db8::1"};

// An address that is not on this machine cannot be listened on: the failure
// is logged and its slot stays empty, but the listeners that did open,
// before or after it, serve.
TEST_F(TimeServerTest, AListenerOffTheMachineSilencesOnlyItself)
{
    int checked = 0;
    for (const std::string address : offmachine) {
        if (!bindrefused(address))
            continue;
        ++checked;
        SCOPED_TRACE(address);
        restart();
        const std::string otherport = decimal(freeport());
        EXPECT_EQ(openlisteners("127.0.0.1," + address, port), 1);
        EXPECT_TRUE(openlistener("127.0.0.1", otherport));
        EXPECT_TRUE(options.Server);
        ASSERT_EQ(timeserverstate.listeners->size(), 3u);
        EXPECT_NE((*timeserverstate.listeners)[0], nullptr);
        EXPECT_EQ((*timeserverstate.listeners)[1], nullptr);
        EXPECT_NE((*timeserverstate.listeners)[2], nullptr);
        const std::vector<std::string> failures = logmessages(folder, 11);
        ASSERT_EQ(failures.size(), 1u);
        const std::string prefix
            = "Failed to open listen port: unable to bind on address " + address + "#" + port + ", error ";
        EXPECT_EQ(failures[0].substr(0, prefix.size()), prefix);
        int32_t code = 0;
        EXPECT_TRUE(parseint32(failures[0].substr(prefix.size()), code)) << failures[0];
        EXPECT_NE(code, 0);

        tpeer peer("127.0.0.1", sockdgram);
        EXPECT_EQ(byteat(ask(peer, request(0x1B), "127.0.0.1"), 0), 0xDC);
        int32_t othernumber = 0;
        ASSERT_TRUE(parseint32(otherport, othernumber));
        peer.sendto(request(0x23), sockaddrof("127.0.0.1", othernumber));
        tsockaddrbuf from{};
        EXPECT_EQ(byteat(peer.receive(from), 0), 0xE4);
        EXPECT_EQ(portof(from), othernumber);
    }
    if (checked == 0)
        GTEST_SKIP() << "every address off the machine can be bound to here";
}

// Only when no listener opens is serving off for the run.
TEST_F(TimeServerTest, ServingIsOffWhenNoListenerOpens)
{
    for (const std::string address : offmachine) {
        if (!bindrefused(address))
            continue;
        EXPECT_EQ(openlisteners(address, port), 0);
        EXPECT_FALSE(options.Server);
        return;
    }
    GTEST_SKIP() << "every address off the machine can be bound to here";
}

// Blanks around the elements of the list are not part of the addresses.
TEST_F(TimeServerTest, IgnoresBlanksAroundEachAddress)
{
    const bool ipv6 = haveipv6loopback();
    const std::string second = ipv6 ? "::1" : "127.0.0.2";
    EXPECT_EQ(openlisteners(" 127.0.0.1 ,\t" + second + " ", port), 2);
    EXPECT_TRUE(logmessages(folder, 11).empty());
    EXPECT_TRUE(options.Server);
    tpeer peer("127.0.0.1", sockdgram);
    EXPECT_EQ(byteat(ask(peer, request(0x23), "127.0.0.1"), 0), 0xE4);
    tpeer other(ipv6 ? "::1" : "127.0.0.1", sockdgram);
    EXPECT_EQ(byteat(ask(other, request(0x23), second), 0), 0xE4);
}

// The query socket's handler never serves: a datagram socket that uses it
// is no listener.
TEST_F(TimeServerTest, AnswersOnlyOnListeners)
{
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    nexio::TNsocket other;
    other.proto = "udp";
    other.host = "127.0.0.1";
    other.port = decimal(freeport());
    other.ondatagram = replydatagram;
    other.listen();
    tpeer peer("127.0.0.1", sockdgram);
    int32_t number = 0;
    ASSERT_TRUE(parseint32(other.port, number));
    peer.sendto(request(0x1B), sockaddrof("127.0.0.1", number));
    runawhile();
    std::string reply;
    tsockaddrbuf from{};
    EXPECT_FALSE(peer.tryreceive(reply, from));
    EXPECT_TRUE(logmessages(folder, 10).empty());
}

// True when this platform stamps a datagram's arrival itself.
bool stampsarrivals()
{
    const tsockfd fd = sockopen(afinet, sockdgram, 0);
    const bool stamps = socksetarrivalstamps(fd);
    sockclose(fd);
    return stamps;
}

// The receive time of a request is when it arrived, not when the loop got
// round to it: a request that waits 20 ms while the loop is busy is served
// with the time it arrived, and the transmit time is read after the wait.
TEST_F(TimeServerTest, ServesTheArrivalTimeOfARequestThatWaited)
{
    if (!stampsarrivals())
        GTEST_SKIP() << "arrivals are not stamped by the system here";
    tdryrunclock realtime;
    tclockfixture clockfixture(realtime);
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    int32_t number = 0;
    ASSERT_TRUE(parseint32(port, number));
    const timefloat before = gettimefloat();
    peer.sendto(request(0x23), sockaddrof("127.0.0.1", number));
    const timefloat sent = gettimefloat();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const timefloat waited = gettimefloat();
    tsockaddrbuf from{};
    const std::string reply = peer.receive(from);
    ASSERT_EQ(reply.size(), 48u);
    // The stamp is brought into our frame by reading two clocks, which a busy
    // machine may read apart; far below the 20 ms wait the test tells apart.
    const timefloat slack = 0.002L;
    const tntpheader header = *decodeheader(reinterpret_cast<const uint8_t*>(reply.data()), 48);
    const timefloat received = ntptofloat(header.rectime);
    const timefloat transmitted = ntptofloat(header.xmttime);
    EXPECT_LE(before, received + slack);
    EXPECT_LE(received, sent + slack);
    EXPECT_LE(waited, transmitted + slack);
}

// A reply of the rate limit: the alarm, stratum 0 and "RATE".
bool israte(const std::string& reply)
{
    return reply.size() == 48 && (byteat(reply, 0) & 0xC0) == 0xC0 && byteat(reply, 1) == 0
        && reply.substr(12, 4) == "RATE";
}

// A client over ServerRateLimit gets one RATE reply and then silence, and
// one log line; another client is still answered. The simulated clock
// hardly moves meanwhile, so no token comes back.
TEST_F(TimeServerTest, AClientOverTheLimitGetsOneRateReplyAndThenSilence)
{
    options.ServerRateLimit = 5;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(israte(ask(peer, request(0x23)))) << i;
    EXPECT_TRUE(israte(ask(peer, request(0x23))));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(staysunanswered(peer, request(0x23))) << i;
    // Wine sends from 127.0.0.1 whatever other IPv4 loopback address a
    // socket is bound to: the other client asks over IPv6 where it can.
    const bool ipv6 = haveipv6loopback();
    ASSERT_TRUE(!ipv6 || openlistener("::1", port));
    tpeer other(ipv6 ? "::1" : "127.0.0.2", sockdgram);
    const std::string reply = ask(other, request(0x23), ipv6 ? "::1" : "127.0.0.1");
    EXPECT_EQ(reply.size(), 48u);
    EXPECT_FALSE(israte(reply));
    EXPECT_EQ(
        logmessages(folder, 11), std::vector<std::string>{"rate limit exceeded, replies withheld from 127.0.0.1"});
}

// The limit's buckets run on the monotonic clock: a client asking once
// every two seconds under ServerRateLimit=1 stays within it across a step of
// our own clock by -600 s and one of another program by +100 s.
TEST_F(TimeServerTest, AStepOfTheClockChangesNothingAClientMaySend)
{
    options.ServerRateLimit = 1;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    EXPECT_FALSE(israte(ask(peer, request(0x23))));
    clock.advance(2);
    adjustclock(-600);
    EXPECT_EQ(systemclockstate.appliedadjustment, -600);
    for (int i = 0; i < 3; ++i) {
        const std::string reply = ask(peer, request(0x23));
        EXPECT_EQ(reply.size(), 48u) << i;
        EXPECT_FALSE(israte(reply)) << i;
        clock.advance(2);
    }
    clock.stepsystemclock(100);
    clock.advance(2);
    EXPECT_FALSE(israte(ask(peer, request(0x23))));
    EXPECT_TRUE(logmessages(folder, 11).empty());
}

// The good datagrams of a batch that mixes them with random ones.
struct tbatch {
    std::vector<std::string> datagrams;
    std::vector<std::string> goodtransmits; // the transmit timestamps of those that must be answered
};

// Random datagrams of every length from first to last, a good request after
// every seventh, of the same length when that is even and above 1100 bytes.
tbatch mixedbatch(std::mt19937& random, size_t first, size_t last)
{
    tbatch batch;
    for (size_t length = first; length <= last; ++length) {
        std::string data(length, '\0');
        for (char& c : data)
            c = static_cast<char>(random());
        // The random ones are never requests: their version is 0.
        if (!data.empty())
            data[0] = static_cast<char>(data[0] & 0xC7);
        batch.datagrams.push_back(data);
        if (length % 7 == 0) {
            // Some good ones are longer than the receive buffer too.
            std::string good = request(0x23, length > 1100 && length % 2 == 0 ? length : 48 + length % 3);
            for (size_t b = 40; b < 48; ++b)
                good[b] = static_cast<char>(random());
            batch.datagrams.push_back(good);
            batch.goodtransmits.push_back(good.substr(40, 8));
        }
    }
    return batch;
}

// Datagrams of 0 to 2000 bytes of random contents, in batches that the loop
// reads at once, crash nothing and are never answered; the good requests
// among them each get one 48-byte reply. Those longer than the receive
// buffer are read cut to it.
TEST_F(TimeServerTest, AnswersExactlyTheGoodOnesOfAMixedBatch)
{
    options.IncomingLogLimit = 0;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    int32_t number = 0;
    ASSERT_TRUE(parseint32(port, number));
    std::mt19937 random(13);
    std::vector<std::string> expected;
    std::vector<std::string> answered;
    size_t sent = 0;
    for (size_t first = 0; first <= 2000; first += 20) {
        const tbatch batch = mixedbatch(random, first, std::min<size_t>(first + 19, 2000));
        for (const std::string& data : batch.datagrams)
            peer.sendto(data, sockaddrof("127.0.0.1", number));
        sent += batch.datagrams.size();
        expected.insert(expected.end(), batch.goodtransmits.begin(), batch.goodtransmits.end());
        ASSERT_TRUE(rununtil([&] { return logmessages(folder, 10).size() >= sent; })) << "batch from " << first;
        std::string reply;
        tsockaddrbuf from{};
        while (peer.tryreceive(reply, from)) {
            EXPECT_EQ(reply.size(), 48u);
            answered.push_back(reply.substr(24, 8));
        }
    }
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(logmessages(folder, 10).size(), sent);
}

// The writes of the log, each with the number of lines it carried.
struct tcountingwriter {
    static inline std::vector<size_t> lines;
    static size_t write(tfilehandle file, const char* data, size_t size)
    {
        lines.push_back(static_cast<size_t>(std::count(data, data + size, '\n')));
        return systemfilewrite(file, data, size);
    }
};

// The lines of one read's requests go into the file in one write, before
// any of their replies: a reply never arrives before its line is in the
// file, and where the system reads datagrams in batches sixteen requests
// sent at once take fewer writes than lines.
TEST_F(TimeServerTest, TheLinesOfOneReadGoIntoTheFileInOneWrite)
{
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    int32_t number = 0;
    ASSERT_TRUE(parseint32(port, number));
    tcountingwriter::lines.clear();
    filewriter = tcountingwriter::write;
    for (int i = 0; i < 16; ++i)
        peer.sendto(request(0x23), sockaddrof("127.0.0.1", number));
    size_t replies = 0;
    bool linefirst = true;
    const bool all = rununtil([&] {
        std::string reply;
        tsockaddrbuf from{};
        while (peer.tryreceive(reply, from)) {
            ++replies;
            const size_t written = logmessages(folder, 10).size();
            linefirst = linefirst && written >= replies;
        }
        return replies == 16;
    });
    filewriter = systemfilewrite;
    ASSERT_TRUE(all);
    EXPECT_TRUE(linefirst);
    EXPECT_EQ(logmessages(folder, 10).size(), 16u);
    size_t lines = 0;
    for (size_t count : tcountingwriter::lines)
        lines += count;
    EXPECT_EQ(lines, 16u);
    if (nexio::sockbatchmax > 1) {
        EXPECT_LT(tcountingwriter::lines.size(), 16u);
    }
}

// Under IncomingLogLimit the first requests of a second are logged as ever;
// the rest are counted, and one line tells how many went unlogged and from
// how many addresses, at the first request of a later second or the tick.
TEST_F(TimeServerTest, IncomingLinesBeyondTheLimitAreCountedInOneLineASecond)
{
    options.IncomingLogLimit = 5;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    tpeer peer("127.0.0.1", sockdgram);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ask(peer, request(0x23)).size(), 48u) << i;
    EXPECT_EQ(logmessages(folder, 10).size(), 5u);
    clock.advance(1);
    timeservertick();
    clock.advance(1);
    timeservertick();
    EXPECT_EQ(ask(peer, request(0x23)).size(), 48u);
    const std::vector<std::string> expected{"incoming 127.0.0.1", "incoming 127.0.0.1", "incoming 127.0.0.1",
        "incoming 127.0.0.1", "incoming 127.0.0.1", "not logged: 15 incoming requests from 1 addresses",
        "incoming 127.0.0.1"};
    EXPECT_EQ(logmessages(folder, 10), expected);
}

struct tdestinationcase {
    const char* listener;
    const char* asked;
};

// Whether a datagram sent from a socket bound to 127.0.0.5 arrives from
// that address; Wine sends from 127.0.0.1 whatever other IPv4 loopback
// address a socket is bound to.
bool keepsloopbacksources()
{
    tpeer sender("127.0.0.5", sockdgram);
    tpeer receiver("127.0.0.1", sockdgram);
    sender.sendto("probe", sockaddrof("127.0.0.1", receiver.port()));
    tsockaddrbuf from{};
    receiver.receive(from);
    return addressof(from) == "127.0.0.5";
}

// A listener on a wildcard address answers each request from the address
// it was sent to, IPv4 through its companion as much as IPv6; a listener
// on one address answers from it as before. Where the system does not keep
// the sources of loopback addresses (Wine), the case of 127.0.0.5 shows
// only that it is answered.
TEST_F(TimeServerTest, AWildcardListenerAnswersFromTheAddressAsked)
{
    const bool ipv6 = haveipv6loopback();
    const bool sourceskept = keepsloopbacksources();
    const tdestinationcase cases[] = {{"0.0.0.0", "127.0.0.1"}, {"0.0.0.0", "127.0.0.5"}, {"::", "::1"},
        {"::", "127.0.0.5"}, {"127.0.0.1", "127.0.0.1"}};
    for (const tdestinationcase& c : cases) {
        const bool v6 = std::string(c.listener) == "::" || std::string(c.asked) == "::1";
        if (v6 && !ipv6)
            continue;
        restart();
        ASSERT_TRUE(openlistener(c.listener, port)) << c.listener;
        tpeer peer(std::string(c.asked) == "::1" ? "::1" : "127.0.0.1", sockdgram);
        const std::string reply = ask(peer, request(0x23), c.asked);
        EXPECT_EQ(reply.size(), 48u) << c.listener << " asked at " << c.asked;
        if (std::string(c.asked) != "127.0.0.5" || sourceskept) {
            EXPECT_EQ(replysource, c.asked) << c.listener;
        }
    }
}

// The "rate limit exceeded" lines share IncomingLogLimit's budget with the
// "incoming " lines: a flood from ever new addresses writes no more lines a
// second than the limit, and the summary counts what each kind left out.
TEST_F(TimeServerTest, RateLimitLinesShareTheIncomingLineBudget)
{
    if (!keepsloopbacksources())
        GTEST_SKIP() << "this system sends from 127.0.0.1 whatever loopback address a socket is bound to";
    options.IncomingLogLimit = 5;
    options.ServerRateLimit = 1;
    ASSERT_TRUE(openlistener("127.0.0.1", port));
    constexpr int clients = 20;
    for (int i = 0; i < clients; ++i) {
        tpeer peer("127.0.0." + std::to_string(2 + i), sockdgram);
        EXPECT_FALSE(israte(ask(peer, request(0x23)))) << i;
        EXPECT_TRUE(israte(ask(peer, request(0x23)))) << i;
    }
    const size_t incoming = logmessages(folder, 10).size(), ratelines = logmessages(folder, 11).size();
    EXPECT_EQ(incoming + ratelines, 5u);
    clock.advance(1);
    timeservertick();
    const std::vector<std::string> requests = logmessages(folder, 10), rates = logmessages(folder, 11);
    ASSERT_EQ(requests.size(), incoming + 1);
    ASSERT_EQ(rates.size(), ratelines + 1);
    EXPECT_TRUE(requests.back().starts_with(
        "not logged: " + std::to_string(2 * clients - incoming) + " incoming requests from "))
        << requests.back();
    EXPECT_TRUE(rates.back().starts_with(
        "not logged: " + std::to_string(clients - ratelines) + " rate limit lines, replies withheld from "))
        << rates.back();
}

} // namespace
