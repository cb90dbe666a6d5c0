// The NTP/SNTP wire format: the layout of the 48-byte packet header
// (versions 3 and 4, no extension fields, no authenticator), the fields of
// its first byte, the 64-bit timestamp (seconds since 1900 and fraction in
// units of 2^-32 s) and the 16.16 fixed-point seconds, converted through
// the word conversions of base/timewords.h. ntp/ntpheader.h reads and
// writes a header with them.
#pragma once

#include <cstdint>
#include <string>

#include "base/timefloat.h"
#include "base/timewords.h"

// Multi-byte fields are in wire (big-endian) order.
struct ntppacket {
    uint8_t livnmode; // leap indicator (bits 7-6), version (5-3), mode (2-0)
    uint8_t stratum;
    uint8_t poll;
    int8_t precision; // log2 seconds
    uint32_t rootdelay; // signed 16.16 fixed-point seconds
    uint32_t rootdispersion; // signed 16.16 fixed-point seconds
    uint8_t refid[4];
    uint8_t reftime[8]; // reference timestamp
    uint8_t orgtime[8]; // originate timestamp (T1)
    uint8_t rectime[8]; // receive timestamp (T2)
    uint8_t xmttime[8]; // transmit timestamp (T3)
};
static_assert(sizeof(ntppacket) == 48, "an NTP packet header is 48 bytes");

// The fields of the first byte: leap indicator, version and mode.
inline constexpr int leapnone = 0;
inline constexpr int leapalarm = 3; // clock not synchronised
inline constexpr uint8_t stratumunsynchronised = 16;
inline constexpr int modesymmetricactive = 1;
inline constexpr int modesymmetricpassive = 2;
inline constexpr int modeclient = 3;
inline constexpr int modeserver = 4;
inline constexpr int ntpversion = 3; // the version our requests carry

constexpr int leapof(uint8_t livnmode)
{
    return livnmode >> 6;
}

constexpr int versionof(uint8_t livnmode)
{
    return livnmode >> 3 & 7;
}

constexpr int modeof(uint8_t livnmode)
{
    return livnmode & 7;
}

constexpr uint8_t makelivnmode(int leap, int version, int mode)
{
    return static_cast<uint8_t>((leap & 3) << 6 | (version & 7) << 3 | (mode & 7));
}

// An NTP timestamp as a number: the whole seconds since 1900 (modulo 2^32)
// in the high 32 bits, the fraction in units of 2^-32 s in the low 32 bits.
// Equal timestamps are equal on the wire, byte for byte; 0 means no time.
using ntptimestamp = uint64_t;

// The time value of a timestamp, in [0, 2^32) s.
timefloat ntptofloat(ntptimestamp ts);

// The time value of a received timestamp in the era (span of 2^32 s) that
// places it nearest to near, a time of our own on the NTP scale; 0 for the
// zero timestamp, which means no time.
timefloat ntptofloatnear(ntptimestamp ts, timefloat near);

// The timestamp of x; the low 16 bits of the fraction are random (one word
// drawn from randomword): the transmit timestamp of a request is its own
// proof, as the reply must echo it.
ntptimestamp floattontp(timefloat x);

// The timestamp of x true to 2^precision s (precision from -32 to 0), with
// the top bits of the word random below it: the receive and transmit times
// of a reply, as exact as the precision it announces. The caller draws the
// word, so that no drawing falls between its reading of the clock and the
// send.
ntptimestamp floattontpexact(timefloat x, int precision, uint32_t random);

// The timestamp as the log shows it: each half's four wire bytes read as a
// little-endian word (first byte least significant) in eight upper-case hex
// digits, the two joined by ".".
std::string timestamphex(ntptimestamp ts);

// A signed 16.16 fixed-point word (root delay, root dispersion) in seconds.
timefloat fixedtoseconds(uint32_t word);

// Seconds as a 16.16 fixed-point word: the value rounded to double, scaled,
// truncated toward zero, its low 32 bits; 0 beyond the 64-bit range or for
// a value that is not a number. Exact for every fixedtoseconds value.
uint32_t secondstofixed(timefloat seconds);

// w with its four bytes in reverse order: wire order to machine order and back.
uint32_t swap32(uint32_t w);
