// The datagram handler of a socket: every waiting datagram read in one event
// up to the bound, in order of arrival, and the answers after them; a handler
// that destroys its socket ends the reading; the IPv4 companion's datagrams raised on the "::"
// listener; and the arrival stamp, which tells how long a datagram waited,
// also across a step of ours.
#include "sockettest.h"

#include "base/stampframe.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace nexio;
using namespace sockettest;

namespace {

using DatagramSocket = socketfixture;

std::unique_ptr<TNsocket> udplistener(const std::string& host = "127.0.0.1")
{
    auto socket = std::make_unique<TNsocket>();
    socket->proto = "udp";
    socket->host = host;
    socket->port = decimal(freeport());
    return socket;
}

std::string textof(const tdatagram& datagram)
{
    return std::string(reinterpret_cast<const char*>(datagram.data), static_cast<size_t>(datagram.length));
}

// A hundred datagrams waiting: one event takes as many as the bound and the
// platform allow, and all of them come in order.
TEST_F(DatagramSocket, ReadsWhatIsWaitingUpToTheBoundPerEventInOrder)
{
    auto listener = udplistener();
    std::vector<std::string> received;
    listener->ondatagram = [&](TNsocket&, tdatagram& datagram) { received.push_back(textof(datagram)); };
    listener->listen();
    tpeer peer("127.0.0.1", sockdgram);
    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back("datagram " + decimal(i));
        peer.sendto(sent.back(), sockaddrof("127.0.0.1", std::stoi(listener->port)));
    }
    size_t largest = 0;
    ASSERT_TRUE(rununtil([&] {
        const size_t before = received.size();
        runone();
        largest = std::max(largest, received.size() - before);
        return received.size() >= sent.size();
    }));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(largest, static_cast<size_t>(std::min(datagramsperevent, sockbatchmax)));
}

// The answers of one read are raised after all its datagrams were handled,
// in order of arrival and only for those whose handler asked for one.
TEST_F(DatagramSocket, AnswersFollowOnceEveryDatagramOfTheReadWasHandled)
{
    auto listener = udplistener();
    std::vector<std::string> events;
    listener->ondatagram = [&](TNsocket&, tdatagram& datagram) {
        events.push_back("handle " + textof(datagram));
        datagram.answer = textof(datagram) != "1" && textof(datagram) != "4";
    };
    listener->onanswer = [&](TNsocket&, tdatagram& datagram) { events.push_back("answer " + textof(datagram)); };
    listener->listen();
    tpeer peer("127.0.0.1", sockdgram);
    const int count = 6;
    for (int i = 0; i < count; ++i)
        peer.sendto(decimal(i), sockaddrof("127.0.0.1", std::stoi(listener->port)));
    ASSERT_TRUE(rununtil([&] { return events.size() >= 10; }));
    // All six wait before the first read, so the reads are of the platform's batch size.
    const int read = std::min(count, sockbatchmax);
    std::vector<std::string> expected;
    for (int first = 0; first < count; first += read) {
        for (int i = first; i < std::min(first + read, count); ++i)
            expected.push_back("handle " + decimal(i));
        for (int i = first; i < std::min(first + read, count); ++i)
            if (i != 1 && i != 4)
                expected.push_back("answer " + decimal(i));
    }
    EXPECT_EQ(events, expected);
}

// The query socket releases itself from its handler: the datagrams still
// waiting stay unread, no answer is raised, and nothing of the socket is
// touched afterwards.
TEST_F(DatagramSocket, AHandlerThatDestroysItsSocketEndsTheReading)
{
    TNsocket* listener = udplistener().release();
    int calls = 0;
    int answers = 0;
    listener->ondatagram = [&](TNsocket& socket, tdatagram& datagram) {
        ++calls;
        datagram.answer = true;
        delete &socket;
    };
    listener->onanswer = [&](TNsocket&, tdatagram&) { ++answers; };
    listener->listen();
    tpeer peer("127.0.0.1", sockdgram);
    for (const char* text : {"one", "two", "three"})
        peer.sendto(text, sockaddrof("127.0.0.1", std::stoi(listener->port)));
    ASSERT_TRUE(rununtil([&] { return calls > 0; }));
    runawhile();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(answers, 0);
}

// A "::" listener hears IPv4 clients through its companion, as itself, with
// the sources as plain IPv4.
TEST_F(DatagramSocket, TheCompanionsDatagramsAreRaisedOnTheListener)
{
    if (!haveipv6loopback())
        GTEST_SKIP() << "no IPv6 loopback";
    auto listener = udplistener("");
    std::vector<std::string> sources;
    std::vector<int32_t> lengths;
    TNsocket* sender = nullptr;
    listener->ondatagram = [&](TNsocket& socket, tdatagram& datagram) {
        sender = &socket;
        sources.push_back(addressof(datagram.source));
        lengths.push_back(datagram.sourcelength);
        socket.sendto(datagram.source, datagram.sourcelength, "reply", 5);
    };
    listener->listen();
    ASSERT_NE(listener->v4companion, nullptr);
    tpeer client("127.0.0.1", sockdgram);
    client.sendto("request", sockaddrof("127.0.0.1", std::stoi(listener->port)));
    tsockaddrbuf from{};
    EXPECT_EQ(client.receive(from), "reply");
    EXPECT_EQ(sender, listener.get());
    EXPECT_EQ(sources, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(lengths, std::vector<int32_t>{16});
}

double secondssince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A datagram left waiting for 20 ms is that old when it is handled, where
// the system stamps arrivals; never older than the time since it was sent.
TEST_F(DatagramSocket, TheArrivalStampTellsHowLongADatagramWaited)
{
    auto listener = udplistener();
    double age = -1;
    double sincesent = 0;
    double sincereturned = 0;
    std::chrono::steady_clock::time_point beforesend;
    std::chrono::steady_clock::time_point aftersend;
    listener->ondatagram = [&](TNsocket&, tdatagram& datagram) {
        sincereturned = secondssince(aftersend);
        age = sockarrivalage(datagram.arrival);
        sincesent = secondssince(beforesend);
    };
    listener->listen();
    const bool stamped = socksetarrivalstamps(listener->readfd);
    tpeer peer("127.0.0.1", sockdgram);
    beforesend = std::chrono::steady_clock::now();
    peer.sendto("waits", sockaddrof("127.0.0.1", std::stoi(listener->port)));
    aftersend = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(rununtil([&] { return age >= 0; }));
    // The system's clock and the steady clock may differ by a little.
    const double slack = 0.001;
    EXPECT_LE(age, sincesent + slack);
    if (stamped) {
        EXPECT_GE(age, sincereturned - slack);
    }
}

// The wall clock as a step of ours of +100 s would have left it.
int64_t steppedwallclock()
{
    return static_cast<int64_t>(
               std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count())
        + 100 * 1000000000LL;
}

// A datagram stamped before our own step of the wall clock and read after
// it is as old as it is, not older by the step.
TEST_F(DatagramSocket, AStepOfOursDoesNotAgeADatagramThatWaitedAcrossIt)
{
    auto listener = udplistener();
    double age = -1;
    double sincesent = 0;
    std::chrono::steady_clock::time_point beforesend;
    listener->ondatagram = [&](TNsocket&, tdatagram& datagram) {
        age = sockarrivalage(datagram.arrival);
        sincesent = secondssince(beforesend);
    };
    listener->listen();
    socksetarrivalstamps(listener->readfd);
    tpeer peer("127.0.0.1", sockdgram);
    beforesend = std::chrono::steady_clock::now();
    peer.sendto("waits", sockaddrof("127.0.0.1", std::stoi(listener->port)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const twallclock wallclock = sockwallclock;
    sockwallclock = steppedwallclock;
    notewallstep(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count(),
        100 * 1000000000LL);
    const bool read = rununtil([&] { return age >= 0; });
    sockwallclock = wallclock;
    stampframestate = tstampframestate{};
    ASSERT_TRUE(read);
    EXPECT_LE(age, sincesent + 0.001);
}

} // namespace
