// Properties of the number texts over many random values of every size:
// a value printed with some decimals reads back to within half of the last
// printed decimal, and printed with 21 significant digits it reads back
// exactly, on both compilers' C libraries.
#include "base/numbertext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace {

constexpr timefloat epsilon = std::numeric_limits<timefloat>::epsilon();

// Random values with random significands and exponents from 2^-70 to 2^70
// and either sign; zero and whole numbers among them.
class trandomvalues {
public:
    timefloat next()
    {
        std::uniform_int_distribution<int> kind(0, 9);
        const int k = kind(engine);
        if (k == 0)
            return 0;
        std::uniform_int_distribution<uint64_t> bits;
        std::uniform_int_distribution<int> exponent(-70, 70);
        timefloat v = std::ldexp(static_cast<timefloat>(bits(engine)), exponent(engine) - 64);
        if (k == 1)
            v = std::trunc(v);
        return bits(engine) & 1 ? -v : v;
    }

private:
    std::mt19937_64 engine{20261223};
};

TEST(NumberTextProperty, FixedTextReadsBackToItsLastDecimal)
{
    trandomvalues values;
    for (int i = 0; i < 20000; ++i) {
        const timefloat v = values.next();
        const int decimals = i % 10;
        const std::string text = formatfixed(v, decimals);
        timefloat back = 0;
        ASSERT_TRUE(parsefloat(text, back)) << text;
        // Half a unit of the last decimal from rounding the text, and the
        // rounding of the text's value to a long double.
        const timefloat bound = 0.5L * std::pow(10.0L, -decimals) * (1 + 4 * epsilon) + std::fabs(v) * epsilon;
        ASSERT_LE(std::fabs(back - v), bound) << text;
    }
}

TEST(NumberTextProperty, ExponentTextReadsBackToItsLastDigit)
{
    trandomvalues values;
    for (int i = 0; i < 20000; ++i) {
        const timefloat v = values.next();
        const int decimals = 1 + i % 19;
        const std::string text = formatexponent(v, decimals, 4);
        timefloat back = 0;
        ASSERT_TRUE(parsefloat(text, back)) << text;
        const timefloat bound = std::fabs(v) * (0.5L * std::pow(10.0L, -decimals) + 2 * epsilon);
        ASSERT_LE(std::fabs(back - v), bound) << text;
    }
}

TEST(NumberTextProperty, TwentyOneDigitsReadBackExactly)
{
    trandomvalues values;
    for (int i = 0; i < 20000; ++i) {
        const timefloat v = values.next();
        const std::string text = formatexponent(v, 20, 4);
        timefloat back = 0;
        ASSERT_TRUE(parsefloat(text, back)) << text;
        ASSERT_EQ(back, v) << text;
    }
}

TEST(NumberTextProperty, IntegersReadBackExactly)
{
    std::mt19937 engine(1223);
    std::uniform_int_distribution<int32_t> integers(INT32_MIN, INT32_MAX);
    for (int i = 0; i < 20000; ++i) {
        const int32_t v = i < 2 ? (i == 0 ? INT32_MIN : INT32_MAX) : integers(engine);
        const std::string text = formatfixed(v, 0);
        int32_t back = 0;
        ASSERT_TRUE(parseint32(text, back)) << text;
        ASSERT_EQ(back, v) << text;
    }
}

} // namespace
