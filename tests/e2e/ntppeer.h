// A small NTP server of our own for the whole-program tests and the demo. It
// listens on loopback only (under clknetsim, on its simulated network too),
// serves the real clock plus a chosen offset at a chosen stratum, and can
// answer each request in one of the faulty ways that a client has to
// recognise, or fall silent after a while. It runs on a thread of its own,
// so a test can keep it beside the program it starts.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "e2e/peersocket.h"

// How one request is answered.
enum class tpeerfault {
    none, // a correct reply
    late, // sent latency seconds late, as if delayed on the way
    wrongport, // sent from another local port
    wrongoriginate, // the originate timestamp is not the request's transmit timestamp
    kiss, // stratum 0 with the kiss code as reference identifier
    alarm, // leap indicator 3
    zerotransmit, // transmit timestamp all zero
    dispersed, // root dispersion 100 s
    shortpacket, // only 47 bytes
    silent, // no reply at all
    junkfirst, // the reply from another local port at once, then the right one latency seconds late
    junktwice, // the reply twice from another local port, and no right one
};

struct tpeeranswer {
    tpeerfault fault = tpeerfault::none;
    std::string kisscode = "RATE"; // four letters, for kiss
    double latency = 0.8; // seconds, for late and junkfirst
};

// One request as the peer saw it and answered it.
struct tpeerrequest {
    std::array<uint8_t, 48> packet{};
    tpeeraddr source;
    uint16_t replyport = 0; // local port the reply left from (0: none sent)
    std::array<uint8_t, 8> originate{}; // originate timestamp put into the reply
    double receivedat = 0; // real clock at receipt, Unix seconds
};

// The faults by name, as the program ntppeer takes them; false for an unknown name.
bool parsepeerfault(const std::string& name, tpeerfault& fault);

// The real clock, in seconds since 1970.
double realnow();

// An 8-byte NTP timestamp (wire order) as seconds since 1970.
double ntpunixseconds(const uint8_t* timestamp);

// A loopback address text, "127.0.0.N" or "::1", or once the simulated
// network is allowed (peerusesimulatednetwork) "192.168.123.N"; false for
// any other text.
bool parsepeeraddress(const std::string& text, tpeeraddr& addr);

// The text of a loopback address, as the client shows it.
std::string peeraddresstext(const tpeeraddr& addr);

class tntppeer {
public:
    // Serves at address:port (a loopback address text; port 0: a free
    // port). Request i is answered as answers[i], the last one repeating; no
    // answers means correct replies. Peers on one address count as one
    // server for the client, so peers side by side take different addresses:
    // 127.0.0.1 and ::1 (Wine answers from 127.0.0.1 whatever 127.x address
    // a socket is bound to). With silentafter of zero or more, every request
    // that arrives from that many seconds after the peer started on goes
    // unanswered.
    tntppeer(double offset, uint8_t stratum, std::vector<tpeeranswer> answers = {},
        const std::string& address = "127.0.0.1", uint16_t port = 0, double silentafter = -1);
    ~tntppeer();
    tntppeer(const tntppeer&) = delete;
    tntppeer& operator=(const tntppeer&) = delete;

    // False when the socket could not be opened.
    bool serving() const { return fd >= 0 && otherfd >= 0; }
    tpeeraddr address() const { return local; }
    uint16_t port() const { return local.port; }
    // The address served at, as text ("127.0.0.1").
    std::string addresstext() const { return peeraddresstext(local); }
    // Requests received so far, counted on arrival; safe to read while serving.
    int32_t requestcount() const { return count.load(); }
    // Stops serving and returns every request seen.
    const std::vector<tpeerrequest>& stop();
    // Serves until the process is ended, making no call of its own meanwhile
    // on this thread: under clknetsim only one thread may be in a socket or
    // clock call at a time.
    void serveforever();

private:
    void serve();
    void answer(const uint8_t* request, tpeeraddr source);

    double offset;
    uint8_t stratum;
    double silentfrom; // real clock from which no request is answered
    std::vector<tpeeranswer> answers;
    tpeeraddr local;
    tpeerfd fd;
    tpeerfd otherfd;
    std::atomic<bool> stopping{false};
    std::atomic<int32_t> waitms{100}; // longest wait for a request, and so for stop
    std::atomic<int32_t> count{0};
    std::vector<tpeerrequest> requests;
    std::thread thread;
};
