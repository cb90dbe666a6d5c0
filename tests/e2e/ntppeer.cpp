// The test NTP peer: one thread that waits for requests, reads them and
// answers them after the answer chosen for each.
#include "e2e/ntppeer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/numbertext.h"
#include "ntp/ntppacket.h"

namespace {

constexpr int64_t ntpepoch = 2208988800; // seconds from 1900 to 1970

// The real clock plus offset as an NTP timestamp, big-endian.
void ntpnow(double offset, uint8_t* out)
{
    using namespace std::chrono;
    int64_t ns
        = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() + std::llround(offset * 1e9);
    int64_t seconds = ns / 1000000000 + ntpepoch;
    // The remainder is below 10^9, under 2^30, so the shift by 32 stays within 63 bits; half a
    // second, 500000000, becomes 0x80000000.
    int64_t fraction = ((ns % 1000000000) << 32) / 1000000000;
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(seconds >> (24 - 8 * i));
        out[4 + i] = static_cast<uint8_t>(fraction >> (24 - 8 * i));
    }
}

} // namespace

double realnow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Reverses ntpnow for the eight bytes at timestamp. No era is added, so an all-zero timestamp
// gives -2208988800 rather than an error.
double ntpunixseconds(const uint8_t* timestamp)
{
    uint32_t seconds = 0, fraction = 0;
    for (int i = 0; i < 4; ++i) {
        seconds = seconds << 8 | timestamp[i];
        fraction = fraction << 8 | timestamp[4 + i];
    }
    return static_cast<double>(seconds) - 2208988800.0 + fraction / 4294967296.0;
}

// The match is exact, case included, and fault keeps its value when false is returned. A new fault
// needs an entry here before it can be chosen by name.
bool parsepeerfault(const std::string& name, tpeerfault& fault)
{
    static const std::pair<const char*, tpeerfault> names[] = {{"none", tpeerfault::none}, {"late", tpeerfault::late},
        {"wrongport", tpeerfault::wrongport}, {"wrongoriginate", tpeerfault::wrongoriginate},
        {"kiss", tpeerfault::kiss}, {"alarm", tpeerfault::alarm}, {"zerotransmit", tpeerfault::zerotransmit},
        {"dispersed", tpeerfault::dispersed}, {"shortpacket", tpeerfault::shortpacket}, {"silent", tpeerfault::silent},
        {"junkfirst", tpeerfault::junkfirst}, {"junktwice", tpeerfault::junktwice}};
    for (const auto& [text, value] : names)
        if (name == text) {
            fault = value;
            return true;
        }
    return false;
}

// Only the host is taken from text: addr.port is carried over, so the caller sets it first. On
// failure addr is left unchanged.
bool parsepeeraddress(const std::string& text, tpeeraddr& addr)
{
    if (text == "::1") {
        addr = tpeeraddr{true, 0, addr.port};
        return true;
    }
    int32_t last = 0;
    for (const auto& [prefix, network] : {std::pair{"127.0.0.", 0x7f000000u}, std::pair{"192.168.123.", 0xc0a87b00u}}) {
        const std::string start = prefix;
        if (!text.starts_with(start))
            continue;
        if (!parseint32(text.substr(start.size()), last) || last < 1 || last > 254)
            return false;
        const tpeeraddr parsed{false, network | static_cast<uint32_t>(last), addr.port};
        if (!peerreachable(parsed))
            return false;
        addr = parsed;
        return true;
    }
    return false;
}

std::string peeraddresstext(const tpeeraddr& addr)
{
    if (addr.ipv6)
        return "::1";
    return std::to_string(addr.host >> 24) + "." + std::to_string(addr.host >> 16 & 0xff) + "."
        + std::to_string(addr.host >> 8 & 0xff) + "." + std::to_string(addr.host & 0xff);
}

// The thread starts last, once both sockets are open and the port is known; after a failure there
// is no thread, and the destructor closes whichever socket did open. A negative silentafter puts
// silentfrom at infinity, so it never takes effect.
tntppeer::tntppeer(double offset, uint8_t stratum, std::vector<tpeeranswer> answers, const std::string& address,
    uint16_t port, double silentafter)
    : offset(offset)
    , stratum(stratum)
    , silentfrom(silentafter >= 0 ? realnow() + silentafter : std::numeric_limits<double>::infinity())
    , answers(std::move(answers))
    , fd(-1)
    , otherfd(-1)
{
    local.port = port;
    if (!parsepeeraddress(address, local))
        return;
    fd = peeropen(local, 100);
    // Same host, but port 0 lets the system pick another port, so whatever is sent from here
    // reaches the client from a port it did not ask.
    otherfd = peeropen(tpeeraddr{local.ipv6, local.host, 0}, 100);
    if (fd < 0 || otherfd < 0)
        return;
    local.port = peerport(fd);
    thread = std::thread([this] { serve(); });
}

tntppeer::~tntppeer()
{
    stop();
    if (fd >= 0)
        peerclose(fd);
    if (otherfd >= 0)
        peerclose(otherfd);
}

// The thread appends to requests without a lock, so the list is handed out only after the join. A
// second call finds nothing to join and returns the same list.
const std::vector<tpeerrequest>& tntppeer::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    return requests;
}

void tntppeer::serveforever()
{
    // Nobody stops this peer, so its thread may wait long for a request:
    // under clknetsim every wake-up is a round trip to the simulator.
    waitms = 10000;
    if (thread.joinable())
        thread.join();
}

void tntppeer::serve()
{
    uint8_t buffer[1024];
    while (!stopping) {
        // The time-out is what lets the loop look at stopping again when no request comes.
        if (!peerwaitreadable(fd, waitms))
            continue;
        tpeeraddr source;
        int32_t n = peerreceive(fd, buffer, sizeof buffer, source);
        if (n >= 48)
            answer(buffer, source);
    }
}

void tntppeer::answer(const uint8_t* request, tpeeraddr source)
{
    tpeerrequest seen;
    std::memcpy(seen.packet.data(), request, 48);
    seen.source = source;
    seen.receivedat = realnow();
    // Counted before any reply goes out, whereas the record joins requests only at the end, so the
    // count can run ahead of the list.
    ++count;
    // The number of requests already recorded picks the answer, and the last one repeats: with two
    // answers, the third request gets index min(2, 1) = 1.
    tpeeranswer how = answers.empty() ? tpeeranswer{} : answers[std::min(requests.size(), answers.size() - 1)];
    if (seen.receivedat >= silentfrom)
        how.fault = tpeerfault::silent;

    uint8_t reply[48] = {};
    const int version = versionof(request[0]);
    const int leap = how.fault == tpeerfault::alarm ? leapalarm : leapnone;
    reply[0] = makelivnmode(leap, version ? version : ntpversion, modeserver);
    reply[1] = how.fault == tpeerfault::kiss ? 0 : stratum;
    reply[2] = request[2];
    reply[3] = 0xEC; // precision 2^-20 s
    reply[6] = 0x02; // root delay 0.007813 s
    reply[10] = 0x01; // root dispersion 0.003906 s
    // Byte 9 is the low byte of the whole seconds, so the root dispersion becomes about 100.004 s.
    if (how.fault == tpeerfault::dispersed)
        reply[9] = 100;
    if (how.fault == tpeerfault::kiss)
        std::memcpy(reply + 12, how.kisscode.c_str(), std::min<size_t>(4, how.kisscode.size()));
    else if (stratum > 1)
        std::memcpy(reply + 12, "\x7f\x00\x00\x01", 4);
    else
        std::memcpy(reply + 12, "LOCL", 4);
    // The client's transmit timestamp returns as the originate timestamp, by which a client
    // matches a reply to its request.
    std::memcpy(reply + 24, request + 40, 8);
    if (how.fault == tpeerfault::wrongoriginate)
        reply[24] ^= 0x01;
    std::memcpy(seen.originate.data(), reply + 24, 8);

    ntpnow(offset, reply + 32);
    // Stamping the receive time again after the sleep makes the wait look like travel time of the
    // request: a latency of 0.2 s shifts the client's computed offset by about +0.1 s.
    if (how.fault == tpeerfault::late) {
        std::this_thread::sleep_for(std::chrono::duration<double>(how.latency));
        ntpnow(offset, reply + 32);
    }
    std::memcpy(reply + 16, reply + 32, 8);
    // Left out, the transmit field keeps the zeros reply was initialised with.
    if (how.fault != tpeerfault::zerotransmit)
        ntpnow(offset, reply + 40);

    const bool junk = how.fault == tpeerfault::junkfirst || how.fault == tpeerfault::junktwice;
    if (junk) {
        // Junk is the full reply from the wrong port. After junkfirst the proper one follows from
        // fd with a fresh transmit time; after junktwice none does, and replyport is not set.
        for (int i = how.fault == tpeerfault::junktwice ? 2 : 1; i > 0; --i)
            peersend(otherfd, reply, 48, source);
        if (how.fault == tpeerfault::junkfirst) {
            std::this_thread::sleep_for(std::chrono::duration<double>(how.latency));
            ntpnow(offset, reply + 40);
            peersend(fd, reply, 48, source);
            seen.replyport = peerport(fd);
        }
    }
    tpeerfd from = how.fault == tpeerfault::wrongport ? otherfd : fd;
    if (how.fault != tpeerfault::silent && !junk) {
        peersend(from, reply, how.fault == tpeerfault::shortpacket ? 47 : 48, source);
        seen.replyport = peerport(from);
    }
    // Recorded even when nothing was sent, so a silent answer is used up like the others.
    requests.push_back(seen);
}
