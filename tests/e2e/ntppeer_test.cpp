// The test NTP peer answers as it was told: checked with a bare client on
// loopback, so the whole-program tests can trust what it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "e2e/ntppeer.h"
#include "e2e/peersocket.h"
#include "ntp/ntppacket.h"

namespace {

struct tanswer {
    int32_t length = -1;
    // Larger than the 48 bytes expected, so a reply that is too long shows in length instead of
    // being cut to fit.
    uint8_t packet[64] = {};
    tpeeraddr source;
    double elapsed = 0;
    double sent = 0; // real clock just before sending
    double received = 0; // real clock just after receiving
};

// Sends one client request with the given transmit timestamp and waits up to
// 2 s for an answer.
tanswer ask(const tntppeer& peer, const uint8_t* transmit)
{
    // The socket takes the peer's address family, and port 0 gives the client a port of the
    // system's choice.
    tpeerfd fd = peeropen(tpeeraddr{peer.address().ipv6, 0x7f000001, 0}, 2000);
    // An ASSERT_ macro returns without a value and cannot be used in a function that returns an
    // answer, so a failure here is noted and the run goes on.
    EXPECT_GE(fd, 0);
    uint8_t request[48] = {makelivnmode(leapnone, ntpversion, modeclient)};
    std::memcpy(request + 40, transmit, 8);
    tanswer answer;
    answer.sent = realnow();
    // Elapsed time comes from the steady clock, which a step of the real clock cannot disturb;
    // sent and received use the real clock because they are compared with the peer's timestamps.
    auto begin = std::chrono::steady_clock::now();
    peersend(fd, request, 48, peer.address());
    answer.length = peerreceive(fd, answer.packet, sizeof answer.packet, answer.source);
    answer.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    answer.received = realnow();
    peerclose(fd);
    return answer;
}

// The peer copies these bytes without reading them as a time. They all differ, so a shifted or
// reordered copy would fail the comparison.
const uint8_t transmit[8] = {0xE9, 0x1D, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};

TEST(NtpPeer, ACorrectReplyCarriesTheOffsetClockAndEchoesTheTransmitTimestamp)
{
    tntppeer peer(2.5, 3, {}, "::1");
    ASSERT_TRUE(peer.serving());
    tanswer answer = ask(peer, transmit);
    ASSERT_EQ(answer.length, 48);
    EXPECT_EQ(answer.packet[0], 0x1C); // LI 0, version 3, server
    EXPECT_EQ(answer.packet[1], 3);
    EXPECT_EQ(std::memcmp(answer.packet + 12, "\x7f\x00\x00\x01", 4), 0);
    EXPECT_EQ(std::memcmp(answer.packet + 24, transmit, 8), 0);
    // Between the readings around the request, up to the timestamp's random low bits.
    const double served = ntpunixseconds(answer.packet + 40) - 2.5;
    EXPECT_GE(served, answer.sent - 0.001);
    EXPECT_LE(served, answer.received + 0.001);
    EXPECT_TRUE(answer.source.ipv6);
    EXPECT_EQ(answer.source.port, peer.port());
    // The answer can arrive before the peer has stored the request, so the list is read only after
    // stop() has joined the thread.
    const auto& requests = peer.stop();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].replyport, peer.port());
}

TEST(NtpPeer, AnswersFollowTheirListAndTheLastRepeats)
{
    tntppeer peer(0, 2, {{tpeerfault::kiss, "DENY"}, {tpeerfault::alarm}});
    ASSERT_TRUE(peer.serving());
    tanswer kiss = ask(peer, transmit);
    ASSERT_EQ(kiss.length, 48);
    EXPECT_EQ(kiss.packet[1], 0);
    EXPECT_EQ(std::memcmp(kiss.packet + 12, "DENY", 4), 0);
    // Requests 1 and 2 both take answers[1], the second because the index is held at the last
    // entry.
    for (int i = 0; i < 2; ++i) {
        tanswer alarm = ask(peer, transmit);
        ASSERT_EQ(alarm.length, 48);
        EXPECT_EQ(leapof(alarm.packet[0]), leapalarm);
        // The alarm changes only the leap bits, so the stratum is still the one the peer was
        // given.
        EXPECT_EQ(alarm.packet[1], 2);
    }
    EXPECT_EQ(peer.requestcount(), 3);
}

TEST(NtpPeer, FaultyAnswers)
{
    tntppeer wrongport(0, 2, {{tpeerfault::wrongport}});
    tanswer answer = ask(wrongport, transmit);
    ASSERT_EQ(answer.length, 48);
    EXPECT_NE(answer.source.port, wrongport.port());
    EXPECT_EQ(answer.source.port, wrongport.stop()[0].replyport);

    tntppeer wrongoriginate(0, 2, {{tpeerfault::wrongoriginate}});
    answer = ask(wrongoriginate, transmit);
    ASSERT_EQ(answer.length, 48);
    EXPECT_NE(std::memcmp(answer.packet + 24, transmit, 8), 0);
    EXPECT_EQ(std::memcmp(answer.packet + 24, wrongoriginate.stop()[0].originate.data(), 8), 0);

    tntppeer zerotransmit(0, 2, {{tpeerfault::zerotransmit}});
    answer = ask(zerotransmit, transmit);
    ASSERT_EQ(answer.length, 48);
    EXPECT_EQ(std::memcmp(answer.packet + 40, "\0\0\0\0\0\0\0\0", 8), 0);

    tntppeer dispersed(0, 2, {{tpeerfault::dispersed}});
    answer = ask(dispersed, transmit);
    ASSERT_EQ(answer.length, 48);
    EXPECT_EQ(std::vector<uint8_t>(answer.packet + 8, answer.packet + 12), (std::vector<uint8_t>{0, 100, 1, 0}));

    tntppeer shortpacket(0, 2, {{tpeerfault::shortpacket}});
    EXPECT_EQ(ask(shortpacket, transmit).length, 47);

    tntppeer silent(0, 2, {{tpeerfault::silent}});
    EXPECT_EQ(ask(silent, transmit).length, -1);
    EXPECT_EQ(silent.requestcount(), 1);
}

TEST(NtpPeer, ALateAnswerClaimsNoProcessingTime)
{
    tntppeer late(0, 2, {{.fault = tpeerfault::late, .latency = 0.3}});
    tanswer answer = ask(late, transmit);
    ASSERT_EQ(answer.length, 48);
    // sleep_for lasts at least as long as asked, so the lower bound needs no tolerance.
    EXPECT_GE(answer.elapsed, 0.3);
    // The receive time is taken after the delay: what lies between it and
    // the transmit time fits in the round trip beside the delay.
    EXPECT_LE(ntpunixseconds(answer.packet + 40) - ntpunixseconds(answer.packet + 32), answer.elapsed - 0.3 + 0.001);
}

TEST(NtpPeer, FallsSilentAfterTheGivenTime)
{
    const double before = realnow();
    tntppeer peer(0, 2, {}, "127.0.0.1", 0, 1.0);
    const double after = realnow();
    ASSERT_TRUE(peer.serving());
    // The silence begins between before + 1 s and after + 1 s.
    tanswer early = ask(peer, transmit);
    if (early.received < before + 1.0) {
        EXPECT_EQ(early.length, 48);
    }
    while (realnow() <= after + 1.0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ask(peer, transmit).length, -1);
    EXPECT_EQ(peer.requestcount(), 2);
}

TEST(NtpPeer, FaultNames)
{
    tpeerfault fault = tpeerfault::none;
    EXPECT_TRUE(parsepeerfault("zerotransmit", fault));
    EXPECT_EQ(fault, tpeerfault::zerotransmit);
    // A name in the wrong case is refused, and the next line checks that the earlier value
    // survives the refusal.
    EXPECT_FALSE(parsepeerfault("ZeroTransmit", fault));
    EXPECT_EQ(fault, tpeerfault::zerotransmit);
}

TEST(NtpPeer, OnlyLoopbackAddressesAreServed)
{
    EXPECT_EQ(peeropen(tpeeraddr{false, 0x0a000001, 0}, 100), -1);
    EXPECT_EQ(peeropen(tpeeraddr{false, 0, 0}, 100), -1);
    EXPECT_FALSE(tntppeer(0, 2, {}, "0.0.0.0").serving());
    EXPECT_FALSE(tntppeer(0, 2, {}, "localhost").serving());
    tpeeraddr addr;
    EXPECT_TRUE(parsepeeraddress("127.0.0.7", addr));
    EXPECT_EQ(peeraddresstext(addr), "127.0.0.7");
    EXPECT_FALSE(parsepeeraddress("127.0.0.255", addr));
    EXPECT_FALSE(parsepeeraddress("::2", addr));
    // The simulated network's addresses only for a peer under clknetsim.
    EXPECT_FALSE(parsepeeraddress("192.168.123.1", addr));
    EXPECT_EQ(peeropen(tpeeraddr{false, 0xc0a87b01, 0}, 100), -1);
}

} // namespace
