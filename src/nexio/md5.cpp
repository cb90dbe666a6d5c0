// MD5 (RFC 1321): four 32-bit chaining words run through 64 steps per 64-byte
// block; the message is padded with 0x80, zeros and its bit count to a whole
// number of blocks. Words are little-endian throughout.
#include "nexio/md5.h"

#include <cstring>

namespace nexio {

namespace {

struct tmd5context {
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t count = 0; // bytes hashed so far
    uint8_t buffer[64] = {};
};

// Per-step left rotations, four per round.
constexpr int shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The table T of RFC 1321: T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t sines[64] = {
    0xd76aa478,
    0xe8c7b756,
    0x242070db,
    0xc1bdceee,
    0xf57c0faf,
    0x4787c62a,
    0xa8304613,
    0xfd469501,
    0x698098d8,
    0x8b44f7af,
    0xffff5bb1,
    0x895cd7be,
    0x6b901122,
    0xfd987193,
    0xa679438e,
    0x49b40821,
    0xf61e2562,
    0xc040b340,
    0x265e5a51,
    0xe9b6c7aa,
    0xd62f105d,
    0x02441453,
    0xd8a1e681,
    0xe7d3fbc8,
    0x21e1cde6,
    0xc33707d6,
    0xf4d50d87,
    0x455a14ed,
    0xa9e3e905,
    0xfcefa3f8,
    0x676f02d9,
    0x8d2a4c8a,
    0xfffa3942,
    0x8771f681,
    0x6d9d6122,
    0xfde5380c,
    0xa4beea44,
    0x4bdecfa9,
    0xf6bb4b60,
    0xbebfbc70,
    0x289b7ec6,
    0xeaa127fa,
    0xd4ef3085,
    0x04881d05,
    0xd9d4d039,
    0xe6db99e5,
    0x1fa27cf8,
    0xc4ac5665,
    0xf4292244,
    0x432aff97,
    0xab9423a7,
    0xfc93a039,
    0x655b59c3,
    0x8f0ccc92,
    0xffeff47d,
    0x85845dd1,
    0x6fa87e4f,
    0xfe2ce6e0,
    0xa3014314,
    0x4e0811a1,
    0xf7537e82,
    0xbd3af235,
    0x2ad7d2bb,
    0xeb86d391,
};

uint32_t rotateleft(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

uint32_t readle32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void writele32(uint8_t* p, uint32_t w)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(w >> (8 * i));
}

// The round functions F, G, H and I.
uint32_t mixf(uint32_t b, uint32_t c, uint32_t d)
{
    return (b & c) | (~b & d);
}
uint32_t mixg(uint32_t b, uint32_t c, uint32_t d)
{
    return (b & d) | (c & ~d);
}
uint32_t mixh(uint32_t b, uint32_t c, uint32_t d)
{
    return b ^ c ^ d;
}
uint32_t mixi(uint32_t b, uint32_t c, uint32_t d)
{
    return c ^ (b | ~d);
}

// The sixteen steps of one round, four at a time so that every rotation is a
// constant; message word k of step i is (first + stride * i) mod 16.
template <uint32_t (*function)(uint32_t, uint32_t, uint32_t), int round, int first, int stride>
void md5round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t x[16])
{
    constexpr const int* shift = shifts[round];
    for (int i = 0; i < 16; i += 4) {
        const uint32_t* t = sines + 16 * round + i;
        a = b + rotateleft(a + function(b, c, d) + x[(first + stride * i) % 16] + t[0], shift[0]);
        d = a + rotateleft(d + function(a, b, c) + x[(first + stride * (i + 1)) % 16] + t[1], shift[1]);
        c = d + rotateleft(c + function(d, a, b) + x[(first + stride * (i + 2)) % 16] + t[2], shift[2]);
        b = c + rotateleft(b + function(c, d, a) + x[(first + stride * (i + 3)) % 16] + t[3], shift[3]);
    }
}

// One 64-byte block into the chaining words: the four rounds F, G, H, I, each
// of sixteen steps that take the message words in the round's own order.
void md5block(uint32_t state[4], const uint8_t* block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = readle32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    md5round<mixf, 0, 0, 1>(a, b, c, d, x);
    md5round<mixg, 1, 1, 5>(a, b, c, d, x);
    md5round<mixh, 2, 5, 3>(a, b, c, d, x);
    md5round<mixi, 3, 0, 7>(a, b, c, d, x);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5update(tmd5context& context, const uint8_t* data, size_t length)
{
    size_t used = context.count % 64;
    context.count += length;
    if (used > 0) {
        size_t take = length < 64 - used ? length : 64 - used;
        std::memcpy(context.buffer + used, data, take);
        data += take;
        length -= take;
        if (used + take < 64)
            return;
        md5block(context.state, context.buffer);
    }
    for (; length >= 64; data += 64, length -= 64)
        md5block(context.state, data);
    if (length > 0)
        std::memcpy(context.buffer, data, length);
}

// Pads to 56 bytes modulo 64, appends the bit count, and returns the digest.
void md5final(tmd5context& context, uint8_t digest[16])
{
    uint64_t bits = context.count * 8;
    uint8_t padding[72] = {0x80};
    size_t used = context.count % 64;
    size_t padlength = used < 56 ? 56 - used : 120 - used;
    for (int i = 0; i < 8; ++i)
        padding[padlength + i] = static_cast<uint8_t>(bits >> (8 * i));
    md5update(context, padding, padlength + 8);
    for (int i = 0; i < 4; ++i)
        writele32(digest + 4 * i, context.state[i]);
}

} // namespace

void md5buffer(const void* data, int32_t length, void* digest)
{
    tmd5context context;
    md5update(context, static_cast<const uint8_t*>(data), length > 0 ? static_cast<size_t>(length) : 0);
    uint8_t result[16];
    md5final(context, result);
    std::memcpy(digest, result, sizeof result);
}

} // namespace nexio
