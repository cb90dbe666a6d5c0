// The time value: seconds as an x87 extended-precision number. A double is
// too coarse at present-day dates (about 2.4e-7 s), finer than the smooth
// clock's 1e-7 s steps need.
#pragma once

#include <cfloat>

using timefloat = long double;
static_assert(LDBL_MANT_DIG >= 64, "the time value needs a 64-bit significand");
