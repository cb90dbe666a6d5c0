// The header as a value: every field decoded from and encoded to its own
// bytes at the bounds of its range, whole datagrams of any bytes round
// trip, and datagrams shorter than a header decode to none.
#include "ntp/ntpheader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tpacket = std::array<uint8_t, ntpheaderlength>;

tpacket encoded(const tntpheader& header)
{
    tpacket packet;
    packet.fill(0xA5); // every byte must be written
    encodeheader(header, packet.data());
    return packet;
}

// One field at one value, over an otherwise zero header: the bytes it
// takes on the wire, every other byte zero.
struct fieldcase {
    std::string name;
    std::function<void(tntpheader&)> set;
    size_t offset;
    std::vector<uint8_t> bytes;
};

std::vector<fieldcase> fieldcases()
{
    const auto timestamp = [](ntptimestamp tntpheader::*field, ntptimestamp value) {
        return [field, value](tntpheader& h) { h.*field = value; };
    };
    const auto refid = [](std::array<uint8_t, 4> bytes) { return [bytes](tntpheader& h) { h.refid = bytes; }; };
    std::vector<fieldcase> cases = {
        {"root delay 0", [](tntpheader& h) { h.rootdelay = 0; }, 4, {0, 0, 0, 0}},
        {"root delay 1.5 s", [](tntpheader& h) { h.rootdelay = 1.5L; }, 4, {0x00, 0x01, 0x80, 0x00}},
        {"root delay word all ones", [](tntpheader& h) { h.rootdelay = -1.0L / 65536; }, 4, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"root delay most negative", [](tntpheader& h) { h.rootdelay = -32768; }, 4, {0x80, 0, 0, 0}},
        {"root delay largest", [](tntpheader& h) { h.rootdelay = 32768 - 1.0L / 65536; }, 4, {0x7F, 0xFF, 0xFF, 0xFF}},
        {"root dispersion word all ones", [](tntpheader& h) { h.rootdispersion = -1.0L / 65536; }, 8,
            {0xFF, 0xFF, 0xFF, 0xFF}},
        {"root dispersion 0.25 s", [](tntpheader& h) { h.rootdispersion = 0.25L; }, 8, {0x00, 0x00, 0x40, 0x00}},
        {"root dispersion most negative", [](tntpheader& h) { h.rootdispersion = -32768; }, 8, {0x80, 0, 0, 0}},
        {"refid bytes", refid({0x00, 0xFF, 'G', 0x80}), 12, {0x00, 0xFF, 'G', 0x80}},
        {"refid all ones", refid({0xFF, 0xFF, 0xFF, 0xFF}), 12, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // The timestamps: all ones, the last and first instants of an era, the
    // middle of the era and a fraction alone.
    const std::pair<ntptimestamp, std::vector<uint8_t>> stamps[] = {
        {0xFFFFFFFFFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFF00000000u, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
        {0x0000000000000001u, {0, 0, 0, 0, 0, 0, 0, 1}},
        {0x0000000100000000u, {0, 0, 0, 1, 0, 0, 0, 0}},
        {0x80000000FFFFFFFFu, {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x0102030405060708u, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    const std::pair<const char*, ntptimestamp tntpheader::*> fields[] = {
        {"reference", &tntpheader::reftime},
        {"originate", &tntpheader::orgtime},
        {"receive", &tntpheader::rectime},
        {"transmit", &tntpheader::xmttime},
    };
    size_t offset = 16;
    for (const auto& [name, field] : fields) {
        for (const auto& [value, bytes] : stamps)
            cases.push_back({std::string(name) + " " + std::to_string(value), timestamp(field, value), offset, bytes});
        offset += 8;
    }
    return cases;
}

TEST(NtpHeader, EachFieldTakesItsOwnBytesAndDecodesBack)
{
    for (const fieldcase& c : fieldcases()) {
        tntpheader header;
        c.set(header);
        const tpacket packet = encoded(header);
        tpacket expected{};
        std::copy(c.bytes.begin(), c.bytes.end(), expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(packet, expected) << c.name;
        EXPECT_EQ(decodeheader(packet.data(), ntpheaderlength), header) << c.name;
    }
}

// The first byte: leap indicator in bits 7-6, version in 5-3, mode in 2-0.
TEST(NtpHeader, EveryLeapVersionAndModeRoundTripsInTheFirstByte)
{
    for (uint8_t leap = 0; leap <= 3; ++leap)
        for (uint8_t version = 0; version <= 7; ++version)
            for (uint8_t mode = 0; mode <= 7; ++mode) {
                tntpheader header;
                header.leap = leap;
                header.version = version;
                header.mode = mode;
                const tpacket packet = encoded(header);
                tpacket expected{};
                expected[0] = static_cast<uint8_t>(leap << 6 | version << 3 | mode);
                ASSERT_EQ(packet, expected) << int{leap} << " " << int{version} << " " << int{mode};
                ASSERT_EQ(decodeheader(packet.data(), ntpheaderlength), header);
            }
    // Bits beyond a field's width are not written.
    tntpheader wide;
    wide.version = 9;
    EXPECT_EQ(encoded(wide)[0], 1 << 3);
}

// Stratum (byte 1) over its whole unsigned range; poll (byte 2) and
// precision (byte 3) over their whole signed range.
TEST(NtpHeader, EveryStratumPollAndPrecisionRoundTrips)
{
    for (int value = 0; value <= 255; ++value) {
        tntpheader header;
        header.stratum = static_cast<uint8_t>(value);
        header.poll = static_cast<int8_t>(value - 128);
        header.precision = static_cast<int8_t>(127 - value);
        const tpacket packet = encoded(header);
        tpacket expected{};
        expected[1] = static_cast<uint8_t>(value);
        expected[2] = static_cast<uint8_t>(value - 128);
        expected[3] = static_cast<uint8_t>(127 - value);
        ASSERT_EQ(packet, expected) << value;
        ASSERT_EQ(decodeheader(packet.data(), ntpheaderlength), header) << value;
    }
    uint8_t bounds[ntpheaderlength] = {0, 0, 0x80, 0x7F};
    const tntpheader decoded = *decodeheader(bounds, ntpheaderlength);
    EXPECT_EQ(decoded.poll, -128);
    EXPECT_EQ(decoded.precision, 127);
}

// Any 48 bytes decode to a header that encodes to them again: no bit of
// a received header is lost or invented.
TEST(NtpHeader, AnyBytesRoundTripThroughTheHeader)
{
    std::mt19937 engine(48);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        tpacket packet;
        for (uint8_t& b : packet)
            b = static_cast<uint8_t>(i < 2 ? (i == 0 ? 0x00 : 0xFF) : byte(engine));
        const std::optional<tntpheader> header = decodeheader(packet.data(), ntpheaderlength);
        ASSERT_TRUE(header.has_value());
        ASSERT_EQ(encoded(*header), packet) << i;
    }
}

TEST(NtpHeader, RootDelayAndDispersionAreSignedSeconds)
{
    uint8_t packet[ntpheaderlength] = {};
    const uint8_t delay[4] = {0x00, 0x01, 0x80, 0x00};
    const uint8_t dispersion[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(packet + 4, delay, 4);
    std::memcpy(packet + 8, dispersion, 4);
    const tntpheader header = *decodeheader(packet, ntpheaderlength);
    EXPECT_EQ(header.rootdelay, 1.5L);
    EXPECT_EQ(header.rootdispersion, -1.0L / 65536);
}

// A datagram shorter than a header, or a failed read, has none; a longer
// one has the header of its first 48 bytes.
TEST(NtpHeader, ShortDatagramsHaveNoHeaderAndLongOnesTheirFirst48Bytes)
{
    std::vector<uint8_t> datagram(68);
    for (size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<uint8_t>(i + 1);
    for (int32_t length : {-1, 0, 1, 47})
        EXPECT_FALSE(decodeheader(datagram.data(), length).has_value()) << length;
    const std::optional<tntpheader> whole = decodeheader(datagram.data(), 48);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->xmttime, 0x292A2B2C2D2E2F30u);
    EXPECT_EQ(decodeheader(datagram.data(), 68), whole);
    EXPECT_EQ(decodeheader(datagram.data(), 1024), whole);
}

// A reply's receive and transmit times written into an encoded header
// change those 16 bytes only.
TEST(NtpHeader, ReplyTimesAreWrittenIntoAnEncodedHeader)
{
    tntpheader header;
    header.stratum = 2;
    header.orgtime = 0x0102030405060708u;
    tpacket packet = encoded(header);
    encodereplytimes(packet.data(), 0xE900000180000000u, 0xFFFFFFFFFFFFFFFFu);
    header.rectime = 0xE900000180000000u;
    header.xmttime = 0xFFFFFFFFFFFFFFFFu;
    EXPECT_EQ(packet, encoded(header));
}

struct fixedcase {
    uint32_t word;
    timefloat seconds;
};

// The 16.16 fixed point of root delay and dispersion, both ways; the
// conversion to a word truncates toward zero and keeps the low 32 bits.
TEST(NtpHeader, FixedPointSecondsBothWays)
{
    const fixedcase exact[] = {
        {0, 0},
        {0x00018000, 1.5L},
        {0x00000001, 1.0L / 65536},
        {0xFFFFFFFF, -1.0L / 65536},
        {0x80000000, -32768},
        {0x7FFFFFFF, 32768 - 1.0L / 65536},
        {0xFFFF0000, -1},
    };
    for (const fixedcase& c : exact) {
        EXPECT_EQ(fixedtoseconds(c.word), c.seconds) << c.word;
        EXPECT_EQ(secondstofixed(c.seconds), c.word) << c.word;
    }
    EXPECT_EQ(secondstofixed(1.00001L), 0x00010000u);
    EXPECT_EQ(secondstofixed(-1.00001L), 0xFFFF0000u);
    EXPECT_EQ(secondstofixed(65536), 0u);
    EXPECT_EQ(secondstofixed(65537.5L), 0x00018000u);
    EXPECT_EQ(secondstofixed(1e300L), 0u);
    EXPECT_EQ(secondstofixed(std::numeric_limits<timefloat>::quiet_NaN()), 0u);
}

// The log's form of a timestamp: each half's wire bytes read little-endian.
TEST(NtpHeader, TimestampHexReadsEachHalfLittleEndian)
{
    EXPECT_EQ(timestamphex(0x010203040A0B0C0Du), "04030201.0D0C0B0A");
    EXPECT_EQ(timestamphex(0), "00000000.00000000");
    EXPECT_EQ(timestamphex(0xFFFFFFFF000000ABu), "FFFFFFFF.AB000000");
}

} // namespace
