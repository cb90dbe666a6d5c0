// Decoding and encoding the NTP header: each field at its offset of the
// wire layout (ntppacket), multi-byte fields big-endian.
#include "ntp/ntpheader.h"

#include <algorithm>
#include <cstddef>

namespace {

// Converts between tntpheader and its wire bytes, keeping no state between calls. Decoding rejects
// only a datagram that is too short; it does not judge field values, so that is left to the
// caller. Encoding expects room for ntpheaderlength bytes at packet and has no way to check it.
uint32_t readword(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writeword(uint8_t* p, uint32_t w)
{
    // Shifts by 24, 16, 8 and 0, so 0x01020304 is written as 01 02 03 04 whatever the host's byte
    // order.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
}

ntptimestamp readtimestamp(const uint8_t* p)
{
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. The high word
    // holds seconds, the low word the fraction.
    return ntptimestamp{readword(p)} << 32 | readword(p + 4);
}

void writetimestamp(uint8_t* p, ntptimestamp ts)
{
    writeword(p, static_cast<uint32_t>(ts >> 32));
    writeword(p + 4, static_cast<uint32_t>(ts));
}

} // namespace

std::optional<tntpheader> decodeheader(const uint8_t* datagram, int32_t length)
{
    // Must precede every read of datagram; the signed comparison also catches a negative length.
    if (length < ntpheaderlength)
        return std::nullopt;
    tntpheader header;
    // Three fields share this byte: 0x23 is leap 0, version 4, mode 3.
    const uint8_t first = datagram[offsetof(ntppacket, livnmode)];
    header.leap = static_cast<uint8_t>(leapof(first));
    header.version = static_cast<uint8_t>(versionof(first));
    header.mode = static_cast<uint8_t>(modeof(first));
    header.stratum = datagram[offsetof(ntppacket, stratum)];
    // The cast restores the sign: byte 0xFA becomes -6, meaning 1/64 s.
    header.poll = static_cast<int8_t>(datagram[offsetof(ntppacket, poll)]);
    header.precision = static_cast<int8_t>(datagram[offsetof(ntppacket, precision)]);
    // As 16.16 fixed point, 0x00018000 is 1.5 s.
    header.rootdelay = fixedtoseconds(readword(datagram + offsetof(ntppacket, rootdelay)));
    header.rootdispersion = fixedtoseconds(readword(datagram + offsetof(ntppacket, rootdispersion)));
    std::copy_n(datagram + offsetof(ntppacket, refid), header.refid.size(), header.refid.begin());
    header.reftime = readtimestamp(datagram + offsetof(ntppacket, reftime));
    header.orgtime = readtimestamp(datagram + offsetof(ntppacket, orgtime));
    header.rectime = readtimestamp(datagram + offsetof(ntppacket, rectime));
    header.xmttime = readtimestamp(datagram + offsetof(ntppacket, xmttime));
    return header;
}

void encodeheader(const tntpheader& header, uint8_t* packet)
{
    packet[offsetof(ntppacket, livnmode)] = makelivnmode(header.leap, header.version, header.mode);
    packet[offsetof(ntppacket, stratum)] = header.stratum;
    packet[offsetof(ntppacket, poll)] = static_cast<uint8_t>(header.poll);
    packet[offsetof(ntppacket, precision)] = static_cast<uint8_t>(header.precision);
    writeword(packet + offsetof(ntppacket, rootdelay), secondstofixed(header.rootdelay));
    writeword(packet + offsetof(ntppacket, rootdispersion), secondstofixed(header.rootdispersion));
    std::copy(header.refid.begin(), header.refid.end(), packet + offsetof(ntppacket, refid));
    writetimestamp(packet + offsetof(ntppacket, reftime), header.reftime);
    writetimestamp(packet + offsetof(ntppacket, orgtime), header.orgtime);
    // Writes the last 16 bytes; with them all 48 are set, so packet needs no clearing beforehand.
    encodereplytimes(packet, header.rectime, header.xmttime);
}

void encodereplytimes(uint8_t* packet, ntptimestamp rectime, ntptimestamp xmttime)
{
    writetimestamp(packet + offsetof(ntppacket, rectime), rectime);
    writetimestamp(packet + offsetof(ntppacket, xmttime), xmttime);
}
