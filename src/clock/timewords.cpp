// The word conversions go through exact arithmetic on the time value: its
// 64-bit significand holds every 32-bit word and every FILETIME count.
#include "clock/timewords.h"

#include <cmath>

namespace {

constexpr timefloat twoto31 = 2147483648.0L;
constexpr timefloat twoto32 = 4294967296.0L;
constexpr timefloat twoto63 = 9223372036854775808.0L;

// The fractional part with the sign of x.
timefloat frac(timefloat x)
{
    return x - std::trunc(x);
}

} // namespace

// Truncation comes before the wrap: truncating a wrapped, negative value
// would round it up, so 4294967295.9 would give 0 instead of 0xFFFFFFFF.
uint32_t floattouint32(timefloat x)
{
    x = std::trunc(x);
    if (x >= twoto31)
        x -= twoto32;
    // Beyond the 64-bit range the cast is undefined; the low 32 bits of the
    // whole number are then taken arithmetically. NaN gives 0.
    if (!(std::fabs(x) < twoto63))
        x = std::isnan(x) ? 0 : std::fmod(x, twoto32);
    return static_cast<uint32_t>(static_cast<int64_t>(x));
}

timefloat uint32tofloat(uint32_t w)
{
    timefloat x = static_cast<int32_t>(w);
    if (x < 0)
        x += twoto32;
    return x;
}

timefloat uint64tofloat(const uint32_t* v)
{
    return uint32tofloat(v[1]) * twoto32 + uint32tofloat(v[0]);
}

void floattouint64(timefloat x, uint32_t* v)
{
    timefloat y = x / twoto32;
    v[0] = floattouint32(frac(y) * twoto32);
    v[1] = floattouint32(y);
}
