// The locale-independent number texts: fixed decimals out, decimal numbers
// and 32-bit integers in, exactly and whatever the C locale says.
#include "base/numbertext.h"

#include <gtest/gtest.h>

#include "config/decimalcomma.h"

TEST(NumberText, FormatsFixedDecimals)
{
    EXPECT_EQ(formatfixed(0, 6), "0.000000");
    EXPECT_EQ(formatfixed(-0.25L, 6), "-0.250000");
    EXPECT_EQ(formatfixed(2.5L, 6), "2.500000");
    // The extra 0.0000001 is less than half of the sixth decimal, so rounding drops it.
    EXPECT_EQ(formatfixed(3786825600.0000001L, 6), "3786825600.000000");
}

TEST(NumberText, FormatsValuesOfAnySize)
{
    std::string large = formatfixed(0x1p500L, 6);
    // 2^500 has 151 digits before the point; the point and six decimals add 7.
    EXPECT_EQ(large.size(), 151u + 7u);
    EXPECT_EQ(large.substr(0, 20), "32733906078961418700");
    EXPECT_EQ(large.substr(large.size() - 7), ".000000");
    // The digits go on with 187 after ...789614, so the last decimal stays 4; the exponent 150 is
    // padded to four digits.
    EXPECT_EQ(formatexponent(-0x1p500L, 14, 4), "-3.27339060789614E+0150");
}

TEST(NumberText, ReadsLongDoubleExactly)
{
    timefloat value = 0;
    ASSERT_TRUE(parsefloat("0.3", value));
    // The expected value is a long double literal: where that type is wider than double, a parser
    // going through double would miss it.
    EXPECT_EQ(value, 0.3L);
    ASSERT_TRUE(parsefloat("-1.5e-5", value));
    EXPECT_EQ(value, -1.5e-5L);
}

TEST(NumberText, RefusesAnythingButADecimalNumber)
{
    for (const char* text : {"", "0,3", " 0.3", "0.3 ", "abc", "inf", "nan", "0x10", ".", "1e", "+", "1.2.3"}) {
        // The 7 is a marker: a refused text must leave the caller's value as it was.
        timefloat value = 7;
        EXPECT_FALSE(parsefloat(text, value)) << text;
        EXPECT_EQ(value, 7) << text;
    }
}

TEST(NumberText, ReadsInt32WithinItsRange)
{
    int32_t value = 0;
    ASSERT_TRUE(parseint32("-2147483648", value));
    EXPECT_EQ(value, INT32_MIN);
    ASSERT_TRUE(parseint32("2147483647", value));
    EXPECT_EQ(value, INT32_MAX);
    // The first two lie one past either end of the range; the last overflows even 64 bits.
    for (const char* text : {"2147483648", "-2147483649", "", "-", "1.0", " 1", "5=6", "99999999999999999999"}) {
        value = 3;
        EXPECT_FALSE(parseint32(text, value)) << text;
        EXPECT_EQ(value, 3) << text;
    }
}

// A port is 0 to 65535 in decimal digits, with any number of leading zeros.
TEST(NumberText, ReadsPortsWithAnyNumberOfLeadingZeros)
{
    // Zero is taken here, so a caller that needs a usable port must refuse it itself, as porttext
    // does.
    const std::pair<std::string, uint16_t> taken[]
        = {{"1", 1}, {"123", 123}, {"00242", 242}, {"024001", 24001}, {"0000000000000000000000000065535", 65535},
            {"65535", 65535}, {"01", 1}, {std::string(300, '0') + "7", 7}, {"0", 0}, {"00000", 0}};
    for (const auto& [text, port] : taken) {
        uint16_t value = 9;
        EXPECT_TRUE(parseport(text, value)) << text;
        EXPECT_EQ(value, port) << text;
    }
    // 65536 would wrap to 0 in 16 bits, and leading zeros must not hide that overflow.
    for (const char* text :
        {"", "65536", "0065536", "99999999999", "-1", "+123", " 123", "123 ", "12a", "0x7B", "1e3", "123.0"}) {
        uint16_t value = 9;
        EXPECT_FALSE(parseport(text, value)) << text;
        EXPECT_EQ(value, 9) << text;
    }
}

TEST(NumberText, DecimalPointWhateverTheLocale)
{
    if (!usedecimalcommalocale())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    std::string formatted = formatfixed(-2.5L, 3);
    timefloat value = 0;
    bool readpoint = parsefloat("0.3", value);
    timefloat comma = 7;
    bool readcomma = parsefloat("0,3", comma);
    // The locale belongs to the whole process, so it is put back once the calls under test are
    // done; later tests would otherwise run with the decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(formatted, "-2.500");
    EXPECT_TRUE(readpoint);
    EXPECT_EQ(value, 0.3L);
    EXPECT_FALSE(readcomma);
    EXPECT_EQ(comma, 7);
}
