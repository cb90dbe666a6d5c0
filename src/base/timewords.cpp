// The word conversions go through exact arithmetic on the time value: its
// 64-bit significand holds every 32-bit word and every FILETIME count.
#include "base/timewords.h"

#include <cmath>

namespace {

constexpr timefloat twoto32 = 4294967296.0L;

// The fractional part with the sign of x.
timefloat frac(timefloat x)
{
    return x - std::trunc(x);
}

} // namespace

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
