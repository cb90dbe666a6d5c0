// The conversions between the time value and unsigned words: 32-bit words
// wrap and truncate as two's complement, and the FILETIME halves carry every
// count of the present day exactly.
#include "base/timewords.h"

#include <cstdint>

#include <gtest/gtest.h>

TEST(TimeWords, FloatToUint32WrapsAndTruncates)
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

TEST(TimeWords, Uint32ToFloatReadsUnsigned)
{
    EXPECT_EQ(uint32tofloat(0xFFFFFFFF), 4294967295.0L);
    EXPECT_EQ(uint32tofloat(0x80000000), 2147483648.0L);
    EXPECT_EQ(uint32tofloat(0x7FFFFFFF), 2147483647.0L);
    EXPECT_EQ(uint32tofloat(0), 0.0L);
}

TEST(TimeWords, Uint64HalvesInFiletimeLayout)
{
    const uint32_t v[2] = {0x89ABCDEF, 0x01234567};
    EXPECT_EQ(uint64tofloat(v), static_cast<timefloat>(0x0123456789ABCDEFull));
    uint32_t w[2];
    floattouint64(static_cast<timefloat>(0xFEDCBA9876543210ull), w);
    EXPECT_EQ(w[0], 0x76543210u);
    EXPECT_EQ(w[1], 0xFEDCBA98u);
}

TEST(TimeWords, Uint64RoundTripOfExactIntegers)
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
