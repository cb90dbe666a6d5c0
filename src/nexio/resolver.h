// The system side of name resolution, one implementation per platform
// (resolver_win32.cpp, resolver_posix.cpp): the system's resolver functions
// for the resolver table, and the classic host lookups on which the
// IPv4-only replacements are built.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "nexio/dnswin.h"

namespace nexio {

using tipv4bytes = std::array<uint8_t, 4>;

// Puts the system's getaddrinfo, freeaddrinfo and getnameinfo into the
// table; false when the system does not supply all three.
bool loadsystemresolver(tresolvertable& table);

// The classic host-name lookup (gethostbyname): the IPv4 addresses of the
// answer in its order; 0, or the system's error code.
int32_t classichostbyname(const char* name, std::vector<tipv4bytes>& addresses);

// The classic reverse lookup (gethostbyaddr) of an IPv4 address; 0, or the
// system's error code.
int32_t classichostbyaddr(const tipv4bytes& address, std::string& name);

// The classic lookups the replacements call; tests put their own here.
struct thostlookup {
    int32_t (*byname)(const char* name, std::vector<tipv4bytes>& addresses) = classichostbyname;
    int32_t (*byaddr)(const tipv4bytes& address, std::string& name) = classichostbyaddr;
};
extern thostlookup hostlookup;

} // namespace nexio
