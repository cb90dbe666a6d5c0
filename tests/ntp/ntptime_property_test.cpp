// Properties of the NTP timestamp conversions over the whole of the first
// two eras, around the 2036 rollover in particular: every timestamp reads as
// a value that its exact words give back, and a time written as a timestamp
// reads back within the 16 bits of fraction that carry real time, modulo
// the era.
#include "ntp/ntppacket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "nexio/random.h"

namespace {

constexpr timefloat twoto32 = 4294967296.0L;
// The fraction bits that carry time; the lower 16 are random.
constexpr timefloat timedresolution = 1.0L / 65536;

// Random words in place of the generator, so that the random bits of the
// fraction vary as they do in the program.
std::mt19937 words(2036);
uint32_t drawword()
{
    return static_cast<uint32_t>(words());
}

class NtpTimeProperty : public testing::Test {
protected:
    void SetUp() override
    {
        saved = nexio::randomword;
        nexio::randomword = drawword;
    }
    void TearDown() override { nexio::randomword = saved; }

    uint32_t (*saved)() = nullptr;
    std::mt19937_64 engine{1900};
};

// x written by the word conversions alone: exact seconds and fraction.
ntptimestamp exacttimestamp(timefloat x)
{
    const timefloat seconds = std::floor(x);
    return ntptimestamp{floattouint32(seconds)} << 32 | floattouint32((x - seconds) * twoto32);
}

TEST_F(NtpTimeProperty, EveryTimestampReadsAsAValueThatGivesItBack)
{
    std::uniform_int_distribution<uint64_t> bits;
    for (int i = 0; i < 100000; ++i) {
        uint64_t raw = bits(engine);
        // The edges of the era and of the second among them.
        if (i < 4)
            raw = (i & 1 ? 0xFFFFFFFFull << 32 : 0) | (i & 2 ? 0xFFFFFFFFull : 0);
        const timefloat value = ntptofloat(raw);
        ASSERT_GE(value, 0);
        ASSERT_LT(value, twoto32);
        ASSERT_EQ(exacttimestamp(value), raw) << raw;
    }
}

// Times of the first two eras (1900 to 2036 and 2036 to 2172), and times
// within a few seconds of the rollover, at nanosecond steps there.
TEST_F(NtpTimeProperty, AWrittenTimeReadsBackWithinItsTimedBitsModuloTheEra)
{
    std::uniform_real_distribution<long double> era(0, 2 * twoto32);
    std::uniform_real_distribution<long double> rollover(-4, 4);
    for (int i = 0; i < 100000; ++i) {
        timefloat x = i % 2 ? era(engine) : twoto32 + rollover(engine);
        if (i < 4)
            x = twoto32 + (i - 2) * 1e-9L;
        const timefloat within = x - std::floor(x / twoto32) * twoto32;
        const timefloat back = ntptofloat(floattontp(x));
        // The timed bits are cut, not rounded, and the random ones follow.
        const timefloat truncated = std::floor(within / timedresolution) * timedresolution;
        ASSERT_GE(back, truncated - 1e-9L) << static_cast<double>(x);
        ASSERT_LT(back, truncated + timedresolution + 1e-9L) << static_cast<double>(x);
    }
}

// The time value keeps a nanosecond across both eras: the exact words of a
// time read back within 1 ns of it, modulo the era.
TEST_F(NtpTimeProperty, ExactWordsKeepANanosecondAcrossTheRollover)
{
    std::uniform_real_distribution<long double> era(0, 2 * twoto32);
    std::uniform_real_distribution<long double> rollover(-4, 4);
    for (int i = 0; i < 100000; ++i) {
        const timefloat x = i % 2 ? era(engine) : twoto32 + rollover(engine);
        const timefloat within = x - std::floor(x / twoto32) * twoto32;
        ASSERT_NEAR(static_cast<double>(ntptofloat(exacttimestamp(x)) - within), 0, 1e-9) << static_cast<double>(x);
    }
}

} // namespace
