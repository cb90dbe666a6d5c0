// MD5 against its published vectors, and the event library's random
// generator: its words, its bounded integers and bits, and its reseeding.
#include "nexio/md5.h"
#include "nexio/random.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks MD5 digests as lower-case hex text, then the random generator that is built on MD5. The
// generator is one global object whose hooks for entropy are plain function pointers; RandomTest
// swaps in predictable sources before each test and puts the defaults back afterwards. Tests of
// bounded numbers and bits replace randomword as well, which makes the words drawn and their count
// exact. Tests of reseeding and block order recompute the expected bytes with md5buffer and
// hashmix.
std::string hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string md5hex(const void* data, int32_t length)
{
    uint8_t digest[16];
    nexio::md5buffer(data, length, digest);
    return hex(digest, 16);
}

// Bytes (7i + 3) mod 256: no block of it repeats another.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

uint32_t wordat(const uint8_t* block, int index)
{
    const uint8_t* p = block + 4 * index;
    // Low byte first on any host; each byte is widened before the shift, since p[3] << 24 as an
    // int could overflow.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    struct {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5hex(c.input, static_cast<int32_t>(std::strlen(c.input))), c.digest) << c.input;
}

// Digests by md5sum of the pattern bytes: the padding boundaries and several blocks.
TEST(Md5, PaddingBoundariesAndSeveralBlocks)
{
    // Padding needs one byte and an eight-byte length: 55 + 9 fills one block exactly, 56 spills
    // into a second, and 64 leaves the padding a block of its own.
    struct {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},
        {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"},
        {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = pattern(c.length);
        EXPECT_EQ(md5hex(bytes.data(), static_cast<int32_t>(bytes.size())), c.digest) << c.length;
    }
}

TEST(Md5, DigestMayOverwriteItsInput)
{
    std::vector<uint8_t> bytes = pattern(64);
    nexio::md5buffer(bytes.data(), 64, bytes.data());
    EXPECT_EQ(hex(bytes.data(), 16), "7160b8fb5e9e4023d549c3971fbaeead");
    bytes = pattern(64);
    // Bytes 40 to 55 of the input are overwritten, so the digest must be stored only after the
    // whole input is read.
    nexio::md5buffer(bytes.data(), 64, bytes.data() + 40);
    EXPECT_EQ(hex(bytes.data() + 40, 16), "7160b8fb5e9e4023d549c3971fbaeead");
}

namespace {

// The generator with fake entropy sources that count their calls, and a
// fake word source that hands out a fixed sequence.
class RandomTest : public testing::Test {
protected:
    // Static because the hooks take no context pointer, so SetUp has to reset these before each
    // test.
    static inline int reseeds = 0;
    static inline int lookups = 0;
    static inline std::vector<uint32_t> words;
    static inline size_t drawn = 0;

    static void fakesources(uint8_t* record)
    {
        ++reseeds;
        // Starts at 16, behind the system source's bytes, and runs four bytes past the 120 that
        // gatherentropy reports.
        for (int i = 16; i < 124; ++i)
            record[i] = static_cast<uint8_t>(i + reseeds);
    }
    static void fakesystemrandom(uint8_t* bytes) { std::memset(bytes, 0xA5, 16); }
    static nexio::tsystemrandom fakelookup()
    {
        ++lookups;
        return fakesystemrandom;
    }
    static nexio::tsystemrandom missinglookup()
    {
        ++lookups;
        return nullptr;
    }
    // Beyond the sequence it returns 0 but still counts, so an extra draw shows up in drawn.
    static uint32_t fakeword() { return drawn < words.size() ? words[drawn++] : (++drawn, 0); }

    void SetUp() override
    {
        reseeds = lookups = 0;
        drawn = 0;
        words.clear();
        nexio::randomgenerator = nexio::trandomgenerator{};
        nexio::randomgenerator.readsources = fakesources;
        nexio::randomgenerator.lookupsource = fakelookup;
    }
    void TearDown() override
    {
        nexio::randomgenerator = nexio::trandomgenerator{};
        // SetUp does not restore this pointer, so a fake word source left here would reach the
        // next test.
        nexio::randomword = nexio::md5randomword;
    }
    void usefakewords(std::vector<uint32_t> sequence)
    {
        words = std::move(sequence);
        nexio::randomword = fakeword;
    }
};

} // namespace

TEST_F(RandomTest, RandomWordStartsAtTheGenerator)
{
    EXPECT_EQ(nexio::randomword, nexio::md5randomword);
}

TEST_F(RandomTest, RandomIntegerZeroDrawsNothing)
{
    usefakewords({7});
    EXPECT_EQ(nexio::randominteger(0), 0);
    EXPECT_EQ(drawn, 0u);
}

TEST_F(RandomTest, RandomIntegerOneDrawsOneWord)
{
    // With one possible result no bit of the word matters, yet a word is still used up.
    usefakewords({0xFFFFFFFF});
    EXPECT_EQ(nexio::randominteger(1), 0);
    EXPECT_EQ(drawn, 1u);
}

TEST_F(RandomTest, RandomIntegerRejectsWithinSixteenBits)
{
    // Only the low 16 bits count: 64511 and 65535 are rejected, 64510 taken.
    usefakewords({0xFFFFFBFF, 0x0000FFFF, 0x1234FBFE});
    EXPECT_EQ(nexio::randominteger(64511), 64510);
    EXPECT_EQ(drawn, 3u);
}

TEST_F(RandomTest, RandomIntegerStaysInRange)
{
    for (int i = 0; i < 3000; ++i) {
        int32_t port = nexio::randominteger(64511);
        ASSERT_GE(port, 0);
        ASSERT_LE(port, 64510);
    }
    // 0x40000000 and the next number straddle a change of width: their largest results are
    // 0x3FFFFFFF with 30 bits and 0x40000000 with 31.
    for (int32_t n : {2, 3, 1000, 0x40000000, 0x40000001, 0x7FFFFFFF}) {
        int32_t r = nexio::randominteger(n);
        EXPECT_GE(r, 0) << n;
        EXPECT_LT(r, n) << n;
    }
}

TEST_F(RandomTest, NegativeBoundGivesAFullWord)
{
    // A negative bound sets no limit, so the result may itself be negative, as 0x80000001 is.
    usefakewords({0x80000001, 0x7FFFFFFF});
    EXPECT_EQ(nexio::randominteger(-1), static_cast<int32_t>(0x80000001));
    EXPECT_EQ(nexio::randominteger(INT32_MIN), 0x7FFFFFFF);
    EXPECT_EQ(drawn, 2u);
}

TEST_F(RandomTest, RandomBitsTakesTheLowBits)
{
    // Asking for 0 bits still uses a word; for 5 bits 0xEF & 0x1F leaves 0x0F; 32 bits pass the
    // word unchanged.
    usefakewords({0xFFFFFFFF, 0xDEADBEEF, 0xDEADBEEF});
    EXPECT_EQ(nexio::randombits(0), 0u);
    EXPECT_EQ(drawn, 1u);
    EXPECT_EQ(nexio::randombits(5), 0x0Fu);
    EXPECT_EQ(nexio::randombits(32), 0xDEADBEEFu);
}

TEST_F(RandomTest, FirstDrawReseedsAnd257thReseedsAgain)
{
    nexio::md5randomword();
    EXPECT_EQ(reseeds, 1);
    for (int i = 2; i <= 256; ++i)
        nexio::md5randomword();
    EXPECT_EQ(reseeds, 1);
    nexio::md5randomword();
    EXPECT_EQ(reseeds, 2);
    // The second reseed reuses the source found by the first, without looking it up again.
    EXPECT_EQ(lookups, 1);
}

TEST_F(RandomTest, BlockWordsComeInOrder3210)
{
    auto& area = nexio::randomgenerator.area;
    uint32_t first = nexio::md5randomword();
    uint8_t block[16];
    // Copied now, because the fifth draw replaces the block in place.
    std::memcpy(block, area.randomoutput, 16);
    EXPECT_EQ(first, wordat(block, 3));
    EXPECT_EQ(nexio::md5randomword(), wordat(block, 2));
    EXPECT_EQ(nexio::md5randomword(), wordat(block, 1));
    EXPECT_EQ(nexio::md5randomword(), wordat(block, 0));
    // The next block is the old one hashed with the unchanged state.
    uint8_t input[48];
    std::memcpy(input, block, 16);
    std::memcpy(input + 16, area.randomstate, 32);
    uint8_t next[16];
    nexio::md5buffer(input, 48, next);
    EXPECT_EQ(nexio::md5randomword(), wordat(next, 3));
    EXPECT_EQ(std::memcmp(area.randomoutput, next, 16), 0);
}

TEST_F(RandomTest, ReseedHashesStateAndEntropy)
{
    nexio::reseedrandom();
    const auto& area = nexio::randomgenerator.area;
    // The record as the fakes filled it: 16 bytes of the system source, then the sources.
    uint8_t input[152] = {};
    for (int i = 0; i < 16; ++i)
        input[32 + i] = 0xA5;
    for (int i = 16; i < 120; ++i)
        input[32 + i] = static_cast<uint8_t>(i + 1);
    uint8_t state[32];
    // 32 bytes of old state and 120 of entropy make 152; the state comes first.
    nexio::hashmix(input, 152, state);
    EXPECT_EQ(std::memcmp(area.randomstate, state, 32), 0);
    // The old output block is hashed in front of the new state, so the state must be replaced
    // before the block is computed.
    uint8_t outputinput[48] = {};
    std::memcpy(outputinput + 16, state, 32);
    uint8_t output[16];
    nexio::md5buffer(outputinput, 48, output);
    EXPECT_EQ(std::memcmp(area.randomoutput, output, 16), 0);
}

TEST_F(RandomTest, HashMixCrossesTheHalves)
{
    // An odd length shows the split: 76 bytes in the first half, the extra byte in the second.
    std::vector<uint8_t> data = pattern(153);
    uint8_t a[16], b[16];
    nexio::md5buffer(data.data(), 76, a);
    nexio::md5buffer(data.data() + 76, 77, b);
    uint8_t low[16], high[16], expected[32];
    // Each 16-byte input takes eight bytes from both digests, so each half of the result depends
    // on all of the data.
    std::memcpy(low, a, 8);
    std::memcpy(low + 8, b, 8);
    std::memcpy(high, a + 8, 8);
    std::memcpy(high + 8, b + 8, 8);
    nexio::md5buffer(low, 16, expected);
    nexio::md5buffer(high, 16, expected + 16);
    // The result goes over its own input, so the data must be hashed before anything is written.
    nexio::hashmix(data.data(), 153, data.data());
    EXPECT_EQ(std::memcmp(data.data(), expected, 32), 0);
}

TEST_F(RandomTest, MissingSystemSourceKeepsTheFirstBytes)
{
    nexio::randomgenerator.lookupsource = missinglookup;
    EXPECT_EQ(nexio::gatherentropy(), 120);
    EXPECT_EQ(nexio::gatherentropy(), 120);
    // A failed lookup is remembered as well and not tried again.
    EXPECT_EQ(lookups, 1);
    const uint8_t zero[16] = {};
    EXPECT_EQ(std::memcmp(nexio::randomgenerator.area.entropyrecord, zero, 16), 0);
}

TEST_F(RandomTest, SystemSourcesVary)
{
    nexio::randomgenerator = nexio::trandomgenerator{};
    nexio::gatherentropy();
    uint8_t first[128];
    std::memcpy(first, nexio::randomgenerator.area.entropyrecord, 128);
    nexio::gatherentropy();
    // Bytes 0 to 15 come from the system source, the next 16 from the others, so each is checked
    // by itself.
    EXPECT_NE(std::memcmp(first, nexio::randomgenerator.area.entropyrecord, 16), 0);
    EXPECT_NE(std::memcmp(first + 16, nexio::randomgenerator.area.entropyrecord + 16, 16), 0);
    EXPECT_NE(nexio::md5randomword(), nexio::md5randomword());
}
