// Fuzzes the number texts: every text the readers accept gives a value that
// the writers print and the readers read back to the printed precision,
// and integers come back exactly.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "base/numbertext.h"
#include "fuzzinput.h"

namespace {

// 20 decimals after the first digit are 21 significant digits: enough to
// tell every pair of 64-bit significands apart, so the value comes back exactly.
constexpr int exactdecimals = 20;

void checkfloat(std::string_view text)
{
    timefloat value = 0;
    if (!parsefloat(text, value))
        return;
    fuzzcheck(std::isfinite(value), "an accepted number is finite");
    timefloat back = 0;
    fuzzcheck(parsefloat(formatexponent(value, exactdecimals, 4), back), "a printed exponent text reads back");
    fuzzcheck(back == value, "a printed exponent text reads back exactly");
    const std::string fixed = formatfixed(value, 6);
    fuzzcheck(parsefloat(fixed, back), "a printed fixed text reads back");
    fuzzcheck(std::fabs(back - value) <= 0.5e-6L * (1 + std::numeric_limits<timefloat>::epsilon() * 8)
                + std::fabs(value) * std::numeric_limits<timefloat>::epsilon() * 2,
        "a printed fixed text reads back within its last decimal");
}

void checkint(std::string_view text)
{
    int32_t value = 0;
    if (!parseint32(text, value))
        return;
    int32_t back = 0;
    fuzzcheck(parseint32(std::to_string(value), back) && back == value, "an integer reads back exactly");
    fuzzcheck(parseint32(formatfixed(value, 0), back) && back == value, "a printed integer reads back exactly");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkfloat(text);
    checkint(text);
    return 0;
}
