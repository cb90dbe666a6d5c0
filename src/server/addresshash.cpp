// SipHash-2-4 (Aumasson and Bernstein) over the family and the meaningful
// bytes of an address, and the run's key.
#include "server/addresshash.h"

#include <cstring>

#include "nexio/random.h"

namespace {

uint64_t rotl(uint64_t value, int bits)
{
    // bits must lie between 1 and 63, since a shift by 64 is undefined.
    return (value << bits) | (value >> (64 - bits));
}

struct tsipstate {
    uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t word)
    {
        // The word enters v3 before the two rounds and v0 after them; both the order and the round
        // count are part of the hash's definition.
        v3 ^= word;
        round();
        round();
        v0 ^= word;
    }
};

// Builds the word byte by byte, so the result depends neither on the machine's byte order nor on
// alignment. count is at most 8, and 0 gives 0.
uint64_t littleword(const uint8_t* bytes, size_t count)
{
    uint64_t word = 0;
    for (size_t i = 0; i < count; ++i)
        word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return word;
}

// Drawn at the first use, so that it is unknown to anyone outside the run.
struct trunkey {
    uint64_t words[2];
    trunkey()
    {
        for (uint64_t& word : words)
            word = (static_cast<uint64_t>(nexio::randomword()) << 32) | nexio::randomword();
    }
};

const uint64_t (&runkey())[2]
{
    // Initialised once, on the first call. The key must then stay fixed, or entries already in a
    // table could no longer be found.
    static const trunkey key;
    return key.words;
}

} // namespace

uint64_t siphash24(const uint64_t (&key)[2], const uint8_t* data, size_t size)
{
    tsipstate s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
        key[1] ^ 0x7465646279746573ULL};
    size_t whole = size - size % 8;
    for (size_t i = 0; i < whole; i += 8)
        s.absorb(littleword(data + i, 8));
    // The last word is absorbed even when no bytes remain. For 17 bytes, two whole words go first;
    // then the last byte sits in the low bits and the length, 0x11, in the top byte.
    s.absorb(littleword(data + whole, size - whole) | (static_cast<uint64_t>(size & 0xff) << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

nexio::tipaddress clientof(const nexio::tipaddress& address)
{
    // Starts zeroed, so the dropped half of an IPv6 address is zero and all hosts of one /64 give
    // the same client.
    nexio::tipaddress client{};
    client.family = address.family;
    const size_t kept = address.family == nexio::ipfamilyv6 ? 8 : 4;
    std::memcpy(client.address, address.address, kept);
    return client;
}

size_t tclienthash::operator()(const nexio::tipaddress& address) const
{
    uint8_t bytes[17];
    bytes[0] = static_cast<uint8_t>(address.family);
    const size_t length = address.family == nexio::ipfamilyv6 ? 16 : 4;
    std::memcpy(bytes + 1, address.address, length);
    return static_cast<size_t>(siphash24(runkey(), bytes, length + 1));
}
