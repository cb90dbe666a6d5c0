// The MD5 random generator. The output block is rehashed with the unchanged
// hidden state for every four words, so the state never leaves the unit; the
// state itself is rehashed with fresh entropy every reseedblocks blocks.
#include "nexio/random.h"

#include <cstring>

#include "nexio/md5.h"

namespace nexio {

trandomgenerator randomgenerator;
uint32_t (*randomword)() = md5randomword;

namespace {

uint8_t* areabytes()
{
    return reinterpret_cast<uint8_t*>(&randomgenerator.area);
}

// The output block followed by the state, hashed into a new output block.
void nextblock()
{
    md5buffer(areabytes(), 48, randomgenerator.area.randomoutput);
}

} // namespace

void hashmix(const uint8_t* data, int32_t len, uint8_t* out)
{
    int32_t h = len / 2;
    uint8_t a[16], b[16];
    md5buffer(data, h, a);
    md5buffer(data + h, len - h, b);
    uint8_t low[16], high[16];
    std::memcpy(low, a, 8);
    std::memcpy(low + 8, b, 8);
    std::memcpy(high, a + 8, 8);
    std::memcpy(high + 8, b + 8, 8);
    md5buffer(low, 16, out);
    md5buffer(high, 16, out + 16);
}

int32_t gatherentropy()
{
    trandomgenerator& g = randomgenerator;
    g.readsources(g.area.entropyrecord);
    if (!g.lookedup) {
        g.systemfunction036 = g.lookupsource();
        g.lookedup = true;
    }
    if (g.systemfunction036)
        g.systemfunction036(g.area.entropyrecord);
    return 120;
}

void reseedrandom()
{
    int32_t hashed = gatherentropy();
    hashmix(areabytes() + 16, 32 + hashed, randomgenerator.area.randomstate);
    nextblock();
}

uint32_t md5randomword()
{
    trandomgenerator& g = randomgenerator;
    if (g.randomcount <= 0) {
        reseedrandom();
        g.randomcount = g.reseedblocks * 4;
    } else if (g.randomcount % 4 == 0) {
        nextblock();
    }
    g.randomcount -= 1;
    const uint8_t* word = g.area.randomoutput + 4 * (g.randomcount % 4);
    return uint32_t{word[0]} | uint32_t{word[1]} << 8 | uint32_t{word[2]} << 16 | uint32_t{word[3]} << 24;
}

uint32_t randombits(int n)
{
    uint32_t w = randomword();
    if (n <= 0)
        return 0;
    if (n >= 32)
        return w;
    return w & ((uint32_t{1} << n) - 1);
}

int32_t randominteger(int32_t n)
{
    if (n == 0)
        return 0;
    if (n < 0)
        return static_cast<int32_t>(randombits(32));
    uint32_t limit = static_cast<uint32_t>(n) - 1;
    int c = 0;
    if (limit >= uint32_t{1} << 30)
        c = 31;
    else
        while (limit >= uint32_t{1} << c)
            ++c;
    uint32_t r;
    do
        r = randombits(c);
    while (r >= static_cast<uint32_t>(n));
    return static_cast<int32_t>(r);
}

} // namespace nexio
