// The test name server: one thread reads the UDP socket with a short
// time-out, takes waiting TCP connections and sends the slow answers that
// are due. Only the parts of a query a reply must echo are read: its
// identifier, its flags and its one question.
#include "e2e/nameserver.h"

#include <iterator>

#include "e2e/ntppeer.h"
#include "e2e/process.h"
#include "nexio/ipaddress.h"

namespace {

constexpr int32_t headersize = 12;
constexpr uint16_t typea = 1;

// The end of the question (its name, type and class) that starts after the
// header; 0 when the query holds none.
int32_t questionend(const uint8_t* query, int32_t length)
{
    int32_t at = headersize;
    while (at < length && query[at] != 0) {
        if (query[at] >= 64)
            return 0;
        at += query[at] + 1;
    }
    at += 1 + 4;
    return at <= length ? at : 0;
}

} // namespace

tnameserver::tnameserver(tnamemode mode, double delay)
    : mode(mode)
    , delay(delay)
{
    for (int attempt = 0; attempt < 20 && !serving(); ++attempt) {
        text = blackholenameserver();
        if (text.empty())
            return;
        const tpeeraddr address{false, nexio::parseipv4(text), 53};
        udp = peeropen(address, 50);
        tcp = peerlisten(address);
        if (serving())
            break;
        closeboth();
    }
    if (serving())
        thread = std::thread([this] { serve(); });
}

tnameserver::~tnameserver()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    for (tpeerfd fd : held)
        peerclose(fd);
    closeboth();
}

void tnameserver::closeboth()
{
    for (tpeerfd* fd : {&udp, &tcp}) {
        if (*fd >= 0)
            peerclose(*fd);
        *fd = -1;
    }
}

int32_t tnameserver::queries(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(askedlock);
    int32_t count = 0;
    for (const std::string& question : asked)
        if (question.find(name) != std::string::npos)
            ++count;
    return count;
}

void tnameserver::serve()
{
    while (!stopping) {
        uint8_t buffer[512];
        tpeeraddr source;
        const int32_t length = peerreceive(udp, buffer, sizeof buffer, source);
        if (length >= headersize)
            take(buffer, length, source);
        for (tpeerfd connection = peeraccept(tcp); connection >= 0; connection = peeraccept(tcp)) {
            held.push_back(connection);
            ++taken;
        }
        const double now = realnow();
        std::erase_if(pending, [&](const tpending& answer) {
            if (answer.due > now)
                return false;
            peersend(udp, answer.reply.data(), static_cast<int32_t>(answer.reply.size()), answer.to);
            return true;
        });
    }
}

// The reply echoes the identifier, the opcode and the wish for recursion, and
// the question; it is authoritative, offers recursion and reports no error.
void tnameserver::take(const uint8_t* query, int32_t length, tpeeraddr source)
{
    const int32_t end = questionend(query, length);
    if (end == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(askedlock);
        asked.emplace_back(query + headersize, query + end);
    }
    const uint16_t type = static_cast<uint16_t>(query[end - 4] << 8 | query[end - 3]);
    const bool truncated = mode == tnamemode::truncating;
    const bool answered = !truncated && type == typea;
    std::vector<uint8_t> reply(query, query + end);
    reply[2] = static_cast<uint8_t>(0x80 | (query[2] & 0x79) | 0x04 | (truncated ? 0x02 : 0));
    reply[3] = 0x80;
    reply[4] = 0, reply[5] = 1; // one question
    reply[6] = 0, reply[7] = answered ? 1 : 0;
    for (int i = 8; i < headersize; ++i)
        reply[static_cast<size_t>(i)] = 0;
    if (answered) {
        // The name by a pointer to the question's, class IN, 60 s, 127.0.0.1.
        const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        reply.insert(reply.end(), std::begin(record), std::end(record));
    }
    pending.push_back(tpending{realnow() + (truncated ? 0 : delay), std::move(reply), source});
}
