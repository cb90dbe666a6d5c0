// The floor under any NTP server on this machine: a server on a loopback
// address that does the least work a valid answer needs. It reads what is
// waiting in batches (recvmmsg, as Valtorin and chronyd do) and sends each
// request back as a server-mode reply with the version echoed, the request's
// transmit time as originate time, one clock reading per batch as receive
// and transmit time, the alarm (LI 3) and stratum 0; no log, no state, no
// checks. Its replies per second beside Valtorin's and chronyd's under the
// same load tell how much of a server's cost is the system's own UDP path,
// which no server can spend less on. It serves for a bounded time and never
// touches a clock.
//
//   ntpfloor PORT [--host 127.0.0.1] [--seconds 600]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ntp/ntppacket.h"

namespace {

constexpr int batch = 64;
constexpr int room = 512;
constexpr uint32_t ntpunixoffset = 2208988800U;

[[noreturn]] void usage(const char* why)
{
    std::fprintf(stderr, "ntpfloor: %s\nusage: ntpfloor PORT [--host 127.0.0.1] [--seconds 600]\n", why);
    std::exit(2);
}

void putword(uint8_t* bytes, uint32_t value)
{
    value = htonl(value);
    std::memcpy(bytes, &value, 4);
}

int opensocket(const std::string& host, int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        usage("host is not an IPv4 address literal");
    if ((ntohl(address.sin_addr.s_addr) >> 24) != 127)
        usage("host is not a loopback address");
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("ntpfloor: bind");
        std::exit(1);
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        usage("no port");
    const int port = std::atoi(argv[1]);
    std::string host = "127.0.0.1";
    double seconds = 600;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view name = argv[i];
        if (name == "--host")
            host = argv[i + 1];
        else if (name == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else
            usage("unknown option");
    }
    if (port <= 0 || port > 65535 || seconds <= 0 || seconds > 3600)
        usage("bad value");
    const int fd = opensocket(host, port);
    static uint8_t buffers[batch][room];
    sockaddr_in sources[batch];
    iovec vectors[batch];
    mmsghdr messages[batch];
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, 1000) <= 0)
            continue;
        for (int i = 0; i < batch; ++i) {
            vectors[i] = {buffers[i], room};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
        }
        const int count = ::recvmmsg(fd, messages, batch, MSG_DONTWAIT, nullptr);
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now);
        const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(now - whole).count();
        const uint32_t stampseconds = static_cast<uint32_t>(whole.count()) + ntpunixoffset;
        const uint32_t stampfraction = static_cast<uint32_t>((static_cast<uint64_t>(fraction) << 32) / 1000000000);
        for (int i = 0; i < count; ++i) {
            uint8_t* packet = buffers[i];
            if (messages[i].msg_len < 48)
                continue;
            std::memcpy(packet + 24, packet + 40, 8);
            for (int stamp : {32, 40}) {
                putword(packet + stamp, stampseconds);
                putword(packet + stamp + 4, stampfraction);
            }
            packet[0] = makelivnmode(leapalarm, versionof(packet[0]), modeserver);
            packet[1] = 0;
            ::sendto(fd, packet, 48, 0, reinterpret_cast<sockaddr*>(&sources[i]), messages[i].msg_hdr.msg_namelen);
        }
    }
    return 0;
}
