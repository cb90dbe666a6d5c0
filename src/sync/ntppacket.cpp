// NTP timestamps and word conversions. Timestamps we write carry real time
// only in the upper 16 bits of the fraction (about 15 us); the random lower
// half makes each transmit timestamp hard to guess for an off-path forger.
#include "sync/ntppacket.h"

#include <cmath>

#include "nexio/random.h"

namespace {

constexpr timefloat twoto31 = 2147483648.0L;
constexpr timefloat twoto32 = 4294967296.0L;
constexpr timefloat twoto63 = 9223372036854775808.0L;

uint32_t readbe32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writebe32(uint8_t* p, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}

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

void floattontp(timefloat x, uint8_t* ts)
{
    writebe32(ts, floattouint32(std::trunc(x)));
    uint32_t f = floattouint32(frac(x) * twoto32);
    uint32_t r = nexio::randomword();
    writebe32(ts + 4, (f & 0xFFFF0000u) | (r >> 16));
}

timefloat ntptofloat(const uint8_t* ts)
{
    return uint32tofloat(readbe32(ts)) + uint32tofloat(readbe32(ts + 4)) / twoto32;
}

// All zero stands for no time at all and belongs to no era.
timefloat ntptofloatnear(const uint8_t* ts, timefloat near)
{
    const timefloat t = ntptofloat(ts);
    if (t == 0)
        return 0;
    return t + std::nearbyint((near - t) / twoto32) * twoto32;
}

uint32_t swap32(uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}
