// Reply validation: reading a datagram from the query socket, the checks of
// source, length and originate timestamp, the offset and delay, the verdict
// on the server, and the two log lines of every taken reply.
#include "sync/replies.h"

#include <array>
#include <optional>

#include "base/numbertext.h"
#include "base/systemerror.h"
#include "clock/systemclock.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/ipaddress.h"
#include "ntp/ntpheader.h"
#include "sync/cycle.h"
#include "sync/outcome.h"
#include "sync/servers.h"

namespace {

// Seconds: a server whose root delay and dispersion say it may stand farther
// than this from the true time is not used (RFC 4330's limit).
constexpr timefloat maxrootdistance = 1.5L;

// The reference identifier: a dotted quad above stratum 1, otherwise its
// printable characters (33 to 126: a raw byte from the network never reaches
// the log), which at stratum 0 are a kiss code.
std::string refidtext(const std::array<uint8_t, 4>& refid, uint8_t stratum)
{
    std::string text;
    if (stratum > 1) {
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                text += '.';
            text += std::to_string(refid[i]);
        }
        return text;
    }
    return printabletext(std::string_view(reinterpret_cast<const char*>(refid.data()), refid.size()));
}

// What RFC 4330 asks a client to check in a server's reply beyond its
// source and originate timestamp: the reason of every check the header
// fails, joined; empty when it passes them all. A kiss-o'-death (stratum 0)
// is judged by its code instead, so neither its stratum nor the fields a
// kiss leaves empty are looked at.
std::string headerrefusal(const tntpheader& header)
{
    std::string reasons;
    const auto fails = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : ", ") + reason; };
    // Any other mode is not a server's answer (a request, a broadcast, a peer's packet).
    if (header.mode != modeserver)
        fails("mode " + std::to_string(header.mode) + " is not 4 (server)");
    // Version 0 is reserved and no version above 4 exists.
    if (header.version < 1 || header.version > 4)
        fails("version " + std::to_string(header.version) + " is not 1 to 4");
    if (header.stratum == 0) {
        fails("kiss code " + refidtext(header.refid, 0));
        return reasons;
    }
    // Stratum 16 and above mean unsynchronised or are reserved.
    if (header.stratum > 15)
        fails("stratum " + std::to_string(header.stratum) + " is not 1 to 15");
    // A server that was never synchronised has no reference time.
    if (header.reftime == 0)
        fails("no reference time");
    // The root distance bounds how far the server may stand from the true
    // time; a root dispersion with its top bit set is over 32768 s read
    // unsigned, as the field is meant.
    const timefloat distance = header.rootdelay / 2 + header.rootdispersion;
    if (header.rootdispersion < 0)
        fails("root dispersion " + formatfixed(header.rootdispersion, 6) + " s is negative");
    else if (!(distance < maxrootdistance))
        fails("root distance " + formatfixed(distance, 6) + " s is not below 1.5 s");
    return reasons;
}

// The header fields of a taken reply: stored with the entry, judged for a
// kiss code and logged.
void recordheader(tserver& entry, const tntpheader& header, std::string& refusal)
{
    std::string line
        = "response LI=" + std::to_string(header.leap) + " Stratum=" + std::to_string(entry.stratum) + " RootID=";
    std::string refid = refidtext(header.refid, entry.stratum);
    line += refid;
    if (entry.stratum == 0) {
        entry.rejected = true;
        refusal = "kiss code " + refid;
        if (refid == "DENY" || refid == "RSTR" || refid == "AUTH" || refid == "CRYP")
            entry.denied = true;
        // A server that asks us to slow down is not asked again within the
        // normal interval, however soon the next cycle comes.
        if (refid == "RATE")
            entry.ratehold = schedulenow() + options.UpdateFrequency;
    }
    entry.rootdelay = header.rootdelay;
    line += " RootDelay=" + formatfixed(entry.rootdelay, 6);
    entry.rootdispersion = header.rootdispersion;
    line += " RootDispersion=" + formatfixed(entry.rootdispersion, 6);
    line += " Precision=" + std::to_string(header.precision);
    writelog(logcat::header, line);
}

} // namespace

void replydatagram(nexio::TNsocket&, nexio::tdatagram& datagram)
{
    if (datagram.length < 0) {
        handlereadfailure(datagram.error);
        return;
    }
    const timefloat received = gettimefloat() - nexio::sockarrivalage(datagram.arrival);
    nexio::tipaddress address{};
    nexio::sockaddrtoip(datagram.source, address);
    // Both socket address forms hold the port in network order at bytes 2-3.
    std::string srcport = std::to_string(datagram.source.bytes[2] << 8 | datagram.source.bytes[3]);
    handlereply(datagram.data, datagram.length, nexio::ipbintostr(address), srcport, received);
}

// Anyone who can reach the query port can send it datagrams, and a server
// may answer late or from another port: none of them ends the wait, so none
// can cut a line short or be taken for the reply of another line.
void handlereply(
    const uint8_t* packet, int32_t length, const std::string& srcaddr, const std::string& srcport, timefloat received)
{
    // Nothing is awaited: the line is over, or its request never went out.
    if (!cycle.waitingreply || cycle.sentaddr.empty())
        return;
    const timefloat t4 = received;
    if (srcaddr != cycle.sentaddr || srcport != cycle.sentport) {
        if (!srcaddr.empty())
            writelog(logcat::anomaly,
                "Received reply from the wrong IP or port while waiting for a reply: sent to " + cycle.sentaddr + "#"
                    + cycle.sentport + " received from " + srcaddr + "#" + srcport);
        return;
    }
    const std::optional<tntpheader> decoded = decodeheader(packet, length);
    if (!decoded)
        return;
    const tntpheader& header = *decoded;
    if (header.orgtime != cycle.sentts) {
        writelog(logcat::anomaly,
            "TS1 in received packet differs: received " + timestamphex(header.orgtime) + ", sent "
                + timestamphex(cycle.sentts));
        return;
    }
    tserver* entry = getserver(serverlist.serverindex);
    // The request went to the current entry, by its address and its port.
    if (entry == nullptr || entry->addrtext != cycle.sentaddr || entry->port != cycle.sentport)
        return;
    cycle.waitingreply = false;
    // T1 is the time the request left, as the program read it (or the
    // system stamped it), not the echoed field with its random low bits.
    // The timestamps wrap every 2^32 s (first in 2036): the server's are
    // read in the era nearest our receive time, so that only the
    // differences count. Every difference is taken in the wide time type:
    // at the NTP scale a double resolves no more than half a microsecond.
    const timefloat t1 = cycle.senttime;
    const timefloat t2 = ntptofloatnear(header.rectime, t4);
    const timefloat t3 = ntptofloatnear(header.xmttime, t4);
    const timefloat lag = (t4 - t1) - (t3 - t2);
    entry->rejected = false;
    entry->replied = true;
    const timefloat diff = (t3 - t4) + lag / 2;
    // An alarm, and a server that sent no transmit time (its offset would be
    // more than a century), make the reply unusable; they are logged with
    // the header's failed checks.
    std::string refusal;
    const bool alarm = header.leap == leapalarm;
    const bool notransmit = header.xmttime == 0;
    if (alarm || notransmit) {
        entry->rejected = true;
        refusal = alarm ? "alarm (leap indicator 3)" : "no transmit time";
    }
    const std::string host = hostporttext(entry->host, entry->port);
    writelog(logcat::reply, "response host=" + host + " diff=" + signedtext(diff) + " lag=" + formatfixed(lag, 6));
    const std::string failed = headerrefusal(header);
    std::string reasons = alarm && notransmit ? refusal + ", no transmit time" : refusal;
    reasons += reasons.empty() || failed.empty() ? failed : ", " + failed;
    if (!reasons.empty()) {
        writelog(logcat::reply, "response host=" + host + " not used: " + reasons);
        entry->rejected = true;
        if (refusal.empty())
            refusal = failed;
    }
    // A server that refuses or cannot serve is not asked again in this
    // burst; one that was only slow may answer quicker the next time.
    bool refused = !refusal.empty();
    // Without a transmit time the lag is as meaningless as the offset.
    if (!notransmit && !(lag <= options.MaxLag)) {
        writelog(logcat::cycle, "info: response ignored, lag > maxlag");
        entry->rejected = true;
        refusal = "lag above MaxLag";
    }
    entry->stratum = header.stratum;
    recordheader(*entry, header, refusal);
    refused = refused || entry->stratum == 0;
    entry->addreply(gettimefloat(), lag, diff, refusal.empty());
    ++cycle.burstreplies;
    cycle.bursttaken = cycle.bursttaken || refusal.empty();
    if (refused) {
        cycle.burstrefused = true;
        cycle.burstended = true;
    }
    notereply(serverlist.nameindex, diff, lag, refusal, entry->stratum);
    forgetrequest();
}

// A failed read (on Linux a port-unreachable answer, on Windows a reset)
// says the awaited server cannot answer: the wait is over.
void handlereadfailure(int32_t error)
{
    tserver* entry = getserver(serverlist.serverindex);
    if (!cycle.waitingreply || cycle.sentaddr.empty() || entry == nullptr || entry->addrtext != cycle.sentaddr
        || entry->port != cycle.sentport)
        return;
    cycle.waitingreply = false;
    cycle.burstrefused = true;
    cycle.burstended = true;
    forgetrequest();
    const std::string reason = systemerrortext(error);
    writelog(logcat::failure, "no answer from " + entry->host + ":" + entry->port + ": " + reason);
    notequery(serverlist.nameindex, tqueryoutcome::refused, "a failed read: " + reason);
    entry->rejected = true;
}

std::string signedtext(timefloat x)
{
    const double value = static_cast<double>(x);
    if (value == 0)
        return "0.000000";
    std::string text = formatfixed(value, 6);
    if (value > 0)
        text.insert(0, 1, '+');
    return text;
}
