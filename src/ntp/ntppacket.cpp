// NTP timestamps. The timestamps of our requests carry real time only in the
// upper 16 bits of the fraction (about 15 us); the random lower half makes
// each transmit timestamp hard to guess for an off-path forger. The times of
// a reply guard nothing, so they are true to the precision the reply
// announces, with random bits only below it.
#include "ntp/ntppacket.h"

#include <algorithm>
#include <cmath>

#include "nexio/random.h"

namespace {

constexpr timefloat twoto32 = 4294967296.0L;

uint32_t readbe32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writebe32(uint8_t* p, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}

} // namespace

void floattontp(timefloat x, uint8_t* ts)
{
    floattontpexact(x, -16, nexio::randomword(), ts);
}

void floattontpexact(timefloat x, int precision, uint32_t random, uint8_t* ts)
{
    uint32_t seconds = 0;
    uint32_t f = 0;
    if (x >= 0 && x < 2 * twoto32) {
        // A time of this era or the next, the server's every reply: the era
        // is taken off exactly, and x * 2^32 is exact, so one conversion to
        // 32.32 fixed point gives both words as the general road would,
        // at a fraction of its cost.
        const auto fixed = static_cast<uint64_t>((x >= twoto32 ? x - twoto32 : x) * twoto32);
        seconds = static_cast<uint32_t>(fixed >> 32);
        f = static_cast<uint32_t>(fixed);
    } else {
        seconds = floattouint32(std::trunc(x));
        f = floattouint32((x - std::trunc(x)) * twoto32);
    }
    writebe32(ts, seconds);
    // The top bits of the random word fill the fraction below the precision.
    const int randombits = std::clamp(32 + precision, 0, 32);
    const auto randommask = static_cast<uint32_t>((uint64_t{1} << randombits) - 1);
    const auto fill = static_cast<uint32_t>(uint64_t{random} >> (32 - randombits));
    writebe32(ts + 4, (f & ~randommask) | fill);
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
