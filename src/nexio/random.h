// Random 32-bit words, hashed with MD5 from system entropy and stretched into
// a stream: every output block gives four words, every 256 words the hidden
// state takes in fresh entropy. Independent of the C library's generator.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nexio/entropy.h"

namespace nexio {

// The three hashed ranges lie side by side: bytes 0-47 (output block and
// state) and 16-167 (state and the hashed part of the entropy record).
struct trandomarea {
    uint8_t randomoutput[16]; // four little-endian words
    uint8_t randomstate[32];
    uint8_t entropyrecord[128];
};
static_assert(sizeof(trandomarea) == 176);
static_assert(offsetof(trandomarea, randomstate) == 16 && offsetof(trandomarea, entropyrecord) == 48);

struct trandomgenerator {
    trandomarea area = {};
    int32_t randomcount = 0; // words left before the next reseed
    int32_t reseedblocks = 64;
    tsystemrandom systemfunction036 = nullptr;
    bool lookedup = false;
    // The platform's entropy sources; tests put fakes here.
    void (*readsources)(uint8_t* record) = readentropy;
    tsystemrandom (*lookupsource)() = lookupsystemrandom;
};

extern trandomgenerator randomgenerator;

// The source of every random word drawn; md5randomword unless replaced.
extern uint32_t (*randomword)();

// The next word of the MD5 generator.
uint32_t md5randomword();

// A random value of n bits, n from 0 to 32; draws one word even for n = 0.
uint32_t randombits(int n);

// Uniform in 0 to n - 1 for n >= 1; 0 without drawing for n = 0; a full
// random word for n < 0.
int32_t randominteger(int32_t n);

// A 32-byte digest of len bytes: MD5 of each half, crossed; out may be data.
void hashmix(const uint8_t* data, int32_t len, uint8_t* out);

// Fills the entropy record anew; returns the count of its bytes to hash (120).
int32_t gatherentropy();

// Takes fresh entropy into the hidden state and makes a new output block.
void reseedrandom();

} // namespace nexio
