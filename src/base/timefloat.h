// The time value: seconds as an x87 extended-precision number. A double is
// too coarse at present-day dates (about 2.4e-7 s), finer than the smooth
// clock's 1e-7 s steps need.
//
// Glossary of the readings that carry it (docs/tour.md, "The time scales",
// tells for each its source, whether it is monotone and whose steps move it):
//   monotimefloat     tick scale, seconds since the machine started; smooth
//   systemtimeunix    Unix scale (since 1970), the system clock
//   precisetimefloat  Unix scale, the smooth clock kept on the system clock
//   systemtimefloat   NTP scale (since 1900), the system clock; the one set
//   precisetimentp    NTP scale, precisetimefloat with the pending step
//   gettimefloat      NTP scale, the program's own: moved by our steps only
#pragma once

#include <cfloat>

using timefloat = long double;
static_assert(LDBL_MANT_DIG >= 64, "the time value needs a 64-bit significand");
