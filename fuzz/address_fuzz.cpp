// Fuzzes the address texts: an accepted text formats to a text that parses
// to the same bytes; the bytes of the input, taken as an address, format to
// a text that parses back to them; an address list read from arbitrary bytes
// gives whole entries only.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "nexio/ipaddress.h"

namespace {

void checktext(std::string_view text)
{
    nexio::tipaddress ip;
    if (nexio::ipstrtobin(text, ip)) {
        nexio::tipaddress back;
        fuzzcheck(nexio::ipstrtobin(nexio::ipbintostr(ip), back), "a formatted address parses");
        fuzzcheck(nexio::ipequal(ip, back), "a formatted address parses to the same bytes");
    } else {
        fuzzcheck(ip.family == nexio::ipfamilynone, "a refused text leaves no family");
    }
    uint8_t bytes[16];
    if (nexio::ipv6strtobin(text, bytes)) {
        uint8_t back[16];
        fuzzcheck(nexio::ipv6strtobin(nexio::ipv6bintostr(bytes), back), "a formatted IPv6 address parses");
        fuzzcheck(std::memcmp(bytes, back, 16) == 0, "a formatted IPv6 address parses to the same bytes");
    }
    nexio::parseipv4(text);
}

// The first bytes of the input as an IPv6 and an IPv4 address.
void checkbytes(const uint8_t* data, size_t size)
{
    nexio::tipaddress ip;
    ip.family = nexio::ipfamilyv6;
    std::memcpy(ip.address, data, std::min<size_t>(size, 16));
    for (int32_t family : {nexio::ipfamilyv6, nexio::ipfamilyv4}) {
        ip.family = family;
        nexio::tipaddress back;
        fuzzcheck(nexio::ipstrtobin(nexio::ipbintostr(ip), back), "the text of any address parses");
        fuzzcheck(nexio::ipequal(ip, back), "the text of any address parses to its bytes");
        nexio::tsockaddrbuf addr{};
        nexio::makesockaddr(ip, "123", addr);
        nexio::sockaddrtoip(addr, back);
        fuzzcheck(nexio::ipequal(ip, back), "a socket address keeps its address");
    }
}

void checklist(std::string_view text)
{
    const nexio::tipaddresslist list(text);
    const int32_t count = nexio::addresslistcount(list);
    fuzzcheck(count >= 0, "a list has no negative count");
    for (int32_t i = -1; i <= count; ++i) {
        nexio::tipaddress ip;
        nexio::addresslistget(list, i, ip);
        nexio::ipbintostr(ip);
    }
    nexio::isaddresslist(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checktext(text);
    checkbytes(data, size);
    checklist(text);
    nexio::tipaddress ip;
    nexio::ipstrtobin("127.0.0.1", ip);
    nexio::tsockaddrbuf addr{};
    nexio::makesockaddr(ip, text, addr);
    return 0;
}
