// Name resolution over the resolver table: literals are read directly,
// names go to the system resolver (or its IPv4-only replacement), and the
// answers become an address list in the resolver's order.
#include "nexio/dnswin.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nexio/resolver.h"

namespace nexio {

// Turns a host text into a list of addresses. forwardlookuplist answers a literal itself and
// passes other text to resolvename, which calls through resolvertable, copies the usable answers
// out and releases the records with the function from the same table. loadresolver fills that
// table with the system's functions or with the emu ones, which build records of the same shape
// from what hostlookup gives. No lock guards the table, so its first filling must be over before
// several threads resolve.
tresolvertable resolvertable;
thostlookup hostlookup;

namespace {

// The service passed with every lookup: it only makes the resolver fill in
// a port, which is ignored.
constexpr const char* lookupservice = "1";

void appendanswer(const taddrinfo& info, tipaddresslist& list)
{
    tipaddress ip;
    // The IPv4 address sits at bytes 4 to 7 of the socket address and the IPv6 one at bytes 8 to
    // 23, hence the minimum lengths 8 and 24; a shorter answer or one of another family is
    // skipped.
    if (info.family == ipfamilyv4 && info.addrlen >= 8) {
        ip.family = ipfamilyv4;
        std::memcpy(ip.address, info.addr + 4, 4);
    } else if (info.family == ipfamilyv6 && info.addrlen >= 24) {
        ip.family = ipfamilyv6;
        std::memcpy(ip.address, info.addr + 8, 16);
    } else {
        return;
    }
    addresslistappend(list, ip);
}

taddrinfo* newipv4answer(const tipv4bytes& address, const char* service)
{
    tipaddress ip;
    ip.family = ipfamilyv4;
    std::memcpy(ip.address, address.data(), 4);
    tsockaddrbuf sockaddr;
    auto* info = new taddrinfo;
    info->family = ipfamilyv4;
    info->addrlen = static_cast<size_t>(makesockaddr(ip, service ? service : "", sockaddr));
    info->addr = new uint8_t[info->addrlen];
    std::memcpy(info->addr, sockaddr.bytes, info->addrlen);
    return info;
}

} // namespace

void forwardlookuplist(std::string_view host, tipaddresslist& list)
{
    tipaddress ip;
    if (ipstrtobin(host, ip)) {
        addresslistclear(list);
        addresslistappend(list, ip);
        return;
    }
    int32_t error = 0;
    resolvename(host, ipfamilynone, error, list);
}

void forwardlookup(std::string_view host, tipaddress& ip)
{
    tipaddresslist list;
    forwardlookuplist(host, list);
    addresslistget(list, 0, ip);
}

// error is written only on failure; after success it still holds what the caller put there.
void resolvename(std::string_view name, int32_t family, int32_t& error, tipaddresslist& list)
{
    loadresolver();
    taddrinfo hints;
    hints.family = family;
    // A zero byte would end the name early and resolve another host.
    if (name.find('\0') != std::string_view::npos) {
        addresslistclear(list);
        error = resolvehostnotfound;
        return;
    }
    taddrinfo* answers = nullptr;
    const int32_t result = resolvertable.getaddrinfo(std::string(name).c_str(), lookupservice, &hints, &answers);
    addresslistclear(list);
    if (result != 0) {
        error = result;
        return;
    }
    for (const taddrinfo* info = answers; info; info = info->next)
        appendanswer(*info, list);
    // Code 0 can come with no records, as from getaddrinfoemu when hostlookup gives neither error
    // nor address.
    if (answers)
        resolvertable.freeaddrinfo(answers);
}

void loadresolver()
{
    // A set getaddrinfo pointer marks the whole table as filled.
    if (resolvertable.getaddrinfo)
        return;
    if (!loadsystemresolver(resolvertable))
        resolvertable = {getaddrinfoemu, freeaddrinfoemu, getnameinfoemu};
}

int32_t getaddrinfoemu(const char* name, const char* service, const taddrinfo* hints, taddrinfo** result)
{
    *result = nullptr;
    if (hints && hints->family == ipfamilyv6)
        return resolvenorecovery;
    std::vector<tipv4bytes> addresses;
    const int32_t error = hostlookup.byname(name ? name : "", addresses);
    if (error != 0)
        return error;
    // link is the slot for the next record, first *result and then the last record's next field,
    // so the chain keeps the order of addresses.
    taddrinfo** link = result;
    for (const tipv4bytes& address : addresses) {
        *link = newipv4answer(address, service);
        link = &(*link)->next;
    }
    return 0;
}

void freeaddrinfoemu(taddrinfo* info)
{
    while (info) {
        taddrinfo* next = info->next;
        delete[] info->addr;
        delete info;
        info = next;
    }
}

int32_t getnameinfoemu(const uint8_t* addr, int32_t addrlen, char* host, uint32_t hostlen, char*, uint32_t, int32_t)
{
    tsockaddrbuf sockaddr{};
    if (!addr || addrlen < 16)
        return resolvenorecovery;
    std::memcpy(sockaddr.bytes, addr, 16);
    if (sockaddrfamily(sockaddr) != afinet)
        return resolvenorecovery;
    tipv4bytes address;
    std::memcpy(address.data(), sockaddr.bytes + 4, 4);
    std::string name;
    const int32_t error = hostlookup.byaddr(address, name);
    if (error != 0)
        return error;
    // Cut to the buffer, always leaving the terminating zero.
    if (host && hostlen > 0) {
        // With hostlen 5, the name "router" gives count 4 and the host "rout" plus the zero. The
        // check for hostlen 0 matters because the unsigned hostlen - 1 would wrap around.
        const size_t count = std::min<size_t>(name.size(), hostlen - 1);
        std::memcpy(host, name.data(), count);
        host[count] = '\0';
    }
    return 0;
}

} // namespace nexio
