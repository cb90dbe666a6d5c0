// Conversions between the time value and fixed-width unsigned words: the
// 32-bit words of an NTP timestamp and the two halves of a Windows FILETIME
// count, which the system clock reads and writes.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/timefloat.h"

// x truncated toward zero, modulo 2^32 (two's complement for negative x).
// Inline, as every NTP timestamp that the time server writes takes two.
// Truncation comes before the wrap: truncating a wrapped, negative value
// would round it up, so 4294967295.9 would give 0 instead of 0xFFFFFFFF.
inline uint32_t floattouint32(timefloat x)
{
    constexpr timefloat twoto31 = 2147483648.0L;
    constexpr timefloat twoto32 = 4294967296.0L;
    constexpr timefloat twoto63 = 9223372036854775808.0L;
    x = std::trunc(x);
    if (x >= twoto31)
        x -= twoto32;
    // Beyond the 64-bit range the cast is undefined; the low 32 bits of the
    // whole number are then taken arithmetically. NaN gives 0.
    if (!(std::fabs(x) < twoto63))
        x = std::isnan(x) ? 0 : std::fmod(x, twoto32);
    return static_cast<uint32_t>(static_cast<int64_t>(x));
}

// w read as unsigned, in [0, 2^32).
inline timefloat uint32tofloat(uint32_t w)
{
    timefloat x = static_cast<int32_t>(w);
    if (x < 0)
        x += 4294967296.0L;
    return x;
}

// The 64-bit unsigned value held as v[0] (low half) and v[1] (high half),
// the layout of a Windows FILETIME.
timefloat uint64tofloat(const uint32_t* v);

// Writes x to v[0] (low half) and v[1] (high half).
void floattouint64(timefloat x, uint32_t* v);
