// The system side of name resolution on Windows: getaddrinfo, freeaddrinfo
// and getnameinfo looked up at first use in "Ws2_32.dll", then in
// "Wship6.dll" (older systems keep them there), and gethostbyname /
// gethostbyaddr for the replacements. A library counts only when it exports
// all three, so that a table never mixes the allocations of two libraries.
#include "nexio/resolver.h"

#include <cstddef>
#include <cstring>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace nexio {

static_assert(sizeof(taddrinfo) == sizeof(ADDRINFOA));
static_assert(offsetof(taddrinfo, addrlen) == offsetof(ADDRINFOA, ai_addrlen));
static_assert(offsetof(taddrinfo, canonname) == offsetof(ADDRINFOA, ai_canonname));
static_assert(offsetof(taddrinfo, addr) == offsetof(ADDRINFOA, ai_addr));
static_assert(offsetof(taddrinfo, next) == offsetof(ADDRINFOA, ai_next));

namespace {

template <typename Function>
Function lookup(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

} // namespace

bool loadsystemresolver(tresolvertable& table)
{
    for (const char* name : {"Ws2_32.dll", "Wship6.dll"}) {
        const HMODULE library = LoadLibraryA(name);
        if (!library)
            continue;
        table.getaddrinfo = lookup<tgetaddrinfo>(library, "getaddrinfo");
        table.freeaddrinfo = lookup<tfreeaddrinfo>(library, "freeaddrinfo");
        table.getnameinfo = lookup<tgetnameinfo>(library, "getnameinfo");
        if (table.getaddrinfo && table.freeaddrinfo && table.getnameinfo)
            return true;
    }
    return false;
}

int32_t classichostbyname(const char* name, std::vector<tipv4bytes>& addresses)
{
    const hostent* answer = ::gethostbyname(name);
    if (!answer)
        return WSAGetLastError();
    if (answer->h_addrtype != AF_INET || answer->h_length != 4)
        return 0;
    for (char** entry = answer->h_addr_list; *entry; ++entry) {
        tipv4bytes address;
        std::memcpy(address.data(), *entry, 4);
        addresses.push_back(address);
    }
    return 0;
}

int32_t classichostbyaddr(const tipv4bytes& address, std::string& name)
{
    const hostent* answer = ::gethostbyaddr(reinterpret_cast<const char*>(address.data()), 4, AF_INET);
    if (!answer)
        return WSAGetLastError();
    name = answer->h_name;
    return 0;
}

} // namespace nexio
