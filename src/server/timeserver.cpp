// The time server's listeners and replies. A reply is a header made from
// the request's, encoded over the request in its buffer, and only its 48
// bytes go back, whatever the length of the request. The receive time is
// the datagram's arrival and the transmit time our clock just before the
// send, both taken from one reading when the socket raises the answer.
#include "server/timeserver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/ipaddress.h"
#include "nexio/random.h"
#include "ntp/ntpheader.h"
#include "ntp/serverstate.h"
#include "server/ratelimit.h"

ttimeserverstate timeserverstate;

namespace {

constexpr std::array<uint8_t, 4> ratekisscode = {'R', 'A', 'T', 'E'};

// The reply to request: our clock's description and the request's transmit
// time as originate time; our receive and transmit times are written as it
// leaves (answerrequest). A symmetric-active request gets the
// symmetric-passive answer with its own poll interval, as a peer expects; a
// client's request gets the server mode and poll 0.
tntpheader replyto(const tntpheader& request)
{
    // While our own clock has not been set from its servers the reply says
    // so twice, as peers read it: the alarm, and stratum 16 (unsynchronised)
    // where stratum 0 would read as a kiss-o'-death.
    const bool unsynchronised = serverstate.unsynchronised;
    const bool peer = request.mode == modesymmetricactive;
    tntpheader reply;
    reply.leap = unsynchronised ? leapalarm : leapnone;
    reply.version = request.version;
    reply.mode = peer ? modesymmetricpassive : modeserver;
    reply.stratum = unsynchronised ? stratumunsynchronised : serverstate.stratum;
    reply.poll = peer ? request.poll : 0;
    reply.precision = timeserverstate.precision;
    reply.rootdelay = serverstate.rootdelay;
    reply.rootdispersion = serverstate.rootdispersion;
    std::copy_n(serverstate.refid, reply.refid.size(), reply.refid.begin());
    reply.reftime = serverstate.reftime;
    reply.orgtime = request.xmttime;
    return reply;
}

// A kiss-o'-death: the reply with the alarm, stratum 0 and the kiss code as
// reference identifier, which tells the client to slow down.
tntpheader ratekissto(const tntpheader& request)
{
    tntpheader reply = replyto(request);
    reply.leap = leapalarm;
    reply.stratum = 0;
    reply.refid = ratekisscode;
    return reply;
}

bool isblank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isblank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isblank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string addresscount(const tunlogged& unlogged)
{
    const bool all = unlogged.sources.size() < incomingsourcesmax;
    return std::string(all ? "" : "at least ") + std::to_string(unlogged.sources.size()) + " addresses";
}

// The summary of the lines a second did not write, if there were any.
void tellunlogged()
{
    tincomingcount& c = timeserverstate.incoming;
    if (c.requests.count > 0)
        writelog(logcat::incoming,
            "not logged: " + std::to_string(c.requests.count) + " incoming requests from " + addresscount(c.requests));
    if (c.ratelines.count > 0)
        writelog(logcat::anomaly,
            "not logged: " + std::to_string(c.ratelines.count) + " rate limit lines, replies withheld from "
                + addresscount(c.ratelines));
    const int64_t second = c.second;
    c = tincomingcount{};
    c.second = second;
}

// One line of the second's budget under IncomingLogLimit: true when it may
// be written; beyond the budget it is only counted, with its source, in
// unlogged, for the second's summary line.
bool withinbudget(const nexio::tipaddress& source, tunlogged tincomingcount::*kind)
{
    tincomingcount& c = timeserverstate.incoming;
    if (options.IncomingLogLimit <= 0)
        return true;
    const auto second = static_cast<int64_t>(monotimefloat());
    if (second != c.second) {
        tellunlogged();
        c.second = second;
    }
    if (c.logged < options.IncomingLogLimit) {
        ++c.logged;
        return true;
    }
    tunlogged& unlogged = c.*kind;
    ++unlogged.count;
    if (unlogged.sources.size() < incomingsourcesmax)
        unlogged.sources.insert(source);
    return false;
}

// The line of one request, within the budget.
void logincoming(const nexio::tipaddress& source)
{
    if (!withinbudget(source, &tincomingcount::requests))
        return;
    // The busiest line of the log, one per request: its text is built in
    // one kept buffer.
    static std::string message;
    message.assign("incoming ");
    message += nexio::ipbintostr(source);
    writelog(logcat::incoming, message);
}

} // namespace

void timeservertick()
{
    const tincomingcount& c = timeserverstate.incoming;
    if ((c.requests.count > 0 || c.ratelines.count > 0) && static_cast<int64_t>(monotimefloat()) != c.second)
        tellunlogged();
}

int32_t openlisteners(std::string_view interfaces, const std::string& port)
{
    int32_t opened = 0;
    for (;;) {
        const size_t comma = interfaces.find(',');
        if (openlistener(std::string(trimmed(interfaces.substr(0, comma))), port))
            ++opened;
        if (comma == std::string_view::npos)
            break;
        interfaces.remove_prefix(comma + 1);
    }
    if (opened == 0)
        options.Server = false;
    return opened;
}

bool openlistener(const std::string& address, const std::string& port)
{
    if (timeserverstate.listeners == nullptr) {
        timeserverstate.listeners = new std::vector<std::unique_ptr<nexio::TNsocket>>;
        timeserverstate.precision = precisionof(platformclock().performancefrequency());
    }
    auto socket = std::make_unique<nexio::TNsocket>(nullptr);
    socket->ondatagram = handlerequest;
    socket->onanswer = answerrequest;
    socket->onreaddone = [](nexio::TNsocket&) { flushlog(); };
    socket->proto = "udp";
    socket->host = address;
    socket->port = port;
    bool opened = true;
    try {
        socket->listen();
    } catch (const std::exception& error) {
        writelog(logcat::anomaly, std::string("Failed to open listen port: ") + error.what());
        socket.reset();
        opened = false;
    }
    timeserverstate.listeners->push_back(std::move(socket));
    return opened;
}

void handlerequest(nexio::TNsocket&, nexio::tdatagram& datagram)
{
    // A failed read has no request to answer or to report.
    if (datagram.length < 0)
        return;
    nexio::tipaddress source{};
    nexio::sockaddrtoip(datagram.source, source);
    // The lines of one read's requests go into the file in one write,
    // before the first of their replies leaves (answerrequest) or, when
    // none is answered, as the read ends.
    holdlog();
    if (logenabled(logcat::incoming))
        logincoming(source);
    const std::optional<tntpheader> request = decodeheader(datagram.data, datagram.length);
    if (!request || (request->version != 3 && request->version != 4))
        return;
    // Only requests are answered: client and symmetric-active packets. A
    // reply answered in turn would let a forged packet set two time servers
    // answering each other for ever.
    if (request->mode != modeclient && request->mode != modesymmetricactive)
        return;
    // The limit runs on the monotonic clock, which no step of the system
    // clock moves, ours or another program's: a step back would otherwise
    // hold every known client to kisses for as long as the step. It is
    // read only when there is a limit to keep.
    const double now = options.ServerRateLimit > 0 ? static_cast<double>(monotimefloat()) : 0;
    const tratecheck rate = checkrate(source, now, options.ServerRateLimit);
    timeserverstate.refused += rate.decision != tratedecision::answer;
    // A flood from ever new addresses would otherwise write one line each.
    const bool lograte = rate.logit && logenabled(logcat::anomaly) && withinbudget(source, &tincomingcount::ratelines);
    if (lograte && rate.overflow)
        writelog(logcat::anomaly,
            "rate limit exceeded, replies withheld from the clients beyond the table's "
                + std::to_string(ratelimitstate.maxclients) + ", " + nexio::ipbintostr(source) + " among them");
    else if (lograte)
        writelog(logcat::anomaly, "rate limit exceeded, replies withheld from " + nexio::ipbintostr(source));
    if (rate.decision == tratedecision::silence)
        return;
    encodeheader(rate.decision == tratedecision::kiss ? ratekissto(*request) : replyto(*request), datagram.data);
    datagram.answer = true;
}

void answerrequest(nexio::TNsocket& socket, nexio::tdatagram& datagram)
{
    // Everything but the clock comes first: the lines of the read, the
    // random fill of both times and the age of the arrival. The receive
    // time is the reading less that age, and after the reading only the
    // two conversions remain.
    flushlog();
    const uint32_t receiverandom = nexio::randomword();
    const uint32_t transmitrandom = nexio::randomword();
    const timefloat age = nexio::sockarrivalage(datagram.arrival);
    const timefloat now = gettimefloat();
    encodereplytimes(datagram.data, floattontpexact(now - age, timeserverstate.precision, receiverandom),
        floattontpexact(now, timeserverstate.precision, transmitrandom));
    sendreply(socket, datagram.data, ntpheaderlength, datagram);
    ++timeserverstate.answered;
}

void sendreply(nexio::TNsocket& socket, const uint8_t* packet, int32_t length, const nexio::tdatagram& request)
{
    // A datagram the system refuses comes back as -1 and goes unreported.
    // The reply leaves from the address the request was sent to.
    try {
        socket.sendfrom(request.destination, request.source, request.sourcelength, packet, length);
    } catch (const std::exception& error) {
        writelog(logcat::anomaly, std::string("server failed to send: ") + error.what());
    }
}

int8_t precisionof(uint64_t frequency)
{
    // Without a counter the clock moves with the millisecond tick.
    if (frequency == 0)
        return -9;
    const double exponent = std::ceil(-std::log2(static_cast<double>(frequency)));
    return static_cast<int8_t>(std::clamp(exponent, -32.0, 0.0));
}
