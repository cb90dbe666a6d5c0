// The socket of the event library: a tnasio over one socket descriptor. It
// resolves a host, creates a UDP, TCP or raw socket, binds it, connects it
// (working through every address of the host) or listens on it, and sends
// and receives datagrams with explicit addresses; a datagram socket whose
// owner registers a datagram handler reads what is waiting itself and hands
// each datagram, stamped with its arrival, to that handler. A UDP or TCP listener on
// "::" gets an IPv4 companion on "0.0.0.0" whose traffic it shows as its own;
// a UDP listener on a wildcard address learns each datagram's destination
// address, so that its answer can leave from it.
// Failures are raised as ESocketException (or std::runtime_error) carrying
// the text the callers log; a socket that could not be created is reported
// later through onopen.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "nexio/asio.h"
#include "nexio/ipaddress.h"
#include "nexio/sockcall.h"
#include "nexio/timer.h"

namespace nexio {

class ESocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised just before a connection attempt with the address about to be
// used; the handler may change it.
using tpickaddressevent = tevent<tnasio*, tipaddress&>;

// A datagram as a datagram socket read it: its bytes and their count (-1
// when the read failed, the rest but the error then meaningless), its source with
// IPv4-mapped senders as plain IPv4, and its arrival reading, whose age
// sockarrivalage gives.
struct tdatagram {
    uint8_t* data = nullptr;
    int32_t length = -1;
    tsockaddrbuf source{};
    int32_t sourcelength = 0;
    int64_t arrival = 0;
    // The address it was sent to, on a listener bound to a wildcard
    // address; family 0 on any other socket or when the system said nothing.
    tsockdestination destination;
    int32_t error = 0; // the system's error number of a failed read
    // Set by a handler that has an answer to send: the socket raises
    // onanswer for it once every datagram of the read has been handled.
    bool answer = false;
};

// The most datagrams one readiness event reads, so that timers and other
// sockets keep their turn under a flood; and the room of each.
constexpr int32_t datagramsperevent = 64;
constexpr int32_t datagramroom = 1024;

// The buffers and slots that a datagram socket reads into, made at its
// first read and kept; a read holds them for as long as it raises events,
// even when a handler destroys the socket.
struct tdatagramstore {
    tdatagramstore();
    std::unique_ptr<uint8_t[]> room;
    tdatagramslot slots[datagramsperevent];
    tdatagram datagrams[datagramsperevent];
};

class TNsocket;

// Raised with the socket that received the datagram and the datagram.
using tdatagramevent = tevent<TNsocket&, tdatagram&>;

// The socket kind a protocol text stands for.
struct tsocketkind {
    bool isudp = false;
    bool isdatagram = false;
    int32_t kind = 0; // sockstream, sockdgram or sockraw
    int32_t protocol = 0; // 17 UDP, 6 TCP, else the raw protocol number
};

// "UDP", "TCP" or "" (TCP), "ICMP" or a protocol number below 256 (raw),
// any letter case; raises ESocketException "unrecognised protocol" otherwise.
tsocketkind socketkind(std::string_view proto);

class TNsocket : public tnasio {
public:
    // Raises std::runtime_error "no event core" before initeventcore.
    explicit TNsocket(tcomponent* owner = nullptr);
    ~TNsocket() override;

    tsockaddrbuf remoteaddr{};
    tipaddresslist addresses;
    bool moreaddresses = true;
    int32_t addressindex = 0;
    tntimer* connecttimer = nullptr;
    std::string host;
    std::string port;
    std::string bindaddr;
    std::string bindport;
    std::string proto;
    bool isudp = false;
    bool isdatagram = false;
    int32_t backlog = 0;
    tpickaddressevent onpickaddress;
    TNsocket* v4companion = nullptr;
    bool companionhasdata = false;
    bool boundv6 = false;
    // When assigned, a readable datagram socket reads what is waiting itself
    // (up to datagramsperevent) and raises this for each datagram in order
    // of arrival, in place of onreceive. The datagrams of a "::" listener's
    // IPv4 companion are raised on the listener.
    tdatagramevent ondatagram;
    // Raised after ondatagram has seen every datagram of the read, for each
    // one whose handler set answer, in order of arrival: the answers of a
    // read go out together, so that the work of handling one datagram never
    // falls between the last moment of another's answer and its send.
    tdatagramevent onanswer;
    // Raised once after the answers of every read that raised ondatagram,
    // before the loop turns to anything else.
    tevent<TNsocket&> onreaddone;

    // Closes what is open, resolves host and starts on its first address.
    virtual void connect();
    // Sends one datagram to a socket address of length bytes; count or -1.
    virtual int32_t sendto(const tsockaddrbuf& destination, int32_t length, const void* data, int32_t datalength);
    // Sends one datagram to a socket address of length bytes from the local
    // address a datagram was sent to (as a datagram of a wildcard listener
    // carries it), so that the answer comes from the address that was asked;
    // from of family 0 is sendto. The count or -1.
    int32_t sendfrom(const tsockdestination& from, const tsockaddrbuf& destination, int32_t length, const void* data,
        int32_t datalength);
    // Reads one datagram and its source; sourcelength is the room of source
    // in, its real length out. The count, or -1 (source then meaningless).
    virtual int32_t receivefrom(void* buffer, int32_t size, tsockaddrbuf& source, int32_t& sourcelength);
    // Asks the system to stamp the departure of each datagram sent (see
    // socksetdeparturestamps); false where it cannot.
    bool stampdepartures();
    // The system's stamp of the last datagram's departure (see
    // sockdeparture); false when there is none.
    bool departure(int64_t& reading);
    // getpeername on readfd; the system's result (0 or -1).
    virtual int32_t peername(tsockaddrbuf& buffer, int32_t& length);
    // The bound local address, IPv4-mapped ones as plain IPv4.
    virtual tipaddress localaddrbin();
    // The peer address, IPv4-mapped ones as plain IPv4.
    virtual tipaddress peeraddrbin();
    // The text of localaddrbin, or "error".
    virtual std::string localaddrtext();
    // The text of peeraddrbin, or "error".
    virtual std::string peeraddrtext();
    // The local port in decimal.
    virtual std::string localporttext();
    // The peer port in decimal.
    virtual std::string peerporttext();

    void internalclose(uint16_t error) override;
    void handleevents(bool readable, bool writable) override;
    int32_t sendtext(std::string_view text) override;
    int32_t send(const void* data, int32_t length) override;
    int32_t receive(void* buffer, int32_t length) override;
    void closehandle(int32_t fd) override;
    int32_t writehandle(int32_t fd, const void* data, int32_t length) override;
    int32_t readhandle(int32_t fd, void* buffer, int32_t length) override;

    // Creates and opens a socket for the next address of addresses; a
    // socket that cannot be created is reported by a deferred connectfailed.
    void connecttoaddress();
    // Binds to bindaddr#bindport when either is set; raises ESocketException
    // "unable to bind on address ..." when the bind is refused.
    void bindlocal();
    // A connection attempt has failed with error: tries the next address,
    // or reports the error through onopen and closes.
    void connectfailed(uint16_t error);
    // A connection has been made: raises onopen with 0.
    void connectdone();
    // Listens on host (empty: "::" with an IPv4 companion) and port.
    void listen();
    // Takes one waiting connection of a stream listener and watches the
    // listener again; the new descriptor, or -1 with the reason in
    // socklasterror.
    int32_t accept();

private:
    void connecttimeout();
    tipaddress chooselistenaddress();
    void createlistensocket(tipaddress address, bool hostwasempty);
    void startlistening();
    void addcompanion();
    void finishlisten();
    void companionrelay();
    void readdatagrams(TNsocket& target);

    std::shared_ptr<tdatagramstore> datagramstore;
    TNsocket* companionof = nullptr; // the listener this companion serves
    bool* alive = nullptr; // cleared by the destructor while datagrams are raised
};

// The socket-creation call of TNsocket, replaceable so that tests can make
// creation fail as it does on a machine without IPv6.
using tsocketopener = tsockfd (*)(int32_t family, int32_t kind, int32_t protocol);

struct tsocketstate {
    tsocketopener opensocket = sockopen;
};
extern tsocketstate socketstate;

} // namespace nexio
