// The system side of name resolution on POSIX: getaddrinfo and getnameinfo
// of the C library behind the Winsock signatures of the resolver table, and
// gethostbyname / gethostbyaddr for the replacements (h_errno is their
// error code).
#include "nexio/resolver.h"

#include <algorithm>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace nexio {

namespace {

// The flags that Winsock and the C library both know, from Winsock's bits
// to the C library's.
struct tflag {
    // Both fields are single-bit masks, so translation tests bits one by one and never relies on
    // the two numberings agreeing.
    int32_t winsock;
    int system;
};
constexpr tflag addrinfoflags[] = {{0x01, AI_PASSIVE}, {0x02, AI_CANONNAME}, {0x04, AI_NUMERICHOST}};
constexpr tflag nameinfoflags[]
    = {{0x01, NI_NOFQDN}, {0x02, NI_NUMERICHOST}, {0x04, NI_NAMEREQD}, {0x08, NI_NUMERICSERV}, {0x10, NI_DGRAM}};

template <size_t n>
int systemflags(int32_t flags, const tflag (&table)[n])
{
    // Bits with no row in the table are dropped, so the C library never sees a Winsock flag it
    // would read as something else. With addrinfoflags, 0x05 becomes AI_PASSIVE | AI_NUMERICHOST.
    int result = 0;
    for (const tflag& flag : table)
        if (flags & flag.winsock)
            result |= flag.system;
    return result;
}

template <size_t n>
int32_t winsockflags(int flags, const tflag (&table)[n])
{
    int32_t result = 0;
    for (const tflag& flag : table)
        if (flags & flag.system)
            result |= flag.winsock;
    return result;
}

int systemfamily(int32_t family)
{
    // Any family other than the two known ones becomes AF_UNSPEC, which lets the lookup answer
    // with both IPv4 and IPv6.
    return family == ipfamilyv4 ? AF_INET : family == ipfamilyv6 ? AF_INET6 : AF_UNSPEC;
}

int32_t recordfamily(int family)
{
    return family == AF_INET ? ipfamilyv4 : family == AF_INET6 ? ipfamilyv6 : ipfamilynone;
}

// Deep-copies one answer into separately allocated record, address and name, so the copy outlives
// the C library's list. systemfreeaddrinfo must release exactly these three allocations.
taddrinfo* copyanswer(const addrinfo& answer, bool anykind)
{
    auto* info = new taddrinfo;
    info->flags = winsockflags(answer.ai_flags, addrinfoflags);
    info->family = recordfamily(answer.ai_family);
    info->socktype = anykind ? 0 : answer.ai_socktype;
    info->protocol = anykind ? 0 : answer.ai_protocol;
    info->addrlen = answer.ai_addrlen;
    info->addr = new uint8_t[answer.ai_addrlen];
    std::memcpy(info->addr, answer.ai_addr, answer.ai_addrlen);
    if (answer.ai_canonname) {
        // The count includes the terminating zero, so the copy below is a complete C string.
        const size_t size = std::strlen(answer.ai_canonname) + 1;
        info->canonname = new char[size];
        std::memcpy(info->canonname, answer.ai_canonname, size);
    }
    return info;
}

void systemfreeaddrinfo(taddrinfo* info)
{
    while (info) {
        // The link is read before the record is deleted; a null list simply skips the loop.
        taddrinfo* next = info->next;
        delete[] info->canonname;
        delete[] info->addr;
        delete info;
        info = next;
    }
}

int32_t systemgetaddrinfo(const char* name, const char* service, const taddrinfo* hints, taddrinfo** result)
{
    *result = nullptr;
    // Without hints this stays zeroed: any family, no flags, and anykind becomes true below.
    addrinfo systemhints{};
    if (hints) {
        systemhints.ai_flags = systemflags(hints->flags, addrinfoflags);
        systemhints.ai_family = systemfamily(hints->family);
        systemhints.ai_socktype = hints->socktype;
        systemhints.ai_protocol = hints->protocol;
    }
    // Asked for no socket kind, the C library answers once per kind and
    // Winsock once per address: ask for one kind and report none, as Winsock does.
    const bool anykind = systemhints.ai_socktype == 0 && systemhints.ai_protocol == 0;
    if (anykind)
        systemhints.ai_socktype = SOCK_DGRAM;
    addrinfo* answers = nullptr;
    const int error = ::getaddrinfo(name, service, &systemhints, &answers);
    // On failure the EAI_ code goes back as it is and the caller's list stays null.
    if (error != 0)
        return error;
    // Points at the slot for the next record, first the caller's result and then each record's
    // next field, which keeps the system's order without a special case for the head.
    taddrinfo** link = result;
    for (const addrinfo* answer = answers; answer; answer = answer->ai_next) {
        *link = copyanswer(*answer, anykind);
        link = &(*link)->next;
    }
    ::freeaddrinfo(answers);
    return 0;
}

int32_t systemgetnameinfo(const uint8_t* addr, int32_t addrlen, char* host, uint32_t hostlen, char* service,
    uint32_t servicelen, int32_t flags)
{
    sockaddr_storage storage{};
    if (!addr || addrlen < 0 || static_cast<size_t>(addrlen) > sizeof storage)
        return EAI_FAMILY;
    // The caller's bytes carry no alignment guarantee, whereas sockaddr_storage is aligned for
    // every socket address type.
    std::memcpy(&storage, addr, static_cast<size_t>(addrlen));
    return ::getnameinfo(reinterpret_cast<const sockaddr*>(&storage), static_cast<socklen_t>(addrlen), host, hostlen,
        service, servicelen, systemflags(flags, nameinfoflags));
}

} // namespace

bool loadsystemresolver(tresolvertable& table)
{
    // The first two belong together: records made with new here must not reach the C library's
    // freeaddrinfo.
    table = {systemgetaddrinfo, systemfreeaddrinfo, systemgetnameinfo};
    return true;
}

int32_t classichostbyname(const char* name, std::vector<tipv4bytes>& addresses)
{
    const hostent* answer = ::gethostbyname(name);
    if (!answer)
        return h_errno;
    // An answer that is not IPv4 counts as success with nothing added, so a result of 0 does not
    // promise an address.
    if (answer->h_addrtype != AF_INET || answer->h_length != 4)
        return 0;
    for (char** entry = answer->h_addr_list; *entry; ++entry) {
        tipv4bytes address;
        // The hostent is storage the library may reuse on its next lookup, so each address is
        // copied out. Entries are appended; whatever the vector held stays.
        std::memcpy(address.data(), *entry, 4);
        addresses.push_back(address);
    }
    return 0;
}

int32_t classichostbyaddr(const tipv4bytes& address, std::string& name)
{
    const hostent* answer = ::gethostbyaddr(address.data(), 4, AF_INET);
    if (!answer)
        return h_errno;
    // Assignment copies the text out of the library's storage; on failure name is left untouched.
    name = answer->h_name;
    return 0;
}

} // namespace nexio
