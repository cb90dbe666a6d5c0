// Name resolution: a host text (an address literal or a DNS name) into
// addresses. The system's resolver functions are found at first use
// (resolver_win32.cpp / resolver_posix.cpp); where the system lacks them, an
// IPv4-only replacement built on the classic host lookup stands in. Lookups
// are synchronous: they return when the system resolver has answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "nexio/ipaddress.h"

namespace nexio {

// The Winsock addrinfo record, field for field. Families are the record's
// own numbers (0, 2, 23) on every platform; the socket address is the
// system's own, of addrlen bytes.
struct taddrinfo {
    int32_t flags = 0;
    int32_t family = 0;
    int32_t socktype = 0;
    int32_t protocol = 0;
    size_t addrlen = 0;
    char* canonname = nullptr;
    uint8_t* addr = nullptr;
    taddrinfo* next = nullptr;
};

// The resolver functions with the Winsock signatures.
using tgetaddrinfo = int32_t (*)(const char* name, const char* service, const taddrinfo* hints, taddrinfo** result);
using tfreeaddrinfo = void (*)(taddrinfo* info);
using tgetnameinfo = int32_t (*)(const uint8_t* addr, int32_t addrlen, char* host, uint32_t hostlen, char* service,
    uint32_t servicelen, int32_t flags);

// WSANO_RECOVERY: what the replacements answer for anything but IPv4.
constexpr int32_t resolvenorecovery = 11003;
// WSAHOST_NOT_FOUND: what a name holding a zero byte resolves to.
constexpr int32_t resolvehostnotfound = 11001;

// The resolver table: empty until the first lookup, then filled once.
struct tresolvertable {
    tgetaddrinfo getaddrinfo = nullptr;
    tfreeaddrinfo freeaddrinfo = nullptr;
    tgetnameinfo getnameinfo = nullptr;
};
extern tresolvertable resolvertable;

// All addresses of a host text; a literal gives itself without a lookup, an
// unresolvable text the empty list.
void forwardlookuplist(std::string_view host, tipaddresslist& list);

// The first address of a host text; family 0 when nothing was found.
void forwardlookup(std::string_view host, tipaddress& ip);

// Resolves a name, restricted to family 2 or 23 (0: any), into a list in the
// resolver's order; on failure the list is empty and error holds the code.
void resolvename(std::string_view name, int32_t family, int32_t& error, tipaddresslist& list);

// Fills the resolver table if it is still empty.
void loadresolver();

// The IPv4-only replacements for getaddrinfo, freeaddrinfo and getnameinfo.
int32_t getaddrinfoemu(const char* name, const char* service, const taddrinfo* hints, taddrinfo** result);
void freeaddrinfoemu(taddrinfo* info);
int32_t getnameinfoemu(const uint8_t* addr, int32_t addrlen, char* host, uint32_t hostlen, char* service,
    uint32_t servicelen, int32_t flags);

} // namespace nexio
