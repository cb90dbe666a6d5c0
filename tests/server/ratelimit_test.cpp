// The rate limit's table of clients on its own: tokens that come back with
// time, one RATE reply per second and one log line per minute for a client
// over the limit, and a table that stays bounded under a flood from spoofed
// addresses while the clients seen recently keep their state.
#include "server/ratelimit.h"

#include <gtest/gtest.h>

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

// A flood from 100,000 spoofed addresses fills the table to its bound and
// no further; a client that keeps asking stays in it and stays limited.
TEST_F(RateLimit, TheTableStaysBoundedUnderAFloodOfSpoofedAddresses)
{
    const nexio::tipaddress steady = v4(0xC0000201);
    for (int i = 0; i < 3; ++i)
        checkrate(steady, 1000, 1);
    for (uint32_t i = 0; i < 100000; ++i) {
        EXPECT_EQ(checkrate(v4(0x64000000 + i), 1000, 1).decision, tratedecision::answer);
        if (i % 1000 == 0) {
            EXPECT_EQ(checkrate(steady, 1000, 1).decision, tratedecision::silence);
        }
        ASSERT_LE(ratelimitstate.clients.size(), ratelimitstate.maxclients);
    }
    EXPECT_EQ(ratelimitstate.clients.size(), ratelimitstate.maxclients);
    EXPECT_EQ(ratelimitstate.recent.size(), ratelimitstate.maxclients);
    // The first spoofed addresses were dropped: they start with a full bucket.
    EXPECT_EQ(checkrate(v4(0x64000000), 1000, 1).decision, tratedecision::answer);
    EXPECT_EQ(checkrate(steady, 1000, 1).decision, tratedecision::silence);
}

} // namespace
