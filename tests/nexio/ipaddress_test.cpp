// Address texts, records, socket addresses and address lists: the table of
// spellings that are accepted or refused and the text each formats back to,
// comparison and the IPv4-mapped form, socket addresses on this platform's
// address families, list lengths and reads beyond the end, and parsing of
// arbitrary texts (run under the sanitizers of the test build).
#include "nexio/ipaddress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

using namespace nexio;

namespace {

// Feeds literal texts to the parser and compares the records, bytes, texts and sizes that come out
// with expected values. Most tests build their records through parsed, so a parser failure shows
// up in several of them at once. Records then go on to the formatter, into a socket address and
// back, or into an address list, whose string form is checked by size and raw bytes. Generated
// texts finally check that parsing and formatting agree.
tipaddress parsed(std::string_view text)
{
    tipaddress ip;
    EXPECT_TRUE(ipstrtobin(text, ip)) << text;
    return ip;
}

struct ttextcase {
    std::string_view text;
    int32_t family; // 0: refused
    std::string_view output; // what the accepted record formats as
};

const ttextcase textcases[] = {
    {"192.0.2.1", 2, "192.0.2.1"},
    {"0.0.0.0", 2, "0.0.0.0"},
    {"255.255.255.255", 2, "255.255.255.255"},
    {"0.00.000.7", 2, "0.0.0.7"},
    {"0.0.00.0", 0, ""},
    {"192.0.2.01", 0, ""},
    {"192.0.2.256", 0, ""},
    {"192.0.2.+7", 0, ""},
    {"192.0.2. 7", 0, ""},
    {"192.0.2.7 ", 0, ""},
    {"192.0..7", 0, ""},
    {"192.0.2.", 0, ""},
    {".0.2.1", 0, ""},
    {"1.2.3", 0, ""},
    {"1.2.3.4.5", 0, ""},
    {"", 0, ""},
    {"localhost", 0, ""},
    {"::1", 23, "::1"},
    {"::", 23, "::"},
    {"1::", 23, "1::"},
    {"2001:DB8:0:0:1:0:0:1", 23, "2001:db8::1:0:0:1"},
    {"1:0:2:3:4:5:6:7", 23, "1:0:2:3:4:5:6:7"},
    {"1:2:3::5:6:7:8", 23, "1:2:3:0:5:6:7:8"},
    {"1:0:0:2:0:0:0:3", 23, "1:0:0:2::3"},
    {"0001:00ab:Cd::", 23, "1:ab:cd::"},
    {"ffff::", 23, "ffff::"},
    {"::2:3:4:5:6:7:8", 23, "0:2:3:4:5:6:7:8"},
    {"1:2:3:4:5:6:7::", 23, "1:2:3:4:5:6:7:0"},
    {"1:2:3:4:58:3:4::", 23, "1:2:3:4:58:3:4:0"},
    {"2001:db8::ff00:42:8329", 23, "2001:db8::ff00:42:8329"},
    {"::ffff:1.2.3.4", 23, "::ffff:1.2.3.4"},
    {"1:2:3:4:5::192.0.2.1", 23, "1:2:3:4:5:0:c000:201"},
    {":1:2:3:4:5:6:7", 0, ""},
    {"1:2:3:4:5:6:7:", 0, ""},
    {"fe80::1:", 0, ""},
    {":1:21::211", 0, ""},
    {":::", 0, ""},
    {"1:::2", 0, ""},
    {"::1::", 0, ""},
    {"1:2:3:4:5:6:7:8::", 0, ""},
    {"::1:2:3:4:5:6:7:8", 0, ""},
    {"1:2:3:4::5:6:7:8", 0, ""},
    {"00001::", 0, ""},
    {"1:2:3:4:5:6::192.0.2.1", 0, ""},
    {"::192.0.2.1:1", 0, ""},
    {"192.0.2.1::1", 0, ""},
    {":", 0, ""},
    {"1:2:3:4:5:6:7:8:9", 0, ""},
    {"1:2:3:4:5:6:7", 0, ""},
    {"1:2", 0, ""},
    {"10000::", 0, ""},
    {"g::", 0, ""},
    {"::ffff:192.0.2.1", 23, "::ffff:192.0.2.1"},
    {"::ffff:0.0.0.0", 23, "::ffff:0.0.0.0"},
    {"::192.0.2.1", 23, "::c000:201"},
    {"1:2:3:4:5:6:192.0.2.1", 23, "1:2:3:4:5:6:c000:201"},
    {"1:2:3:4:5:6:7:192.0.2.1", 0, ""},
    {"::ffff:192.0.2.01", 0, ""},
    {"192.0.2.1::", 0, ""},
    {"1::2::3", 0, ""},
    {"fe80::1%2", 0, ""},
};

} // namespace

TEST(IpAddress, TextsAcceptedRefusedAndFormattedBack)
{
    for (const auto& c : textcases) {
        tipaddress ip;
        // A value no row expects, so that a refusal which left the family alone would fail the
        // check below.
        ip.family = 99;
        EXPECT_EQ(ipstrtobin(c.text, ip), c.family != 0) << c.text;
        EXPECT_EQ(ip.family, c.family) << c.text;
        EXPECT_EQ(ipbintostr(ip), c.output) << c.text;
    }
}

TEST(IpAddress, BinaryForms)
{
    const tipaddress v4 = parsed("192.0.2.1");
    const uint8_t v4bytes[4] = {0xc0, 0x00, 0x02, 0x01};
    EXPECT_EQ(std::memcmp(v4.address, v4bytes, 4), 0);
    EXPECT_EQ(parseipv4("192.0.2.1"), 0xc0000201u);
    EXPECT_EQ(parseipv4("0.0.0.0"), 0u);

    const tipaddress v6 = parsed("1:2:3::5:6:7:8");
    // Each group is stored high byte first, and the :: fills only the fourth group, bytes 6 and 7.
    const uint8_t v6bytes[16] = {0, 1, 0, 2, 0, 3, 0, 0, 0, 5, 0, 6, 0, 7, 0, 8};
    EXPECT_EQ(std::memcmp(v6.address, v6bytes, 16), 0);
}

TEST(IpAddress, RefusedIpv6TextLeavesTheBytes)
{
    uint8_t bytes[16];
    std::memset(bytes, 0xaa, sizeof bytes);
    // The text fails only at its second ::, after groups that are valid by themselves, so no group
    // may reach the caller's buffer before the whole text is accepted.
    EXPECT_FALSE(ipv6strtobin("1::2::3", bytes));
    for (uint8_t b : bytes)
        EXPECT_EQ(b, 0xaa);
}

TEST(IpAddress, FamilyZeroAndUnknownFormatAsEmpty)
{
    tipaddress ip;
    EXPECT_EQ(ipbintostr(ip), "");
    ip.family = 7;
    EXPECT_EQ(ipbintostr(ip), "");
}

TEST(IpAddress, Comparison)
{
    tipaddress a = parsed("192.0.2.1"), b = a;
    // An IPv4 record uses only its first four bytes; whatever lies in the other twelve must not
    // affect equality.
    b.address[4] = 1;
    b.address[15] = 9;
    EXPECT_TRUE(ipequal(a, b));

    tipaddress mapped = a;
    mapipv4(mapped);
    // The same host in IPv4 and in mapped form counts as different, in either order, so callers
    // must bring both to one form before comparing.
    EXPECT_FALSE(ipequal(a, mapped));
    EXPECT_FALSE(ipequal(mapped, a));

    EXPECT_TRUE(ipequal(parsed("::1"), parsed("0::0:1")));
    EXPECT_FALSE(ipequal(parsed("::1"), parsed("::2")));
    EXPECT_FALSE(ipequal(parsed("2001:db8::1"), parsed("2001:db8::2")));
}

TEST(IpAddress, Ipv4MappedForm)
{
    tipaddress ip = parsed("::ffff:192.0.2.1");
    EXPECT_TRUE(isipv4mapped(ip));
    unmapipv4(ip);
    EXPECT_EQ(ip.family, ipfamilyv4);
    EXPECT_EQ(ipbintostr(ip), "192.0.2.1");

    tipaddress v4 = parsed("192.0.2.1");
    EXPECT_FALSE(isipv4mapped(v4));
    mapipv4(v4);
    EXPECT_EQ(v4.family, ipfamilyv6);
    EXPECT_EQ(ipbintostr(v4), "::ffff:192.0.2.1");
    EXPECT_TRUE(isipv4mapped(v4));

    // Differs from the mapped prefix in a single bit, so both conversions must leave it alone:
    // unmapipv4 because it is not mapped, mapipv4 because it is already IPv6.
    tipaddress other = parsed("::fffe:192.0.2.1");
    EXPECT_FALSE(isipv4mapped(other));
    unmapipv4(other);
    EXPECT_EQ(ipbintostr(other), "::fffe:c000:201");
    mapipv4(other);
    EXPECT_EQ(ipbintostr(other), "::fffe:c000:201");
}

TEST(IpAddress, SocketAddresses)
{
    tsockaddrbuf addr;
    std::memset(addr.bytes, 0xee, sizeof addr.bytes);
    ASSERT_EQ(makesockaddr(parsed("192.0.2.1"), "123", addr), 16);
    EXPECT_EQ(sockaddrfamily(addr), afinet);
    EXPECT_EQ(sockaddrsize(addr), 16);
    // Port 123 high byte first, the four address bytes, then the first two bytes of padding; the
    // array stands for offsets 2 to 9.
    const uint8_t v4[8] = {0, 123, 0xc0, 0, 2, 1, 0, 0};
    EXPECT_EQ(std::memcmp(addr.bytes + 2, v4, sizeof v4), 0);
    // Cleared up to byte 27, although the length returned for IPv4 is 16.
    for (int i = 8; i < 28; ++i)
        EXPECT_EQ(addr.bytes[i], 0) << i;
    tipaddress back;
    sockaddrtoip(addr, back);
    EXPECT_EQ(back.family, ipfamilyv4);
    EXPECT_EQ(ipbintostr(back), "192.0.2.1");

    ASSERT_EQ(makesockaddr(parsed("2001:db8::1"), "65535", addr), 28);
    EXPECT_EQ(sockaddrfamily(addr), afinet6);
    EXPECT_EQ(sockaddrsize(addr), 28);
    EXPECT_EQ(addr.bytes[2], 0xff);
    EXPECT_EQ(addr.bytes[3], 0xff);
    EXPECT_EQ(addr.bytes[8], 0x20);
    EXPECT_EQ(addr.bytes[23], 0x01);
    sockaddrtoip(addr, back);
    EXPECT_EQ(back.family, ipfamilyv6);
    EXPECT_EQ(ipbintostr(back), "2001:db8::1");
    EXPECT_EQ(socketfamily(ipfamilyv4), afinet);
    EXPECT_EQ(socketfamily(ipfamilyv6), afinet6);
    EXPECT_EQ(socketfamily(ipfamilynone), -1);
}

TEST(IpAddress, FamilyZeroGivesAnEmptySocketAddress)
{
    tsockaddrbuf addr;
    std::memset(addr.bytes, 0xee, sizeof addr.bytes);
    EXPECT_EQ(makesockaddr(tipaddress{}, "123", addr), 0);
    for (uint8_t b : addr.bytes)
        EXPECT_EQ(b, 0);
}

TEST(IpAddress, PortTexts)
{
    // Text that is no number gives port 0, and a number keeps only its low 16 bits: 65537 - 65536
    // is 1, and -1 becomes 65535. Port 0 therefore does not reveal a bad text.
    struct {
        std::string_view text;
        uint16_t port;
    } cases[] = {{"123", 123}, {"abc", 0}, {"", 0}, {" 1", 0}, {"65536", 0}, {"65537", 1}, {"-1", 65535}};
    for (const auto& c : cases) {
        tsockaddrbuf addr;
        makesockaddr(parsed("127.0.0.1"), c.text, addr);
        EXPECT_EQ(addr.bytes[2] << 8 | addr.bytes[3], c.port) << c.text;
    }
}

TEST(IpAddress, OtherFamiliesLeaveTheAddressBytes)
{
    tsockaddrbuf addr{};
    addr.bytes[0] = 1;
    addr.bytes[4] = 7;
    tipaddress ip = parsed("192.0.2.1");
    sockaddrtoip(addr, ip);
    EXPECT_EQ(ip.family, 1);
    EXPECT_EQ(ip.address[0], 0xc0);
    EXPECT_EQ(sockaddrsize(addr), 16);
}

TEST(IpAddress, BoundLoopbackSocketReadsBack)
{
    tsockaddrbuf addr;
    const int32_t len = makesockaddr(parsed("127.0.0.1"), "0", addr);
    const tsockfd fd = sockopen(sockaddrfamily(addr), sockdgram, 17);
    ASSERT_NE(fd, nosocket);
    EXPECT_EQ(sockbind(fd, addr, len), 0);
    tsockaddrbuf local{};
    int32_t locallen = sizeof local.bytes;
    EXPECT_EQ(sockname(fd, local, locallen), 0);
    sockclose(fd);
    tipaddress ip;
    sockaddrtoip(local, ip);
    EXPECT_EQ(ipbintostr(ip), "127.0.0.1");
    // The bind asked for port 0, which lets the system choose, so the port read back must be a
    // real one.
    EXPECT_NE(local.bytes[2] << 8 | local.bytes[3], 0);
}

TEST(IpAddressList, LengthsAndEntries)
{
    tipaddresslist list = "junk";
    addresslistclear(list);
    // The length is given because a plain literal would end at its zero byte, which is the fifth
    // byte of the list header.
    EXPECT_EQ(list, std::string("bipl\0", 5));
    EXPECT_EQ(addresslistcount(list), 0);
    EXPECT_TRUE(isaddresslist(list));

    addresslistappend(list, parsed("192.0.2.1"));
    // Five header bytes and 20 for each entry, a four-byte family and sixteen address bytes, so
    // three entries make 65.
    EXPECT_EQ(list.size(), 25u);
    addresslistappend(list, parsed("::1"));
    addresslistappend(list, parsed("10.0.0.1"));
    EXPECT_EQ(list.size(), 65u);
    EXPECT_EQ(addresslistcount(list), 3);
    // The second entry begins at 5 + 20; its family 23 is stored low byte first.
    EXPECT_EQ(list.substr(25, 4), std::string("\x17\0\0\0", 4));

    tipaddress ip;
    const char* expected[] = {"192.0.2.1", "::1", "10.0.0.1"};
    for (int i = 0; i < 3; ++i) {
        addresslistget(list, i, ip);
        EXPECT_EQ(ipbintostr(ip), expected[i]);
    }
    addresslistget(list, 3, ip);
    EXPECT_EQ(ip.family, ipfamilynone);
    addresslistget(list, -1, ip);
    EXPECT_EQ(ip.family, ipfamilynone);

    addresslistset(list, 1, parsed("2001:db8::5"));
    addresslistget(list, 1, ip);
    EXPECT_EQ(ipbintostr(ip), "2001:db8::5");
}

TEST(IpAddressList, ListSharedByCopiesIsNotChangedThroughAnother)
{
    tipaddresslist first;
    addresslistclear(first);
    addresslistappend(first, parsed("192.0.2.1"));
    tipaddresslist second = first;
    addresslistset(second, 0, parsed("192.0.2.2"));
    tipaddress ip;
    addresslistget(first, 0, ip);
    EXPECT_EQ(ipbintostr(ip), "192.0.2.1");
}

TEST(IpAddressList, SetCountAndOutOfRangeWrites)
{
    tipaddresslist list;
    addresslistclear(list);
    addresslistsetcount(list, 2);
    EXPECT_EQ(list.size(), 45u);
    addresslistsetcount(list, -3);
    EXPECT_EQ(list.size(), 5u);
    // The list has no entry 0 now, and a write to a missing entry is ignored rather than growing
    // the list.
    addresslistset(list, 0, parsed("192.0.2.1"));
    EXPECT_EQ(list.size(), 5u);
}

TEST(IpAddressList, OddLengthsAndNonLists)
{
    EXPECT_FALSE(isaddresslist(""));
    EXPECT_FALSE(isaddresslist("bipl"));
    EXPECT_FALSE(isaddresslist("192.0.2.1"));
    EXPECT_FALSE(isaddresslist(std::string("bipm\0", 5)));

    tipaddresslist list;
    addresslistclear(list);
    addresslistappend(list, parsed("192.0.2.1"));
    tipaddress ip;
    // Runs to 44 bytes, one short of a second full entry, so that every partial length up to there
    // is tried; a partial entry is not counted.
    for (size_t length = 0; length <= list.size() + 19; ++length) {
        std::string cut = list.substr(0, length);
        cut.resize(length, '\x01');
        const int32_t count = addresslistcount(cut);
        EXPECT_EQ(count, length < 25 ? 0 : 1) << length;
        // Index -1 and index count lie just outside; the results are not checked, as the reads
        // themselves are the point under the sanitizers.
        for (int32_t i = -1; i <= count; ++i)
            addresslistget(cut, i, ip);
        addresslistset(cut, count, parsed("::1"));
        EXPECT_EQ(cut.size(), length);
    }
}

// Texts of address-like pieces and of loose characters: whatever is accepted
// formats to a text that reads back as the same record.
TEST(IpAddress, ArbitraryTextsParseSafelyAndRoundTrip)
{
    const std::string_view pieces[] = {"0", "00", "1", "07", "255", "256", "ffff", "FFFF", "db8", "10000", "",
        "192.0.2.1", "0.0.0.0", "%2", " ", "+1", "g", "\x80", "\xff"};
    const std::string_view separators[] = {":", ":", ".", ".", "::"};
    const std::string_view loose = ":.0123456789abcdefABCDEFgx%+- \x80\xff";
    std::mt19937 generator(20261222);
    int accepted[24] = {};
    for (int n = 0; n < 60000; ++n) {
        std::string text;
        if (n % 4 == 0) {
            text.resize(generator() % 40);
            for (char& c : text)
                c = loose[generator() % loose.size()];
        } else {
            for (int count = 1 + generator() % 9; count > 0; --count) {
                text += pieces[generator() % std::size(pieces)];
                if (count > 1)
                    text += separators[generator() % std::size(separators)];
            }
        }
        tipaddress ip;
        if (!ipstrtobin(text, ip)) {
            EXPECT_EQ(ip.family, ipfamilynone);
            continue;
        }
        ++accepted[ip.family];
        tipaddress again;
        ASSERT_TRUE(ipstrtobin(ipbintostr(ip), again)) << text;
        EXPECT_TRUE(ipequal(ip, again)) << text;
        // The generated text itself need not come back, since 0001:: formats as 1::, but the
        // formatted text must be stable.
        EXPECT_EQ(ipbintostr(again), ipbintostr(ip)) << text;
    }
    // Without enough accepted texts of both families the round trip would prove little.
    EXPECT_GT(accepted[ipfamilyv4], 100);
    EXPECT_GT(accepted[ipfamilyv6], 100);
}

TEST(IpAddress, TextWithZeroBytesIsRefused)
{
    tipaddress ip;
    // The length counts the zero byte; a parser that stopped there, as at the end of a C string,
    // would accept the nine characters before it.
    EXPECT_FALSE(ipstrtobin(std::string_view("192.0.2.1\0", 10), ip));
    EXPECT_FALSE(ipstrtobin(std::string_view("::1\0", 4), ip));
}
