// Many clients of an NTP server on loopback, each of its own source
// address: client i asks from the first address + i (127.1.0.1 unless
// --first names another of 127/8), once a second, the clients
// spread evenly over each second, for a number of seconds. One socket sends
// every request, choosing its source address with IP_PKTINFO, and reads
// every reply, whose destination address (IP_PKTINFO again) names its
// client; a reply counts when it is in server mode and echoes the client's
// last transmit timestamp, and as a kiss when it carries stratum 0 and
// "RATE". It prints the clients, requests, answers, kisses and unanswered
// requests, and how many clients missed at least one answer. It only sends
// to a loopback address and never touches a clock.
//
//   ntpclients PORT [--clients 12000] [--seconds 10] [--first 127.1.0.1]
//
// Two of them side by side, from different first addresses, are a busy
// server's honest clients beside a flood of spoofed ones.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "ntp/ntppacket.h"

namespace {

using tclock = std::chrono::steady_clock;

uint32_t firstclient = 0x7F010001; // 127.1.0.1

struct tclientstate {
    uint8_t sent[8] = {}; // the transmit timestamp of its last request
    bool awaited = false;
    long answered = 0;
    long kissed = 0;
    long asked = 0;
};

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "ntpclients: %s\nusage: ntpclients PORT [--clients N] [--seconds S] [--first ADDR]\n", why);
    std::exit(2);
}

void send(int fd, uint16_t port, uint32_t client, tclientstate& state, uint32_t round)
{
    uint8_t packet[48] = {};
    packet[0] = makelivnmode(leapnone, 4, modeclient);
    const uint32_t stamp[2] = {htonl(round), htonl(client)};
    std::memcpy(packet + 40, stamp, 8);
    std::memcpy(state.sent, packet + 40, 8);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7F000001);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec data{packet, sizeof packet};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(client);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    state.awaited = true;
    ++state.asked;
    ::sendmsg(fd, &message, 0);
}

// Reads every reply waiting; false when none was.
bool receive(int fd, std::vector<tclientstate>& clients)
{
    uint8_t packet[128];
    alignas(cmsghdr) char control[256];
    iovec data{packet, sizeof packet};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (length < 0)
        return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO)
            continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        const uint32_t index = ntohl(info.ipi_addr.s_addr) - firstclient;
        if (index >= clients.size() || length < 48 || modeof(packet[0]) != modeserver)
            break;
        tclientstate& state = clients[index];
        if (!state.awaited || std::memcmp(packet + 24, state.sent, 8) != 0)
            break;
        state.awaited = false;
        if (packet[1] == 0 && std::memcmp(packet + 12, "RATE", 4) == 0)
            ++state.kissed;
        else
            ++state.answered;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        usage("no port");
    const int port = std::atoi(argv[1]);
    long count = 12000;
    double seconds = 10;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--clients")
            count = std::atol(argv[i + 1]);
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (in_addr first{}; name == "--first" && inet_pton(AF_INET, argv[i + 1], &first) == 1)
            firstclient = ntohl(first.s_addr);
        else
            usage("unknown option");
    }
    if (port <= 0 || port > 65535 || count < 1 || count > 1000000 || seconds <= 0 || seconds > 600
        || firstclient >> 24 != 127 || (firstclient + static_cast<uint32_t>(count) - 1) >> 24 != 127)
        usage("bad value");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    const int room = 8 << 20;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (fd < 0 || ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        std::perror("ntpclients: socket");
        return 1;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::vector<tclientstate> clients(static_cast<size_t>(count));
    const tclock::time_point start = tclock::now();
    const auto due = [&](long request) {
        return start
            + std::chrono::duration_cast<tclock::duration>(std::chrono::duration<double>(double(request) / count));
    };
    const long requests = static_cast<long>(seconds * count);
    for (long next = 0; next < requests;) {
        while (next < requests && due(next) <= tclock::now()) {
            const auto index = static_cast<uint32_t>(next % count);
            send(fd, static_cast<uint16_t>(port), firstclient + index, clients[index],
                static_cast<uint32_t>(next / count));
            ++next;
        }
        if (!receive(fd, clients)) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 1);
        }
    }
    // A last second for the replies still on their way.
    for (const tclock::time_point end = tclock::now() + std::chrono::seconds(1); tclock::now() < end;)
        if (!receive(fd, clients)) {
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 10);
        }
    long asked = 0, answered = 0, kissed = 0, short_ = 0;
    for (const tclientstate& state : clients) {
        asked += state.asked;
        answered += state.answered;
        kissed += state.kissed;
        short_ += state.answered < state.asked ? 1 : 0;
    }
    std::printf(
        "clients %ld requests %ld answered %ld kissed %ld unanswered %ld unanswered_pct %.2f clients_short %ld\n",
        count, asked, answered, kissed, asked - answered, 100.0 * double(asked - answered) / double(asked), short_);
    ::close(fd);
    return 0;
}
