// IP addresses of the event library: the 20-byte address record, the address
// list held in one byte string, and the conversions between address texts,
// records and the system's socket addresses. The record carries its own
// family numbers (2 IPv4, 23 IPv6, 0 none) on every platform; they become
// the platform's address families only inside a socket address. Everything
// here is a pure function of its arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nexio/sockcall.h"

namespace nexio {

constexpr int32_t ipfamilynone = 0;
constexpr int32_t ipfamilyv4 = 2;
constexpr int32_t ipfamilyv6 = 23;

// An IPv4 address uses the first 4 bytes (network order); the other 12 carry
// no meaning and are never compared, formatted or copied into a socket address.
struct tipaddress {
    int32_t family = ipfamilynone;
    uint8_t address[16] = {};
};
static_assert(sizeof(tipaddress) == 20);

// "bipl", a zero byte, then 20 bytes per entry: a record as it lies in
// memory (family little-endian first).
using tipaddresslist = std::string;

// Reads an IPv4 or IPv6 address text; false, with family 0, when it is not one.
bool ipstrtobin(std::string_view text, tipaddress& ip);

// The address text of a record; "" for family 0 or an unknown family.
std::string ipbintostr(const tipaddress& ip);

// A dotted IPv4 text as a number (first part in the top byte); 0 when invalid.
uint32_t parseipv4(std::string_view text);

// Reads an IPv6 text into 16 bytes; the bytes are written only on success.
bool ipv6strtobin(std::string_view text, uint8_t (&bytes)[16]);

// The IPv6 text of 16 bytes: lower-case words, the longest zero run as "::",
// the IPv4-mapped form with a dotted tail.
std::string ipv6bintostr(const uint8_t (&bytes)[16]);

// Same family and same address (4 bytes for IPv4, 16 for IPv6).
bool ipequal(const tipaddress& a, const tipaddress& b);

// An IPv6 record of the form ::ffff:a.b.c.d.
bool isipv4mapped(const tipaddress& ip);

// Turns an IPv4-mapped record into plain IPv4; others stay as they are.
void unmapipv4(tipaddress& ip);

// Turns an IPv4 record into its IPv4-mapped IPv6 form; others stay as they are.
void mapipv4(tipaddress& ip);

// Builds a socket address from a record and a decimal port text (0 when the
// text is not a number); returns its length: 16, 28, or 0 (all zero) for
// family 0 or an unknown family.
int32_t makesockaddr(const tipaddress& ip, std::string_view port, tsockaddrbuf& addr);

// Takes the family and address of a socket address into a record; the port
// is not taken and address bytes the family does not cover are left alone.
void sockaddrtoip(const tsockaddrbuf& addr, tipaddress& ip);

// 28 for an IPv6 socket address, else 16.
int32_t sockaddrsize(const tsockaddrbuf& addr);

// The platform's address family field of a socket address (for sockopen).
int32_t sockaddrfamily(const tsockaddrbuf& addr);

// The platform's address family for a record's family; -1 when it has none.
int32_t socketfamily(int32_t ipfamily);

// Makes a list the empty list: the header alone.
void addresslistclear(tipaddresslist& list);

// The number of whole entries after the header; 0 for a text shorter than it.
int32_t addresslistcount(const tipaddresslist& list);

// Copies entry index; a zero record (family 0) when index is out of range.
void addresslistget(const tipaddresslist& list, int32_t index, tipaddress& ip);

// Overwrites entry index; an index out of range changes nothing.
void addresslistset(tipaddresslist& list, int32_t index, const tipaddress& ip);

// Sets the length to the header and count entries (count below 0 counts as 0).
void addresslistsetcount(tipaddresslist& list, int32_t count);

// Adds one record as the last entry.
void addresslistappend(tipaddresslist& list, const tipaddress& ip);

// A text that begins with the list header (and so is a list, not a host).
bool isaddresslist(std::string_view text);

} // namespace nexio
