#include "sync/ntppacket.h"

#include <cstring>

#include <gtest/gtest.h>

#include "nexio/random.h"

namespace {

constexpr timefloat twoto32 = 4294967296.0L;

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

class ntppackettest : public testing::Test {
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
TEST(ntppacket, ReceivedTimestampsArePlacedInTheEraNearestOurs)
{
    const eracase cases[] = {
        {3900000000.5L, 3900000001.0L, 3900000000.5L},
        {twoto32 - 4, twoto32 + 6, twoto32 - 4},
        {twoto32 + 4, twoto32 - 6, twoto32 + 4},
        {twoto32 + 86400, twoto32 + 86410, twoto32 + 86400},
        {2 * twoto32 + 3, 2 * twoto32 - 3, 2 * twoto32 + 3},
    };
    for (const eracase& c : cases) {
        uint8_t ts[8];
        floattontp(c.sent, ts);
        EXPECT_NEAR(static_cast<double>(ntptofloatnear(ts, c.near) - c.placed), 0.0, 1.0 / 65536)
            << static_cast<double>(c.sent);
    }
    const uint8_t zero[8] = {};
    EXPECT_EQ(ntptofloatnear(zero, twoto32 + 10), 0);
}

TEST(ntppacket, FirstByteFieldsByName)
{
    EXPECT_EQ(makelivnmode(leapnone, ntpversion, modeclient), 0x1B);
    EXPECT_EQ(makelivnmode(leapalarm, 4, modeserver), 0xE4);
    EXPECT_EQ(leapof(0xDC), leapalarm);
    EXPECT_EQ(versionof(0xDC), 3);
    EXPECT_EQ(modeof(0xDC), modeserver);
    EXPECT_EQ(modeof(makelivnmode(leapnone, 4, modesymmetricactive)), 1);
}

} // namespace

TEST(ntppacket, layoutisthewireformat)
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

TEST(ntppacket, floattouint32wrapsandtruncates)
{
    struct {
        timefloat x;
        uint32_t expected;
    } cases[] = {
        {0.0L, 0},
        {1.9L, 1},
        {2147483647.5L, 0x7FFFFFFF},
        {2147483648.0L, 0x80000000},
        {3000000000.5L, 3000000000u},
        {4294967295.9L, 0xFFFFFFFF},
        {4294967296.0L, 0},
        {4294967297.25L, 1},
        {-1.5L, 0xFFFFFFFF},
        {-0.5L, 0},
        {-2147483648.0L, 0x80000000},
        {9223372036854775807.0L, 0xFFFFFFFF},
        {18446744073709551616.0L * 4 + 8, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(floattouint32(c.x), c.expected) << static_cast<double>(c.x);
}

TEST(ntppacket, uint32tofloatreadsunsigned)
{
    EXPECT_EQ(uint32tofloat(0xFFFFFFFF), 4294967295.0L);
    EXPECT_EQ(uint32tofloat(0x80000000), 2147483648.0L);
    EXPECT_EQ(uint32tofloat(0x7FFFFFFF), 2147483647.0L);
    EXPECT_EQ(uint32tofloat(0), 0.0L);
}

TEST(ntppacket, swap32reversesbytes)
{
    EXPECT_EQ(swap32(0x12345678), 0x78563412u);
    EXPECT_EQ(swap32(swap32(0xF0000001)), 0xF0000001u);
}

TEST(ntppacket, zerotimestampreadsaszero)
{
    const uint8_t ts[8] = {};
    EXPECT_EQ(ntptofloat(ts), 0.0L);
}

TEST(ntppacket, ntptofloatreadsbigendian)
{
    const uint8_t ts[8] = {0xE7, 0x3C, 0x8F, 0x00, 0x40, 0x00, 0x00, 0x00};
    EXPECT_EQ(ntptofloat(ts), 0xE73C8F00u + 0.25L);
    const uint8_t top[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_LT(ntptofloat(top), twoto32);
}

TEST_F(ntppackettest, halfsecondhasrandomlowerhalf)
{
    nexio::randomword = fakewords::draw;
    fakewords::next = 0xABCD1234;
    uint8_t ts[8];
    floattontp(0.5L, ts);
    const uint8_t expected[8] = {0, 0, 0, 0, 0x80, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(ts, expected, 8), 0);
    EXPECT_EQ(fakewords::drawn, 1);
}

TEST_F(ntppackettest, roundtripwithin2tominus16)
{
    const timefloat step = 1.0L / 65536;
    for (uint32_t low : {0u, 0xFFFF0000u, 0x80000000u}) {
        nexio::randomword = fakewords::draw;
        fakewords::next = low;
        for (timefloat x : {0.0L, 0.5L, 1.0L / 3, 3976214400.123456789L, 4294967295.99999L, 123456.99999999L}) {
            uint8_t ts[8];
            floattontp(x, ts);
            timefloat back = ntptofloat(ts);
            EXPECT_LT(back - x, step) << static_cast<double>(x);
            EXPECT_GT(back - x, -step) << static_cast<double>(x);
        }
    }
}

TEST(ntppacket, writesofonetimedifferintheirlasttwobytes)
{
    // Four writes, so that a chance match of two random halves (1 in 65536)
    // cannot fail the test.
    uint8_t ts[4][8];
    for (auto& t : ts)
        floattontp(3976214400.5L, t);
    int differing = 0;
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(std::memcmp(ts[0], ts[i], 6), 0);
        differing += std::memcmp(ts[0] + 6, ts[i] + 6, 2) != 0;
    }
    EXPECT_GT(differing, 0);
}

TEST(ntppacket, timesafter2036wrap)
{
    const timefloat x = twoto32 + 100.25L;
    uint8_t ts[8];
    floattontp(x, ts);
    EXPECT_EQ(ts[0] | ts[1] | ts[2], 0);
    EXPECT_EQ(ts[3], 100);
    timefloat back = ntptofloat(ts);
    EXPECT_NEAR(static_cast<double>(back - (x - twoto32)), 0.0, 1.0 / 65536);
}

TEST(ntppacket, uint64halvesinfiletimelayout)
{
    const uint32_t v[2] = {0x89ABCDEF, 0x01234567};
    EXPECT_EQ(uint64tofloat(v), static_cast<timefloat>(0x0123456789ABCDEFull));
    uint32_t w[2];
    floattouint64(static_cast<timefloat>(0xFEDCBA9876543210ull), w);
    EXPECT_EQ(w[0], 0x76543210u);
    EXPECT_EQ(w[1], 0xFEDCBA98u);
}

TEST(ntppacket, uint64roundtripofexactintegers)
{
    // FILETIME counts of the present day (about 1.3e17 hundreds of ns since 1601)
    // and the edges of the range.
    for (uint64_t value : {0ull, 1ull, 0xFFFFFFFFull, 0x100000000ull, 133800000000000000ull, 133800000000000001ull,
             134000000123456789ull, 0x7FFFFFFFFFFFFFFFull}) {
        uint32_t v[2];
        floattouint64(static_cast<timefloat>(value), v);
        EXPECT_EQ(uint64_t{v[1]} << 32 | v[0], value) << value;
        EXPECT_EQ(uint64tofloat(v), static_cast<timefloat>(value)) << value;
    }
}
