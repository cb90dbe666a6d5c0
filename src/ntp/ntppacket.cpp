// NTP timestamps and fixed-point seconds. The timestamps of our requests
// carry real time only in the upper 16 bits of the fraction (about 15 us);
// the random lower half makes each transmit timestamp hard to guess for an
// off-path forger. The times of a reply guard nothing, so they are true to
// the precision the reply announces, with random bits only below it.
#include "ntp/ntppacket.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "nexio/random.h"

namespace {

constexpr timefloat twoto32 = 4294967296.0L;

// Four wire bytes held big-endian in w, read as a little-endian word.
std::string littleendianhex(uint32_t w)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(swap32(w)));
    return text;
}

} // namespace

ntptimestamp floattontp(timefloat x)
{
    return floattontpexact(x, -16, nexio::randomword());
}

ntptimestamp floattontpexact(timefloat x, int precision, uint32_t random)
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
    // The top bits of the random word fill the fraction below the precision.
    const int randombits = std::clamp(32 + precision, 0, 32);
    const auto randommask = static_cast<uint32_t>((uint64_t{1} << randombits) - 1);
    const auto fill = static_cast<uint32_t>(uint64_t{random} >> (32 - randombits));
    return ntptimestamp{seconds} << 32 | ((f & ~randommask) | fill);
}

timefloat ntptofloat(ntptimestamp ts)
{
    return uint32tofloat(static_cast<uint32_t>(ts >> 32)) + uint32tofloat(static_cast<uint32_t>(ts)) / twoto32;
}

// Zero stands for no time at all and belongs to no era.
timefloat ntptofloatnear(ntptimestamp ts, timefloat near)
{
    const timefloat t = ntptofloat(ts);
    if (t == 0)
        return 0;
    return t + std::nearbyint((near - t) / twoto32) * twoto32;
}

std::string timestamphex(ntptimestamp ts)
{
    return littleendianhex(static_cast<uint32_t>(ts >> 32)) + "." + littleendianhex(static_cast<uint32_t>(ts));
}

timefloat fixedtoseconds(uint32_t word)
{
    return static_cast<int32_t>(word) / 65536.0L;
}

uint32_t secondstofixed(timefloat seconds)
{
    const double scaled = static_cast<double>(seconds) * 65536.0;
    // Out of the 64-bit range (or not a number) there are no low bits to keep.
    const int64_t whole = std::fabs(scaled) < 9.2e18 ? static_cast<int64_t>(scaled) : 0;
    return static_cast<uint32_t>(whole);
}

uint32_t swap32(uint32_t w)
{
    return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
}
