// Properties of the address texts over random addresses: the RFC 5952 text
// of every IPv6 address (lower case, no leading zeros, the longest run of
// two or more zero words as "::", the first of equal runs, an IPv4-mapped
// address with a dotted tail) and the dotted text of every IPv4 address are
// accepted, read as the address's bytes and are the text it is formatted
// as; the other RFC 4291 spellings of an address read as the same bytes.
#include "nexio/ipaddress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using namespace nexio;

// Random addresses, with zero words common so that runs of every length
// and place come up, and the IPv4-mapped prefix among them.
tipaddress randomv6(std::mt19937& engine)
{
    tipaddress ip;
    ip.family = ipfamilyv6;
    const unsigned zeros = engine() % 4;
    for (int w = 0; w < 8; ++w) {
        const uint16_t word = engine() % 4 < zeros ? 0 : static_cast<uint16_t>(engine() >> (engine() % 16));
        ip.address[2 * w] = static_cast<uint8_t>(word >> 8);
        ip.address[2 * w + 1] = static_cast<uint8_t>(word);
    }
    if (engine() % 8 == 0) {
        std::memset(ip.address, 0, 10);
        ip.address[10] = ip.address[11] = 0xff;
    }
    return ip;
}

uint16_t wordat(const tipaddress& ip, int w)
{
    return static_cast<uint16_t>(ip.address[2 * w] << 8 | ip.address[2 * w + 1]);
}

std::string hexword(uint16_t word, const char* format = "%x")
{
    char text[8];
    std::snprintf(text, sizeof text, format, word);
    return text;
}

// The words from..to-1 as hex texts joined by ":".
std::string words(const tipaddress& ip, int from, int to, const char* format = "%x")
{
    std::string text;
    for (int w = from; w < to; ++w) {
        if (w > from)
            text += ':';
        text += hexword(wordat(ip, w), format);
    }
    return text;
}

// The text with the zero words start..start+length-1 as "::" (none when
// length is 0).
std::string compressed(const tipaddress& ip, int start, int length, const char* format = "%x")
{
    if (length == 0)
        return words(ip, 0, 8, format);
    return words(ip, 0, start, format) + "::" + words(ip, start + length, 8, format);
}

std::string rfc5952(const tipaddress& ip)
{
    if (isipv4mapped(ip)) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%u.%u.%u.%u", ip.address[12], ip.address[13], ip.address[14], ip.address[15]);
        std::string text = "::ffff:";
        return text.append(tail);
    }
    int beststart = 0, bestlength = 0;
    for (int w = 0; w < 8;) {
        int length = 0;
        while (w + length < 8 && wordat(ip, w + length) == 0)
            ++length;
        if (length > bestlength && length >= 2)
            beststart = w, bestlength = length;
        w += length > 0 ? length : 1;
    }
    return compressed(ip, beststart, bestlength);
}

TEST(IpAddressProperty, TheRfc5952TextOfEveryAddressIsAcceptedAndFormattedBack)
{
    std::mt19937 engine(5952);
    for (int i = 0; i < 50000; ++i) {
        const tipaddress ip = randomv6(engine);
        const std::string text = rfc5952(ip);
        tipaddress back;
        ASSERT_TRUE(ipstrtobin(text, back)) << text;
        ASSERT_TRUE(ipequal(ip, back)) << text;
        ASSERT_EQ(ipbintostr(ip), text);
    }
}

TEST(IpAddressProperty, TheDottedTextOfEveryIpv4AddressIsAcceptedAndFormattedBack)
{
    std::mt19937 engine(791);
    for (int i = 0; i < 50000; ++i) {
        tipaddress ip;
        ip.family = ipfamilyv4;
        const uint32_t word = static_cast<uint32_t>(engine());
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", word >> 24, word >> 16 & 255, word >> 8 & 255, word & 255);
        for (int b = 0; b < 4; ++b)
            ip.address[b] = static_cast<uint8_t>(word >> (24 - 8 * b));
        tipaddress back;
        ASSERT_TRUE(ipstrtobin(text, back)) << text;
        ASSERT_TRUE(ipequal(ip, back)) << text;
        ASSERT_EQ(ipbintostr(ip), text);
    }
}

// Upper case, leading zeros, the full eight words, or "::" over any run of
// zero words, a single one included: each spelling reads as the same bytes.
TEST(IpAddressProperty, OtherSpellingsReadAsTheSameBytes)
{
    std::mt19937 engine(4291);
    for (int i = 0; i < 50000; ++i) {
        const tipaddress ip = randomv6(engine);
        const char* format = i % 3 == 0 ? "%X" : i % 3 == 1 ? "%04x" : "%x";
        int start = static_cast<int>(engine() % 8), length = 0;
        while (i % 2 && start + length < 8 && wordat(ip, start + length) == 0)
            ++length;
        const std::string text = compressed(ip, start, length, format);
        tipaddress back;
        ASSERT_TRUE(ipstrtobin(text, back)) << text;
        ASSERT_TRUE(ipequal(ip, back)) << text;
    }
}

} // namespace
