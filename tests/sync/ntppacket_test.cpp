// The NTP packet's wire layout and its timestamp conversions, across the
// 2036 wrap and to the FILETIME halves.
#include "sync/ntppacket.h"

#include <cstring>

#include <gtest/gtest.h>

#include "nexio/random.h"

namespace {

// The seconds field of a timestamp holds 32 bits, so a time of this many seconds or more is stored
// less this amount.
constexpr timefloat twoto32 = 4294967296.0L;

// Hands out the words of a fixed sequence in place of the generator.
struct fakewords {
    // The same word comes back at each draw until a test sets another. SetUp leaves it as it was,
    // so a test sets it before it writes a timestamp.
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
        // The generator is reached through a global function pointer. TearDown puts the saved one
        // back, or later tests would go on drawing the fixed word.
        saved = nexio::randomword;
        fakewords::drawn = 0;
    }
    void TearDown() override { nexio::randomword = saved; }
    uint32_t (*saved)() = nullptr;
};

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
    // This timestamp takes eight bytes from offset 40, so it ends at byte 48, the length of the
    // shortest reply the replies tests accept.
    EXPECT_EQ(offsetof(ntppacket, xmttime), 40u);
}

TEST(NtpPacket, FloatToUint32WrapsAndTruncates)
{
    // The fraction is dropped towards zero first, and the whole number is then taken modulo 2^32:
    // -1.5 becomes -1 and so 0xFFFFFFFF, while -0.5 becomes 0. The last case, 2^66 + 8, is too
    // large for a 64-bit integer and still has to leave 8.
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

TEST(NtpPacket, Uint32ToFloatReadsUnsigned)
{
    // Read as a signed number, this word would come out as -1.
    EXPECT_EQ(uint32tofloat(0xFFFFFFFF), 4294967295.0L);
    EXPECT_EQ(uint32tofloat(0x80000000), 2147483648.0L);
    EXPECT_EQ(uint32tofloat(0x7FFFFFFF), 2147483647.0L);
    EXPECT_EQ(uint32tofloat(0), 0.0L);
}

TEST(NtpPacket, Swap32ReversesBytes)
{
    EXPECT_EQ(swap32(0x12345678), 0x78563412u);
    EXPECT_EQ(swap32(swap32(0xF0000001)), 0xF0000001u);
}

TEST(NtpPacket, ZeroTimestampReadsAsZero)
{
    const uint8_t ts[8] = {};
    EXPECT_EQ(ntptofloat(ts), 0.0L);
}

TEST(NtpPacket, NtpToFloatReadsBigEndian)
{
    const uint8_t ts[8] = {0xE7, 0x3C, 0x8F, 0x00, 0x40, 0x00, 0x00, 0x00};
    // The second word is 0x40000000, a quarter of 2^32, hence the fraction 0.25.
    EXPECT_EQ(ntptofloat(ts), 0xE73C8F00u + 0.25L);
    const uint8_t top[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The value is 2^32 - 2^-32, which takes 64 significant bits. A narrower floating type would
    // round it up to 2^32 and fail here.
    EXPECT_LT(ntptofloat(top), twoto32);
}

TEST_F(NtpPacketTest, HalfSecondHasRandomLowerHalf)
{
    nexio::randomword = fakewords::draw;
    fakewords::next = 0xABCD1234;
    uint8_t ts[8];
    floattontp(0.5L, ts);
    // Half a second is the fraction 0x80000000. Its lower 16 bits are replaced by the upper half
    // of the drawn word, 0xABCD; the 0x1234 is not used.
    const uint8_t expected[8] = {0, 0, 0, 0, 0x80, 0x00, 0xAB, 0xCD};
    EXPECT_EQ(std::memcmp(ts, expected, 8), 0);
    EXPECT_EQ(fakewords::drawn, 1);
}

TEST_F(NtpPacketTest, RoundTripWithin2ToMinus16)
{
    // The upper 16 bits of the fraction are kept, so random bits below them move the time by less
    // than 2^-16 s either way.
    const timefloat step = 1.0L / 65536;
    // The upper halves of these words are the smallest, the largest and a middle value for the
    // random bits.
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

TEST(NtpPacket, WritesOfOneTimeDifferInTheirLastTwoBytes)
{
    // Four writes, so that a chance match of two random halves (1 in 65536)
    // cannot fail the test.
    uint8_t ts[4][8];
    // This test runs without the fixture, so the words come from the real generator.
    for (auto& t : ts)
        floattontp(3976214400.5L, t);
    int differing = 0;
    for (int i = 1; i < 4; ++i) {
        // Six bytes are the seconds and the kept upper half of the fraction, which depend on the
        // time alone.
        EXPECT_EQ(std::memcmp(ts[0], ts[i], 6), 0);
        differing += std::memcmp(ts[0] + 6, ts[i] + 6, 2) != 0;
    }
    EXPECT_GT(differing, 0);
}

TEST(NtpPacket, TimesAfter2036Wrap)
{
    // The field can hold the 100 seconds past the wrap but not the wrap itself.
    const timefloat x = twoto32 + 100.25L;
    uint8_t ts[8];
    floattontp(x, ts);
    EXPECT_EQ(ts[0] | ts[1] | ts[2], 0);
    EXPECT_EQ(ts[3], 100);
    // Reading back gives 100.25 and not the original time, since the wire does not say which era
    // is meant.
    timefloat back = ntptofloat(ts);
    EXPECT_NEAR(static_cast<double>(back - (x - twoto32)), 0.0, 1.0 / 65536);
}

TEST(NtpPacket, Uint64HalvesInFiletimeLayout)
{
    // The low word comes first, as in a FILETIME.
    const uint32_t v[2] = {0x89ABCDEF, 0x01234567};
    EXPECT_EQ(uint64tofloat(v), static_cast<timefloat>(0x0123456789ABCDEFull));
    uint32_t w[2];
    floattouint64(static_cast<timefloat>(0xFEDCBA9876543210ull), w);
    EXPECT_EQ(w[0], 0x76543210u);
    EXPECT_EQ(w[1], 0xFEDCBA98u);
}

TEST(NtpPacket, Uint64RoundTripOfExactIntegers)
{
    // FILETIME counts of the present day (about 1.3e17 hundreds of ns since 1601)
    // and the edges of the range.
    for (uint64_t value : {0ull, 1ull, 0xFFFFFFFFull, 0x100000000ull, 133800000000000000ull, 133800000000000001ull,
             134000000123456789ull, 0x7FFFFFFFFFFFFFFFull}) {
        // Near 1.3e17 a 53-bit mantissa can no longer tell neighbouring integers apart, so the
        // pair ending in 0 and 1 shows that the conversion loses no unit.
        uint32_t v[2];
        floattouint64(static_cast<timefloat>(value), v);
        EXPECT_EQ(uint64_t{v[1]} << 32 | v[0], value) << value;
        EXPECT_EQ(uint64tofloat(v), static_cast<timefloat>(value)) << value;
    }
}
