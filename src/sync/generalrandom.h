// The general pseudo-random generator of the program (apart from the MD5
// generator of the event library): seeded once at entry from the clock, it
// jitters the update intervals and picks the served reference server.
#pragma once

#include <cstdint>
#include <random>

struct tgeneralrandom {
    std::mt19937_64 engine;
};

extern tgeneralrandom generalrandom;

// Restarts the generator from seed; the entry seeds it from the clock.
void seedgeneralrandom(uint64_t seed);

// Uniform in [0, 1).
double generalrandomfloat();

// Uniform in 0 to n - 1 for n >= 1; 0 for n <= 0.
int32_t generalrandominteger(int32_t n);
