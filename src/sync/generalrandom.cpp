// The general pseudo-random generator: a 64-bit Mersenne twister, whose
// output is the same on every platform for the same seed.
#include "sync/generalrandom.h"

tgeneralrandom generalrandom;

void seedgeneralrandom(uint64_t seed)
{
    generalrandom.engine.seed(seed);
}

double generalrandomfloat()
{
    // The top 53 bits fill a double's significand exactly.
    return static_cast<double>(generalrandom.engine() >> 11) * 0x1p-53;
}

int32_t generalrandominteger(int32_t n)
{
    if (n <= 0)
        return 0;
    return static_cast<int32_t>(generalrandomfloat() * n);
}
