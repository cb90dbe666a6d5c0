// Address texts, records, socket addresses and address lists. The parsers
// follow the classic strict spellings: dotted IPv4 with four decimal parts
// and no leading zeros, IPv6 in the forms of RFC 4291 (groups of one to four
// hexadecimal digits, at most one "::", an optional dotted tail), no zone
// suffix.
#include "nexio/ipaddress.h"

#include <charconv>
#include <cstddef>
#include <cstring>

#include "base/numbertext.h"

namespace nexio {

namespace {

constexpr std::string_view listheader{"bipl\0", 5};
constexpr size_t entrysize = sizeof(tipaddress);
static_assert(offsetof(tipaddress, address) == 4);

bool isdigitchar(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal part of a dotted address: 0 to 255, no sign or blank, and a
// leading zero only in a spelling of zero ("0", "00", ...).
bool parseoctet(std::string_view part, uint32_t& value)
{
    int32_t n;
    if (part.empty() || !isdigitchar(part[0]) || !parseint32(part, n) || n < 0 || n > 255)
        return false;
    if (n != 0 && part[0] == '0')
        return false;
    value = static_cast<uint32_t>(n);
    return true;
}

// A hexadecimal group of an IPv6 text: one to four hexadecimal digits.
bool parsehexword(std::string_view part, uint16_t& word)
{
    if (part.empty() || part.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : part) {
        int digit;
        if (isdigitchar(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    word = static_cast<uint16_t>(value);
    return true;
}

bool isipv4tail(std::string_view part)
{
    return parseipv4(part) != 0 || part == "0.0.0.0";
}

// Reads the colon-separated groups of one side of an IPv6 text into words,
// counting them in count; the last group of the whole text (last) may be a
// dotted IPv4 tail, which fills two words. An empty side has no groups.
bool parsegroups(std::string_view text, bool last, uint16_t (&words)[8], int& count)
{
    count = 0;
    if (text.empty())
        return true;
    for (;;) {
        const size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        if (colon == std::string_view::npos && last && part.find('.') != std::string_view::npos) {
            if (count > 6 || !isipv4tail(part))
                return false;
            const uint32_t v4 = parseipv4(part);
            words[count++] = static_cast<uint16_t>(v4 >> 16);
            words[count++] = static_cast<uint16_t>(v4);
            return true;
        }
        if (count > 7 || !parsehexword(part, words[count]))
            return false;
        ++count;
        if (colon == std::string_view::npos)
            return true;
        text.remove_prefix(colon + 1);
    }
}

void appendnumber(std::string& text, uint32_t value, int base)
{
    char digits[12];
    auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
    text.append(digits, end);
}

std::string dottedquad(const uint8_t* bytes)
{
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        appendnumber(text, bytes[i], 10);
    }
    return text;
}

void writefamily(tsockaddrbuf& addr, int32_t family)
{
    const uint16_t field = static_cast<uint16_t>(family);
    std::memcpy(addr.bytes, &field, 2);
}

// The record's family for a platform family; a platform number that merely
// coincides with a record number (2 or 23) means neither IPv4 nor IPv6.
int32_t recordfamily(int32_t family)
{
    if (family == afinet)
        return ipfamilyv4;
    if (family == afinet6)
        return ipfamilyv6;
    if (family == ipfamilyv4 || family == ipfamilyv6)
        return ipfamilynone;
    return family;
}

size_t entryoffset(int32_t index)
{
    return listheader.size() + static_cast<size_t>(index) * entrysize;
}

} // namespace

bool ipstrtobin(std::string_view text, tipaddress& ip)
{
    ip.family = ipfamilynone;
    if (text.find(':') != std::string_view::npos) {
        if (!ipv6strtobin(text, ip.address))
            return false;
        ip.family = ipfamilyv6;
        return true;
    }
    const uint32_t value = hton32(parseipv4(text));
    std::memcpy(ip.address, &value, 4);
    if (value == 0 && text != "0.0.0.0")
        return false;
    ip.family = ipfamilyv4;
    return true;
}

uint32_t parseipv4(std::string_view text)
{
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.');
        // The first three parts end at a dot; the fourth is the rest and holds none.
        if ((i < 3) == (dot == std::string_view::npos))
            return 0;
        uint32_t octet;
        if (!parseoctet(text.substr(0, dot), octet))
            return 0;
        result = result << 8 | octet;
        text.remove_prefix(i < 3 ? dot + 1 : text.size());
    }
    return result;
}

// The forms of RFC 4291 section 2.2: eight groups, or fewer around one "::"
// that stands for one or more zero groups, the last two groups optionally
// written as a dotted IPv4 tail.
bool ipv6strtobin(std::string_view text, uint8_t (&bytes)[16])
{
    uint16_t words[8] = {};
    const size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        int count;
        if (!parsegroups(text, true, words, count) || count != 8)
            return false;
    } else {
        uint16_t right[8] = {};
        int leftcount, rightcount;
        std::string_view after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos || !parsegroups(text.substr(0, gap), false, words, leftcount)
            || !parsegroups(after, true, right, rightcount) || leftcount + rightcount > 7)
            return false;
        std::memcpy(words + 8 - rightcount, right, sizeof(uint16_t) * static_cast<size_t>(rightcount));
    }
    for (int i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
    return true;
}

std::string ipv6bintostr(const uint8_t (&bytes)[16])
{
    uint16_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    const bool tail
        = words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0 && words[4] == 0 && words[5] == 0xffff;
    const int hexwords = tail ? 6 : 8;

    int runstart = 0, runlength = 0;
    for (int i = 0; i < hexwords;) {
        int j = i;
        while (j < hexwords && words[j] == 0)
            ++j;
        if (j - i > runlength) {
            runstart = i;
            runlength = j - i;
        }
        i = j + 1;
    }
    if (runlength < 2)
        runlength = 0;

    std::string text;
    auto join = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (i > from)
                text += ':';
            appendnumber(text, words[i], 16);
        }
    };
    if (runlength > 0) {
        join(0, runstart);
        text += "::";
        join(runstart + runlength, hexwords);
    } else {
        join(0, hexwords);
    }
    if (tail)
        text += ':' + dottedquad(bytes + 12);
    return text;
}

std::string ipbintostr(const tipaddress& ip)
{
    if (ip.family == ipfamilyv6)
        return ipv6bintostr(ip.address);
    if (ip.family == ipfamilyv4)
        return dottedquad(ip.address);
    return "";
}

bool ipequal(const tipaddress& a, const tipaddress& b)
{
    const size_t compared = a.family == ipfamilyv6 ? 16 : 4;
    return std::memcmp(a.address, b.address, compared) == 0 && a.family == b.family;
}

bool isipv4mapped(const tipaddress& ip)
{
    static constexpr uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return ip.family == ipfamilyv6 && std::memcmp(ip.address, prefix, sizeof prefix) == 0;
}

void unmapipv4(tipaddress& ip)
{
    if (!isipv4mapped(ip))
        return;
    ip.family = ipfamilyv4;
    std::memmove(ip.address, ip.address + 12, 4);
}

void mapipv4(tipaddress& ip)
{
    if (ip.family != ipfamilyv4)
        return;
    ip.family = ipfamilyv6;
    std::memcpy(ip.address + 12, ip.address, 4);
    std::memset(ip.address, 0, 10);
    ip.address[10] = ip.address[11] = 0xff;
}

int32_t makesockaddr(const tipaddress& ip, std::string_view port, tsockaddrbuf& addr)
{
    addr = tsockaddrbuf{};
    int32_t number = 0;
    if (!parseint32(port, number))
        number = 0;
    const uint16_t netport = hton16(static_cast<uint16_t>(number));
    if (ip.family == ipfamilyv4) {
        writefamily(addr, afinet);
        std::memcpy(addr.bytes + 2, &netport, 2);
        std::memcpy(addr.bytes + 4, ip.address, 4);
        return 16;
    }
    if (ip.family == ipfamilyv6) {
        writefamily(addr, afinet6);
        std::memcpy(addr.bytes + 2, &netport, 2);
        std::memcpy(addr.bytes + 8, ip.address, 16);
        return 28;
    }
    return 0;
}

void sockaddrtoip(const tsockaddrbuf& addr, tipaddress& ip)
{
    ip.family = recordfamily(sockaddrfamily(addr));
    if (ip.family == ipfamilyv4)
        std::memcpy(ip.address, addr.bytes + 4, 4);
    else if (ip.family == ipfamilyv6)
        std::memcpy(ip.address, addr.bytes + 8, 16);
}

int32_t sockaddrsize(const tsockaddrbuf& addr)
{
    return sockaddrfamily(addr) == afinet6 ? 28 : 16;
}

int32_t sockaddrfamily(const tsockaddrbuf& addr)
{
    uint16_t field;
    std::memcpy(&field, addr.bytes, 2);
    return field;
}

int32_t socketfamily(int32_t ipfamily)
{
    if (ipfamily == ipfamilyv4)
        return afinet;
    if (ipfamily == ipfamilyv6)
        return afinet6;
    return -1;
}

void addresslistclear(tipaddresslist& list)
{
    list.assign(listheader);
}

int32_t addresslistcount(const tipaddresslist& list)
{
    if (list.size() < listheader.size())
        return 0;
    return static_cast<int32_t>((list.size() - listheader.size()) / entrysize);
}

void addresslistget(const tipaddresslist& list, int32_t index, tipaddress& ip)
{
    if (index < 0 || index >= addresslistcount(list)) {
        ip = tipaddress{};
        return;
    }
    std::memcpy(&ip, list.data() + entryoffset(index), entrysize);
}

void addresslistset(tipaddresslist& list, int32_t index, const tipaddress& ip)
{
    if (index < 0 || index >= addresslistcount(list))
        return;
    std::memcpy(list.data() + entryoffset(index), &ip, entrysize);
}

void addresslistsetcount(tipaddresslist& list, int32_t count)
{
    list.resize(entryoffset(count < 0 ? 0 : count));
}

void addresslistappend(tipaddresslist& list, const tipaddress& ip)
{
    const int32_t n = addresslistcount(list);
    addresslistsetcount(list, n + 1);
    addresslistset(list, n, ip);
}

bool isaddresslist(std::string_view text)
{
    return text.size() >= listheader.size() && text.substr(0, listheader.size()) == listheader;
}

} // namespace nexio
