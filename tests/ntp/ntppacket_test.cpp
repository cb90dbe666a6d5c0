// The NTP packet's wire layout and its timestamps, across the 2036 wrap.
#include "ntp/ntppacket.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "nexio/random.h"
#include "ntp/ntpheader.h"

namespace {

constexpr timefloat twoto32 = 4294967296.0L;

// A timestamp's eight bytes as a packet carries them (as its transmit
// timestamp), and back.
void towire(ntptimestamp ts, uint8_t* bytes)
{
    tntpheader header;
    header.xmttime = ts;
    uint8_t packet[ntpheaderlength];
    encodeheader(header, packet);
    std::memcpy(bytes, packet + 40, 8);
}

ntptimestamp fromwire(const uint8_t* bytes)
{
    uint8_t packet[ntpheaderlength] = {};
    std::memcpy(packet + 40, bytes, 8);
    return decodeheader(packet, ntpheaderlength)->xmttime;
}

// Hands out the words of a fixed sequence in place of the generator.
struct fakewords {
    static inline uint32_t next = 0;
    static inline int drawn = 0;
    static uint32_t draw()
    {
        ++drawn;
        return next;
    }
};

class NtpPacketTest : public testing::Test {
protected:
    void SetUp() override
    {
        saved = nexio::randomword;
        fakewords::drawn = 0;
    }
    void TearDown() override { nexio::randomword = saved; }
    uint32_t (*saved)() = nullptr;
};

struct eracase {
    timefloat sent; // the timestamp's whole value, before the wrap
    timefloat near; // our own time
    timefloat placed;
};

// A received timestamp is placed in the era nearest our own time, on either
// side of the wrap of 2036; zero stays "no time".
TEST(NtpPacket, ReceivedTimestampsArePlacedInTheEraNearestOurs)
{
    const eracase cases[] = {
        {3900000000.5L, 3900000001.0L, 3900000000.5L},
        {twoto32 - 4, twoto32 + 6, twoto32 - 4},
        {twoto32 + 4, twoto32 - 6, twoto32 + 4},
        {twoto32 + 86400, twoto32 + 86410, twoto32 + 86400},
        {2 * twoto32 + 3, 2 * twoto32 - 3, 2 * twoto32 + 3},
    };
    for (const eracase& c : cases) {
        const ntptimestamp ts = floattontp(c.sent);
        EXPECT_NEAR(static_cast<double>(ntptofloatnear(ts, c.near) - c.placed), 0.0, 1.0 / 65536)
            << static_cast<double>(c.sent);
    }
    EXPECT_EQ(ntptofloatnear(0, twoto32 + 10), 0);
}

TEST(NtpPacket, FirstByteFieldsByName)
{
    EXPECT_EQ(makelivnmode(leapnone, ntpversion, modeclient), 0x1B);
    EXPECT_EQ(makelivnmode(leapalarm, 4, modeserver), 0xE4);
    EXPECT_EQ(leapof(0xDC), leapalarm);
    EXPECT_EQ(versionof(0xDC), 3);
    EXPECT_EQ(modeof(0xDC), modeserver);
    EXPECT_EQ(modeof(makelivnmode(leapnone, 4, modesymmetricactive)), 1);
}

} // namespace

TEST(NtpPacket, LayoutIsTheWireFormat)
{
    EXPECT_EQ(offsetof(ntppacket, stratum), 1u);
    EXPECT_EQ(offsetof(ntppacket, precision), 3u);
    EXPECT_EQ(offsetof(ntppacket, rootdelay), 4u);
    EXPECT_EQ(offsetof(ntppacket, rootdispersion), 8u);
    EXPECT_EQ(offsetof(ntppacket, refid), 12u);
    EXPECT_EQ(offsetof(ntppacket, reftime), 16u);
    EXPECT_EQ(offsetof(ntppacket, orgtime), 24u);
    EXPECT_EQ(offsetof(ntppacket, rectime), 32u);
    EXPECT_EQ(offsetof(ntppacket, xmttime), 40u);
}

TEST(NtpPacket, Swap32ReversesBytes)
{
    EXPECT_EQ(swap32(0x12345678), 0x78563412u);
    EXPECT_EQ(swap32(swap32(0xF0000001)), 0xF0000001u);
}

TEST(NtpPacket, ZeroTimestampReadsAsZero)
{
    const uint8_t ts[8] = {};
    EXPECT_EQ(ntptofloat(fromwire(ts)), 0.0L);
}

TEST(NtpPacket, NtpToFloatReadsBigEndian)
{
    const uint8_t ts[8] = {0xE7, 0x3C, 0x8F, 0x00, 0x40, 0x00, 0x00, 0x00};
    EXPECT_EQ(ntptofloat(fromwire(ts)), 0xE73C8F00u + 0.25L);
    const uint8_t top[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_LT(ntptofloat(fromwire(top)), twoto32);
}

TEST_F(NtpPacketTest, HalfSecondHasRandomLowerHalf)
{
    nexio::randomword = fakewords::draw;
    fakewords::next = 0xABCD1234;
    uint8_t ts[8];
    towire(floattontp(0.5L), ts);
    const uint8_t expected[8] = {0, 0, 0, 0, 0x80, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(ts, expected, 8), 0);
    EXPECT_EQ(fakewords::drawn, 1);
}

TEST_F(NtpPacketTest, RoundTripWithin2ToMinus16)
{
    const timefloat step = 1.0L / 65536;
    for (uint32_t low : {0u, 0xFFFF0000u, 0x80000000u}) {
        nexio::randomword = fakewords::draw;
        fakewords::next = low;
        for (timefloat x : {0.0L, 0.5L, 1.0L / 3, 3976214400.123456789L, 4294967295.99999L, 123456.99999999L}) {
            timefloat back = ntptofloat(floattontp(x));
            EXPECT_LT(back - x, step) << static_cast<double>(x);
            EXPECT_GT(back - x, -step) << static_cast<double>(x);
        }
    }
}

// A reply's times keep every bit down to the precision and take random
// bits below it only: written with random words of all zeros and all ones,
// two timestamps of one time differ in exactly those bits.
TEST_F(NtpPacketTest, ExactTimestampsAreTrueToTheirPrecision)
{
    for (int precision : {-32, -29, -23, -16, -1, 0}) {
        const uint32_t randombits = static_cast<uint32_t>((uint64_t{1} << (32 + precision)) - 1);
        for (timefloat x : {0.0L, 0.5L, 1.0L / 3, 3976214400.123456789L, 4294967295.99999L}) {
            const ntptimestamp low = floattontpexact(x, precision, 0);
            const ntptimestamp high = floattontpexact(x, precision, 0xFFFFFFFF);
            EXPECT_EQ(low >> 32, high >> 32);
            EXPECT_EQ(static_cast<uint32_t>(low) ^ static_cast<uint32_t>(high), randombits) << precision;
            EXPECT_LE(ntptofloat(low), x) << precision << " " << static_cast<double>(x);
            EXPECT_GT(ntptofloat(low) + std::ldexp(1.0L, precision), x) << precision << " " << static_cast<double>(x);
        }
    }
    // At a precision of 2^-16 it writes what floattontp writes with the word drawn.
    nexio::randomword = fakewords::draw;
    fakewords::next = 0x12345678;
    EXPECT_EQ(floattontpexact(1.0L / 3, -16, 0x12345678), floattontp(1.0L / 3));
}

struct wordcase {
    timefloat x;
    uint32_t seconds;
    uint32_t fraction;
};

// Both words of a timestamp written at full precision, at the edges of this
// era, the next one (after 2036) and beyond.
TEST(NtpPacket, TimestampWordsAtTheEdgesOfTheEras)
{
    const timefloat tiny = std::ldexp(1.0L, -32);
    const wordcase cases[] = {
        {0.0L, 0, 0},
        {1.0L + tiny, 1, 1},
        {3976214400.0078125L, 3976214400u, 0x02000000},
        {4294967295.75L, 0xFFFFFFFF, 0xC0000000},
        {4294967296.0L - tiny, 0xFFFFFFFF, 0xFFFFFFFF},
        {4294967296.5L, 0, 0x80000000},
        {8589934591.25L, 0xFFFFFFFF, 0x40000000},
        {8589934592.5L, 0, 0x80000000},
        {12884901890.25L, 2, 0x40000000},
    };
    for (const wordcase& c : cases) {
        const ntptimestamp ts = floattontpexact(c.x, -32, 0);
        EXPECT_EQ(ts >> 32, c.seconds) << static_cast<double>(c.x);
        EXPECT_EQ(static_cast<uint32_t>(ts), c.fraction) << static_cast<double>(c.x);
    }
}

TEST(NtpPacket, WritesOfOneTimeDifferInTheirLastTwoBytes)
{
    // Four writes, so that a chance match of two random halves (1 in 65536)
    // cannot fail the test.
    uint8_t ts[4][8];
    for (auto& t : ts)
        towire(floattontp(3976214400.5L), t);
    int differing = 0;
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(ts[0], ts[i], 6), 0);
        differing += std::memcmp(ts[0] + 6, ts[i] + 6, 2) != 0;
    }
    EXPECT_GT(differing, 0);
}

TEST(NtpPacket, TimesAfter2036Wrap)
{
    const timefloat x = twoto32 + 100.25L;
    uint8_t ts[8];
    towire(floattontp(x), ts);
    EXPECT_EQ(ts[0] | ts[1] | ts[2], 0);
    EXPECT_EQ(ts[3], 100);
    timefloat back = ntptofloat(fromwire(ts));
    EXPECT_NEAR(static_cast<double>(back - (x - twoto32)), 0.0, 1.0 / 65536);
}
