// Conversions between the time value and fixed-width unsigned words: the
// 32-bit words of an NTP timestamp and the two halves of a Windows FILETIME
// count, which the system clock reads and writes.
#pragma once

#include <cstdint>

#include "clock/timefloat.h"

// x truncated toward zero, modulo 2^32 (two's complement for negative x).
uint32_t floattouint32(timefloat x);

// w read as unsigned, in [0, 2^32).
timefloat uint32tofloat(uint32_t w);

// The 64-bit unsigned value held as v[0] (low half) and v[1] (high half),
// the layout of a Windows FILETIME.
timefloat uint64tofloat(const uint32_t* v);

// Writes x to v[0] (low half) and v[1] (high half).
void floattouint64(timefloat x, uint32_t* v);
