// A whole run of the time server under a loopback flood: several senders
// keep its listener readable at every turn while the first cycle falls due.
// The one-second tick must keep its time through it, so the cycle starts
// when it should, no tick is late and nothing looks like a suspension; the
// server then answers as synchronised.
#include <atomic>
#include <thread>
#include <vector>

#include "e2e/e2erun.h"
#include "e2e/peersocket.h"
#include "ntp/ntppacket.h"

namespace {

// Senders that send client requests to 127.0.0.1:port as fast as they can,
// from a socket each, until stopped; the answers are never read.
class tflood {
public:
    tflood(uint16_t port, int senders)
    {
        for (int i = 0; i < senders; ++i)
            threads.emplace_back([this, port] { send(port); });
    }
    ~tflood() { stop(); }

    // Ends the flood; returns the real clock when the last sender stopped.
    double stop()
    {
        stopping = true;
        for (std::thread& thread : threads)
            if (thread.joinable())
                thread.join();
        return realnow();
    }

private:
    void send(uint16_t port)
    {
        tpeerfd fd = peeropen(tpeeraddr{}, 100);
        if (fd < 0)
            return;
        uint8_t request[48] = {makelivnmode(leapnone, 4, modeclient)};
        while (!stopping)
            peersend(fd, request, sizeof request, tpeeraddr{false, 0x7f000001, port});
        peerclose(fd);
    }

    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

using E2eFlood = te2erun;

TEST_F(E2eFlood, TheTickKeepsItsTimeWhileTheServerIsFlooded)
{
    uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0.05, 2);
    ASSERT_TRUE(peer.serving());
    // Every category but the per-request line, which would fill the log.
    writefile("valtorin.ini",
        "Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\nLogFlags=-1025\r\n");
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    std::this_thread::sleep_for(std::chrono::duration<double>(floodstart));

    double began = realnow();
    double ended = 0;
    {
        tflood flood(port, 4);
        std::this_thread::sleep_for(std::chrono::duration<double>(floodlength));
        ended = flood.stop();
    }
    ASSERT_TRUE(waitforlog("-", 60));
    // A request that meets the flood's last datagrams still filling the
    // listener's buffer is dropped by the system, so the client asks again.
    tserved answer = askserver(port);
    for (int attempt = 1; attempt < 5 && answer.length < 0; ++attempt)
        answer = askserver(port);
    killchild(child);
    const std::vector<tpeerrequest>& requests = peer.stop();

    // The first line of the first cycle is due on the 16th tick after the
    // start, which the flood covered; "starting" carries whole seconds.
    ASSERT_GE(requests.size(), 1u);
    double due = static_cast<double>(find("starting").seconds) + 16;
    ASSERT_LT(began, due - 1);
    EXPECT_GT(requests[0].receivedat, began);
    EXPECT_LT(requests[0].receivedat, ended) << "the cycle waited for the flood to end";
    EXPECT_LT(requests[0].receivedat, due + 4) << "the cycle started late";
    EXPECT_EQ(count("detected suspension"), 0);
    EXPECT_EQ(count("tick late by "), 0);
    ASSERT_EQ(answer.length, 48);
    EXPECT_EQ(leapof(answer.packet[0]), leapnone) << "synchronised";
}

} // namespace
