// The NTP header as a value: a datagram's 48 header bytes decoded once into
// named, typed fields, and a header encoded from them. The client's checks
// and the time server read and build packets through this value alone, so
// the wire's offsets and byte order are known in this layer only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/timefloat.h"
#include "ntp/ntppacket.h"

// The length of a header on the wire, the whole of every packet we send.
inline constexpr int32_t ntpheaderlength = 48;

struct tntpheader {
    uint8_t leap = 0; // leap indicator, 0 to 3
    uint8_t version = 0; // 0 to 7
    uint8_t mode = 0; // 0 to 7
    uint8_t stratum = 0;
    int8_t poll = 0; // log2 seconds
    int8_t precision = 0; // log2 seconds
    // Seconds, multiples of 2^-16 s: the wire's signed 16.16 fixed point.
    timefloat rootdelay = 0;
    timefloat rootdispersion = 0;
    std::array<uint8_t, 4> refid{}; // reference identifier, as it lies on the wire
    ntptimestamp reftime = 0; // reference timestamp
    ntptimestamp orgtime = 0; // originate timestamp (T1)
    ntptimestamp rectime = 0; // receive timestamp (T2)
    ntptimestamp xmttime = 0; // transmit timestamp (T3)

    bool operator==(const tntpheader&) const = default;
};

// The header of a datagram of length bytes; none when it is shorter than a
// header, or length is negative (a failed read). Bytes beyond the header
// are not looked at.
std::optional<tntpheader> decodeheader(const uint8_t* datagram, int32_t length);

// Writes header's ntpheaderlength bytes to packet. Leap, version and mode
// keep only the bits their fields have.
void encodeheader(const tntpheader& header, uint8_t* packet);

// Writes the receive and transmit timestamps into a header already encoded
// in packet: the two times a reply takes as it leaves.
void encodereplytimes(uint8_t* packet, ntptimestamp rectime, ntptimestamp xmttime);
