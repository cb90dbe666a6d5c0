// A load tool for NTP servers on loopback: keeps a number of client requests
// in flight against one server, validates every reply (server mode, the
// version echoed, the originate timestamp equal to the request's transmit
// timestamp, and the leap indicator and stratum asked for) and prints valid
// replies per second, invalid and lost counts, the round trip's p50, p99
// and maximum and the server's own T3-T2 p50 and p99. It stops after a count of requests
// or a number of seconds, whichever comes first; it only sends to a loopback
// address and never touches a clock.
//
//   ntpload PORT [--host 127.0.0.1] [--inflight 16] [--count 100000]
//           [--seconds 10] [--leap L] [--stratum S] [--warmup N] [--threads 1]
//           [--road bursts|sockets]
//
// The bursts road (the default) keeps the requests in flight on one socket
// per thread, sent and read in batches (sendmmsg, recvmmsg). With several
// threads each client thread has its own socket and an equal share of the
// requests in flight, the count and the warm-up. The sockets road is the
// other way clients come: one thread per request in flight, each opening a
// new socket for every request, sending it, waiting for its reply and
// closing the socket, so that every reply goes to a new port.
//
// Each in-flight slot has its own request number, carried in the low word of
// the transmit timestamp; a reply whose originate timestamp names no request
// still waiting is invalid; a request without a reply after a second is lost
// and its slot sends a new one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ntp/ntppacket.h"

namespace {

using tclock = std::chrono::steady_clock;

constexpr int maxinflight = 1024;
constexpr int batch = 64;
constexpr auto losttime = std::chrono::seconds(1);
constexpr uint32_t ntpunixoffset = 2208988800U;

struct tsettings {
    std::string host = "127.0.0.1";
    int port = 0;
    int inflight = 16;
    long count = 100000;
    double seconds = 10;
    int leap = -1; // -1: any
    int stratum = -1; // -1: any
    long warmup = 0; // replies not measured at the start
    int threads = 1; // clients, each with its own socket and share of the requests
    bool socketperrequest = false; // the sockets road
};

struct tslot {
    uint32_t number = 0; // the request number awaited
    bool waiting = false;
    tclock::time_point sent;
};

struct tresults {
    long sent = 0;
    long valid = 0;
    long invalid = 0;
    long lost = 0;
    long late = 0; // replies to requests already counted lost
    std::vector<double> roundtrips; // microseconds
    std::vector<double> serverspans; // T3-T2, microseconds
    tclock::time_point measuredfrom;
    tclock::time_point ended;
    long measuredvalid = 0;
};

bool isloopback(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
}

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr,
        "ntpload: %s\nusage: ntpload PORT [--host ADDR] [--inflight N] [--count N] [--seconds S]"
        " [--leap L] [--stratum S] [--warmup N] [--threads N] [--road bursts|sockets]\n",
        why);
    std::exit(2);
}

tsettings readsettings(int argc, char** argv)
{
    if (argc < 2)
        usage("no port");
    tsettings s;
    s.port = std::atoi(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--host")
            s.host = value;
        else if (name == "--inflight")
            s.inflight = std::atoi(value);
        else if (name == "--count")
            s.count = std::atol(value);
        else if (name == "--seconds")
            s.seconds = std::atof(value);
        else if (name == "--leap")
            s.leap = std::atoi(value);
        else if (name == "--stratum")
            s.stratum = std::atoi(value);
        else if (name == "--warmup")
            s.warmup = std::atol(value);
        else if (name == "--threads")
            s.threads = std::atoi(value);
        else if (name == "--road" && (std::string_view(value) == "bursts" || std::string_view(value) == "sockets"))
            s.socketperrequest = std::string_view(value) == "sockets";
        else
            usage("unknown option");
    }
    if (s.port <= 0 || s.port > 65535 || s.inflight < 1 || s.inflight > maxinflight || s.count < 1 || s.seconds <= 0
        || s.seconds > 600 || s.threads < 1 || s.threads > 16 || s.threads > s.inflight
        || (s.socketperrequest && s.inflight > 256))
        usage("bad value");
    return s;
}

int opensocket(const tsettings& s)
{
    sockaddr_storage server{};
    socklen_t length = 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(server);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(server);
    if (inet_pton(AF_INET, s.host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(s.port));
        length = sizeof v4;
    } else if (inet_pton(AF_INET6, s.host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(s.port));
        length = sizeof v6;
    } else {
        usage("host is not an address literal");
    }
    if (!isloopback(server))
        usage("host is not a loopback address");
    const int fd = ::socket(server.ss_family, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int room = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&server), length) != 0) {
        std::perror("ntpload: socket");
        std::exit(1);
    }
    return fd;
}

uint32_t word(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return ntohl(value);
}

void putword(uint8_t* bytes, uint32_t value)
{
    value = htonl(value);
    std::memcpy(bytes, &value, 4);
}

// Seconds of an NTP timestamp, from its era's start.
double ntpseconds(const uint8_t* bytes)
{
    return word(bytes) + word(bytes + 4) / 4294967296.0;
}

// A version 4 client request whose transmit timestamp carries number.
void makerequest(uint8_t* packet, uint32_t number)
{
    std::memset(packet, 0, 48);
    packet[0] = makelivnmode(leapnone, 4, modeclient);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    putword(packet + 40,
        static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count()) + ntpunixoffset);
    putword(packet + 44, number);
}

double percentile(std::vector<double>& values, double share)
{
    if (values.empty())
        return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return values[at];
}

class tload {
public:
    explicit tload(const tsettings& settings)
        : s(settings)
        , fd(opensocket(settings))
        , slots(static_cast<size_t>(settings.inflight))
    {
    }
    ~tload() { ::close(fd); }

    tresults run()
    {
        const auto start = tclock::now();
        const auto end = start + std::chrono::duration_cast<tclock::duration>(std::chrono::duration<double>(s.seconds));
        r.measuredfrom = start;
        for (size_t i = 0; i < slots.size(); ++i)
            send(i);
        flush();
        while (tclock::now() < end && (r.sent < s.count || anywaiting())) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 100);
            receive();
            expire();
            flush();
        }
        return r;
    }

    tresults r;

private:
    bool anywaiting() const
    {
        return std::any_of(slots.begin(), slots.end(), [](const tslot& slot) { return slot.waiting; });
    }

    // Queues a new request in slot i, while the count allows.
    void send(size_t i)
    {
        tslot& slot = slots[i];
        slot.waiting = false;
        if (r.sent >= s.count)
            return;
        slot.number = slot.number == 0 ? static_cast<uint32_t>(i + slots.size())
                                       : slot.number + static_cast<uint32_t>(slots.size());
        slot.waiting = true;
        slot.sent = tclock::now();
        makerequest(outgoing[queued], slot.number);
        ++queued;
        ++r.sent;
        if (queued == batch)
            flush();
    }

    void flush()
    {
        mmsghdr headers[batch]{};
        iovec vectors[batch];
        for (int i = 0; i < queued; ++i) {
            vectors[i] = {outgoing[i], 48};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        int done = 0;
        while (done < queued) {
            const int n = ::sendmmsg(fd, headers + done, static_cast<unsigned>(queued - done), 0);
            if (n <= 0) {
                pollfd wait{fd, POLLOUT, 0};
                ::poll(&wait, 1, 10);
                continue;
            }
            done += n;
        }
        queued = 0;
    }

    void receive()
    {
        uint8_t buffers[batch][128];
        mmsghdr headers[batch]{};
        iovec vectors[batch];
        for (;;) {
            for (int i = 0; i < batch; ++i) {
                vectors[i] = {buffers[i], sizeof buffers[i]};
                headers[i].msg_hdr = msghdr{};
                headers[i].msg_hdr.msg_iov = &vectors[i];
                headers[i].msg_hdr.msg_iovlen = 1;
            }
            const int n = ::recvmmsg(fd, headers, batch, MSG_DONTWAIT, nullptr);
            if (n <= 0)
                return;
            const auto now = tclock::now();
            for (int i = 0; i < n; ++i)
                judge(buffers[i], static_cast<int>(headers[i].msg_len), now);
            if (n < batch)
                return;
        }
    }

    void judge(const uint8_t* packet, int length, tclock::time_point now)
    {
        const uint32_t number = length >= 48 ? word(packet + 28) : 0;
        tslot* slot = length >= 48 ? &slots[number % slots.size()] : nullptr;
        if (slot == nullptr || !slot->waiting || slot->number != number) {
            if (slot != nullptr && number < slot->number)
                ++r.late;
            else
                ++r.invalid;
            return;
        }
        const bool good = length == 48 && modeof(packet[0]) == modeserver && versionof(packet[0]) == 4
            && (s.leap < 0 || leapof(packet[0]) == s.leap) && (s.stratum < 0 || packet[1] == s.stratum);
        if (!good) {
            ++r.invalid;
        } else {
            ++r.valid;
            if (r.valid == s.warmup) {
                r.measuredfrom = now;
                r.measuredvalid = 0;
            }
            if (r.valid > s.warmup) {
                ++r.measuredvalid;
                r.roundtrips.push_back(std::chrono::duration<double, std::micro>(now - slot->sent).count());
                r.serverspans.push_back((ntpseconds(packet + 40) - ntpseconds(packet + 32)) * 1e6);
            }
        }
        send(static_cast<size_t>(slot - slots.data()));
    }

    void expire()
    {
        const auto now = tclock::now();
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].waiting && now - slots[i].sent > losttime) {
                ++r.lost;
                send(i);
            }
        }
    }

    tsettings s;
    int fd;
    std::vector<tslot> slots;
    uint8_t outgoing[batch][48];
    int queued = 0;
};

// One client of the sockets road: a request at a time, each from a socket
// of its own that lives for that request alone.
class tsocketclient {
public:
    explicit tsocketclient(const tsettings& settings, uint32_t first)
        : s(settings)
        , number(first)
    {
    }

    tresults run()
    {
        const auto start = tclock::now();
        const auto end = start + std::chrono::duration_cast<tclock::duration>(std::chrono::duration<double>(s.seconds));
        r.measuredfrom = start;
        while (tclock::now() < end && r.sent < s.count)
            ask();
        return r;
    }

    tresults r;

private:
    void ask()
    {
        const int fd = opensocket(s);
        uint8_t request[48];
        number += 1024;
        makerequest(request, number);
        const auto sent = tclock::now();
        ++r.sent;
        if (::send(fd, request, sizeof request, 0) != static_cast<ssize_t>(sizeof request)) {
            ++r.lost;
            ::close(fd);
            return;
        }
        uint8_t reply[128];
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(losttime - (tclock::now() - sent));
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                ++r.lost;
                break;
            }
            const ssize_t length = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
            if (length < 0)
                continue;
            judge(reply, static_cast<int>(length), sent);
            break;
        }
        ::close(fd);
    }

    void judge(const uint8_t* packet, int length, tclock::time_point sent)
    {
        const auto now = tclock::now();
        const bool good = length == 48 && word(packet + 28) == number && modeof(packet[0]) == modeserver
            && versionof(packet[0]) == 4 && (s.leap < 0 || leapof(packet[0]) == s.leap)
            && (s.stratum < 0 || packet[1] == s.stratum);
        if (!good) {
            ++r.invalid;
            return;
        }
        ++r.valid;
        if (r.valid == s.warmup) {
            r.measuredfrom = now;
            r.measuredvalid = 0;
        }
        if (r.valid > s.warmup) {
            ++r.measuredvalid;
            r.roundtrips.push_back(std::chrono::duration<double, std::micro>(now - sent).count());
            r.serverspans.push_back((ntpseconds(packet + 40) - ntpseconds(packet + 32)) * 1e6);
        }
    }

    tsettings s;
    uint32_t number;
};

// The results of all clients as one: sums, and the percentiles over every
// measured reply; the rate over the longest measured span.
tresults merge(std::vector<tresults>& parts, double& elapsed)
{
    tresults all;
    elapsed = 0;
    for (tresults& part : parts) {
        all.sent += part.sent;
        all.valid += part.valid;
        all.invalid += part.invalid;
        all.lost += part.lost;
        all.late += part.late;
        all.measuredvalid += part.measuredvalid;
        all.roundtrips.insert(all.roundtrips.end(), part.roundtrips.begin(), part.roundtrips.end());
        all.serverspans.insert(all.serverspans.end(), part.serverspans.begin(), part.serverspans.end());
        elapsed = std::max(elapsed, std::chrono::duration<double>(part.ended - part.measuredfrom).count());
    }
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    tsettings settings = readsettings(argc, argv);
    // On the sockets road every request in flight is a thread of its own.
    if (settings.socketperrequest)
        settings.threads = settings.inflight;
    std::vector<tresults> parts(static_cast<size_t>(settings.threads));
    std::vector<std::thread> clients;
    for (int t = 0; t < settings.threads && settings.socketperrequest; ++t) {
        tsettings share = settings;
        share.count = settings.count / settings.threads;
        share.warmup = settings.warmup / settings.threads;
        clients.emplace_back([share, t, &part = parts[static_cast<size_t>(t)]] {
            tsocketclient client(share, static_cast<uint32_t>(t));
            part = client.run();
            part.ended = tclock::now();
        });
    }
    for (int t = 0; t < settings.threads && !settings.socketperrequest; ++t) {
        tsettings share = settings;
        share.inflight = settings.inflight / settings.threads + (t < settings.inflight % settings.threads ? 1 : 0);
        share.count = settings.count / settings.threads;
        share.warmup = settings.warmup / settings.threads;
        clients.emplace_back([share, &part = parts[static_cast<size_t>(t)]] {
            tload load(share);
            part = load.run();
            part.ended = tclock::now();
        });
    }
    for (std::thread& client : clients)
        client.join();
    double elapsed = 0;
    tresults r = merge(parts, elapsed);
    std::printf("valid/s %.0f valid %ld invalid %ld lost %ld late %ld sent %ld"
                " rtt_p50_us %.1f rtt_p99_us %.1f rtt_max_us %.1f t3t2_p50_us %.2f t3t2_p99_us %.2f\n",
        static_cast<double>(r.measuredvalid) / elapsed, r.valid, r.invalid, r.lost, r.late, r.sent,
        percentile(r.roundtrips, 0.5), percentile(r.roundtrips, 0.99), percentile(r.roundtrips, 1.0),
        percentile(r.serverspans, 0.5), percentile(r.serverspans, 0.99));
    return r.invalid == 0 ? 0 : 1;
}
