// The rate limit's table of clients on its own: tokens that come back with
// time, one RATE reply per second and one log line per minute for a client
// over the limit, a table that stays bounded under a flood from spoofed
// addresses while the clients seen recently keep their state and the rest
// share the overflow's bucket, IPv6 clients per /64, and the keyed hash.
#include "server/ratelimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

nexio::tipaddress v4(uint32_t number)
{
    nexio::tipaddress address;
    address.family = nexio::ipfamilyv4;
    for (int i = 0; i < 4; ++i)
        address.address[i] = static_cast<uint8_t>(number >> (24 - 8 * i));
    return address;
}

class RateLimit : public testing::Test {
protected:
    void SetUp() override { ratelimitstate = tratelimitstate{}; }
    void TearDown() override { ratelimitstate = tratelimitstate{}; }
};

TEST_F(RateLimit, WithoutALimitEveryRequestIsAnsweredAndNoneRemembered)
{
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(checkrate(v4(1), 1000, 0).decision, tratedecision::answer);
    EXPECT_TRUE(ratelimitstate.clients.empty());
}

// Two requests a second: two are answered at once, the third gets the
// kiss, later ones silence until a token comes back; the next kiss comes a
// second after the first, the next log line a minute after the first.
TEST_F(RateLimit, AClientOverTheLimitGetsOneKissPerSecondAndOneLogLinePerMinute)
{
    const nexio::tipaddress client = v4(0x0A000001);
    EXPECT_EQ(checkrate(client, 1000, 2).decision, tratedecision::answer);
    EXPECT_EQ(checkrate(client, 1000, 2).decision, tratedecision::answer);
    const tratecheck first = checkrate(client, 1000, 2);
    EXPECT_EQ(first.decision, tratedecision::kiss);
    EXPECT_TRUE(first.logit);
    const tratecheck second = checkrate(client, 1000.1, 2);
    EXPECT_EQ(second.decision, tratedecision::silence);
    EXPECT_FALSE(second.logit);
    EXPECT_EQ(checkrate(client, 1000.6, 2).decision, tratedecision::answer);
    EXPECT_EQ(checkrate(client, 1000.6, 2).decision, tratedecision::silence);
    EXPECT_EQ(checkrate(client, 1001.0, 2).decision, tratedecision::answer);
    const tratecheck later = checkrate(client, 1001.0, 2);
    EXPECT_EQ(later.decision, tratedecision::kiss);
    EXPECT_FALSE(later.logit);
    EXPECT_EQ(checkrate(client, 1001.0, 2).decision, tratedecision::silence);
    // Flat out for a minute, every request over the limit but a couple.
    int logged = 0;
    for (double t = 1001.0; t < 1061.0; t += 0.01)
        logged += checkrate(client, t, 2).logit ? 1 : 0;
    EXPECT_EQ(logged, 1);
}

// Another address has a bucket of its own.
TEST_F(RateLimit, OtherClientsKeepTheirOwnTokens)
{
    for (int i = 0; i < 5; ++i)
        checkrate(v4(1), 1000, 3);
    EXPECT_EQ(checkrate(v4(2), 1000, 3).decision, tratedecision::answer);
    nexio::tipaddress v6{};
    v6.family = nexio::ipfamilyv6;
    v6.address[15] = 1;
    EXPECT_EQ(checkrate(v6, 1000, 3).decision, tratedecision::answer);
}

nexio::tipaddress v6(uint64_t prefix, uint64_t host)
{
    nexio::tipaddress address;
    address.family = nexio::ipfamilyv6;
    for (int i = 0; i < 8; ++i) {
        address.address[i] = static_cast<uint8_t>(prefix >> (56 - 8 * i));
        address.address[8 + i] = static_cast<uint8_t>(host >> (56 - 8 * i));
    }
    return address;
}

// A flood from 100,000 spoofed addresses within one second fills the table
// to its bound and no further; beyond it every new address shares one
// bucket, so the flood gets no more answers than the table's first clients
// and the limit of one more; a client that keeps asking stays limited.
TEST_F(RateLimit, AFloodOfNewAddressesGetsNoMoreThanTheOverflowsLimit)
{
    const nexio::tipaddress steady = v4(0xC0000201);
    for (int i = 0; i < 3; ++i)
        checkrate(steady, 1000, 1);
    size_t answered = 0;
    size_t overflowed = 0;
    for (uint32_t i = 0; i < 100000; ++i) {
        const tratecheck check = checkrate(v4(0x64000000 + i), 1000 + i * 0.000009, 1);
        answered += check.decision == tratedecision::answer ? 1 : 0;
        overflowed += check.overflow ? 1 : 0;
        if (i % 1000 == 0) {
            EXPECT_EQ(checkrate(steady, 1000 + i * 0.000009, 1).decision, tratedecision::silence);
        }
        ASSERT_LE(ratelimitstate.clients.size(), ratelimitstate.maxclients);
    }
    EXPECT_EQ(ratelimitstate.clients.size(), ratelimitstate.maxclients);
    EXPECT_EQ(ratelimitstate.recent.size(), ratelimitstate.maxclients);
    EXPECT_LE(answered, ratelimitstate.maxclients - 1 + 2);
    EXPECT_EQ(overflowed, 100000 - (ratelimitstate.maxclients - 1));
}

// Cycling over 100,000 sources for ten seconds: every client that finds no
// room shares the overflow's bucket, and a client the table forgot had
// been silent for a whole refill time. The answers stay within what the
// table's own clients may ask plus the overflow's limit.
TEST_F(RateLimit, CyclingOverManySourcesGetsNoMoreThanTheLimitAllows)
{
    size_t answered = 0;
    size_t answeredoverflow = 0;
    const double span = 10;
    const uint32_t sources = 100000;
    const uint32_t requests = 1000000;
    for (uint32_t i = 0; i < requests; ++i) {
        const tratecheck check = checkrate(v4(0x64000000 + i % sources), 1000 + span * i / requests, 1);
        if (check.decision == tratedecision::answer) {
            ++answered;
            answeredoverflow += check.overflow ? 1 : 0;
        }
    }
    EXPECT_LE(answeredoverflow, static_cast<size_t>(span) + 1);
    // Each of the table's clients is seen once a second, at the limit.
    EXPECT_LE(answered, ratelimitstate.maxclients * static_cast<size_t>(span + 1) + static_cast<size_t>(span) + 1);
}

// A busy server's clients, 12,000 addresses each asking once a second: a
// client needs its entry only until its bucket is full again, so the table
// holds them all and every request is answered, at the limit of 20 as at
// the limit of 1 (where each entry is held for the whole second, and the
// clients ask a little less often than once a second, as real ones do).
TEST_F(RateLimit, TwelveThousandClientsAskingOnceASecondAreAllAnswered)
{
    for (const auto& [rate, period] : {std::pair{20, 1.0}, std::pair{1, 1.05}}) {
        ratelimitstate = tratelimitstate{};
        const uint32_t clients = 12000;
        size_t unanswered = 0;
        size_t overflowed = 0;
        for (int second = 0; second < 10; ++second)
            for (uint32_t i = 0; i < clients; ++i) {
                const tratecheck check
                    = checkrate(v4(0x7F000000 + 0x100 + i), 1000 + period * (second + double(i) / clients), rate);
                unanswered += check.decision == tratedecision::answer ? 0 : 1;
                overflowed += check.overflow ? 1 : 0;
            }
        EXPECT_EQ(unanswered, 0u) << rate;
        EXPECT_EQ(overflowed, 0u) << rate;
        EXPECT_LE(ratelimitstate.clients.size(), ratelimitstate.maxclients);
    }
}

// One more source than the table holds, taken in turn, each asking twice
// as often as the limit: the table forgets only clients whose buckets are
// full again, so no source gets more than its own limit by being
// forgotten, and those that find no room share one limit.
TEST_F(RateLimit, RotatingSourcesGetNoMoreThanTheLimitInTotal)
{
    ratelimitstate.maxclients = 4096;
    const uint32_t sources = 4097;
    const int32_t rate = 2;
    const int seconds = 10;
    std::vector<int> answered(sources);
    int overflowanswered = 0;
    for (int round = 0; round < 2 * rate * seconds; ++round)
        for (uint32_t i = 0; i < sources; ++i) {
            const double now = 1000 + (round + double(i) / sources) / (2 * rate);
            const tratecheck check = checkrate(v4(0x64000000 + i), now, rate);
            if (check.decision != tratedecision::answer)
                continue;
            if (check.overflow)
                ++overflowanswered;
            else
                ++answered[i];
        }
    EXPECT_LE(*std::max_element(answered.begin(), answered.end()), rate * (seconds + 1));
    EXPECT_LE(overflowanswered, rate * (seconds + 1));
}

// The least recently seen client makes room for a new one once it has been
// silent for a second, when its bucket is full again: the new client gets
// a bucket of its own.
TEST_F(RateLimit, AClientSilentForASecondMakesRoom)
{
    ratelimitstate.maxclients = 2;
    checkrate(v4(1), 1000, 1);
    checkrate(v4(2), 1000.5, 1);
    EXPECT_TRUE(checkrate(v4(3), 1000.9, 1).overflow);
    const tratecheck fresh = checkrate(v4(3), 1001.0, 1);
    EXPECT_FALSE(fresh.overflow);
    EXPECT_EQ(fresh.decision, tratedecision::answer);
    EXPECT_EQ(ratelimitstate.clients.count(v4(1)), 0u);
}

// Every address of one IPv6 /64 is the same client; another /64 is another.
TEST_F(RateLimit, AnIpv6Slash64CountsAsOneClient)
{
    for (uint64_t host = 1; host <= 3; ++host)
        EXPECT_EQ(checkrate(v6(0x20010db800000001ULL, host * 0x1111), 1000, 3).decision, tratedecision::answer);
    EXPECT_EQ(checkrate(v6(0x20010db800000001ULL, 0xffff), 1000, 3).decision, tratedecision::kiss);
    EXPECT_EQ(checkrate(v6(0x20010db800000002ULL, 1), 1000, 3).decision, tratedecision::answer);
    EXPECT_EQ(ratelimitstate.clients.size(), 2u);
}

// Addresses that differ only where an unkeyed hash would fold them
// together spread over the table's buckets like random ones: 65,536
// addresses of 127/8 whose last two bytes are equal, in a table big enough
// for all, leave no bucket crowded.
TEST_F(RateLimit, NoSetOfAddressesCrowdsOneBucket)
{
    ratelimitstate.maxclients = 1 << 20;
    for (uint32_t i = 0; i < 65536; ++i)
        checkrate(v4(0x7F000000 | (i << 8 & 0xFF0000) | (i & 0xFF00) | (i >> 8 & 0xFF)), 1000, 1);
    size_t crowded = 0;
    for (size_t b = 0; b < ratelimitstate.clients.bucket_count(); ++b)
        crowded = std::max(crowded, ratelimitstate.clients.bucket_size(b));
    EXPECT_LE(crowded, 12u);
}

// The reference vectors of SipHash-2-4: key 00 01 ... 0f over the messages
// 00 01 ... of 0 and of 15 bytes.
TEST(SipHash, MatchesTheReferenceVectors)
{
    const uint64_t key[2] = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    uint8_t message[15];
    for (uint8_t i = 0; i < 15; ++i)
        message[i] = i;
    EXPECT_EQ(siphash24(key, message, 0), 0x726fdb47dd0e0e31ULL);
    EXPECT_EQ(siphash24(key, message, 15), 0xa129ca6149be45e5ULL);
}

} // namespace
