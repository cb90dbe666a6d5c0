// The socket: choosing the kind from the protocol text, connecting through
// the addresses of a host one after the other (a failed creation, a refused
// connection or a 5-second time-out moves on to the next), binding, listening
// with the IPv4 companion of a "::" listener, and datagrams with explicit
// addresses, IPv4-mapped senders shown as plain IPv4.
#include "nexio/socket.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/numbertext.h"
#include "nexio/dnswin.h"
#include "nexio/eventcore.h"
#include "nexio/tasks.h"

namespace nexio {

tsocketstate socketstate;

static teventcore& core()
{
    return *eventcorestate.currentcore;
}

static std::string decimal(int32_t value)
{
    return formatfixed(static_cast<timefloat>(value), 0);
}

// The port of a socket address as decimal text.
static std::string porttext(const tsockaddrbuf& addr)
{
    uint16_t netport;
    std::memcpy(&netport, addr.bytes + 2, 2);
    return decimal(ntoh16(netport));
}

// The socket address that a name query (sockname or sockpeername) reports for
// fd; an empty buffer when the query fails.
static tsockaddrbuf queriedaddress(int32_t (*query)(tsockfd, tsockaddrbuf&, int32_t&), tsockfd fd)
{
    tsockaddrbuf addr{};
    int32_t length = sizeof addr.bytes;
    query(fd, addr, length);
    return addr;
}

// A queried address as a record, IPv4-mapped forms unmapped.
static tipaddress queriedip(int32_t (*query)(tsockfd, tsockaddrbuf&, int32_t&), tsockfd fd)
{
    tipaddress ip;
    sockaddrtoip(queriedaddress(query, fd), ip);
    unmapipv4(ip);
    return ip;
}

// An IPv4-mapped source address as plain IPv4.
static void plainsource(tsockaddrbuf& from, int32_t& fromlength)
{
    if (sockaddrfamily(from) != afinet6)
        return;
    tipaddress ip;
    sockaddrtoip(from, ip);
    if (isipv4mapped(ip)) {
        unmapipv4(ip);
        const std::string fromport = porttext(from);
        fromlength = makesockaddr(ip, fromport, from);
    }
}

static std::string uppercase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

tsocketkind socketkind(std::string_view proto)
{
    const std::string upper = uppercase(proto);
    if (upper == "UDP")
        return {true, true, sockdgram, 17};
    if (upper == "TCP" || upper.empty())
        return {false, false, sockstream, 6};
    int32_t number = 0;
    const bool numeric = parseint32(upper, number);
    if (upper != "ICMP" && (!numeric || number >= 256))
        throw ESocketException("unrecognised protocol");
    return {false, true, sockraw, numeric ? number : 1};
}

TNsocket::TNsocket(tcomponent* owner)
    : tnasio(owner)
{
    ownshandles = true;
}

// As ~tnasio: a close that fails in the destructor is dropped, since a
// destructor that throws ends the program.
TNsocket::~TNsocket()
{
    if (alive != nullptr)
        *alive = false;
    muteclose = true;
    try {
        if (state != tasiostate::closed)
            close();
    } catch (...) {
    }
}

void TNsocket::internalclose(uint16_t error)
{
    // A closed socket makes no further connection attempt; moving on to the
    // next address enables the timer again for the new attempt.
    if (connecttimer != nullptr)
        connecttimer->setenabled(false);
    if (v4companion != nullptr) {
        delete v4companion;
        v4companion = nullptr;
    }
    tnasio::internalclose(error);
}

void TNsocket::connect()
{
    if (state != tasiostate::closed)
        close();
    if (isaddresslist(host))
        addresses = host;
    else
        forwardlookuplist(host, addresses);
    if (addresslistcount(addresses) == 0)
        throw std::runtime_error("unable to resolve " + host);
    addressindex = 0;
    // Each connect works through its own list from the start.
    moreaddresses = true;
    // Only a stream's connection attempt can hang; a datagram socket makes
    // no timer, so that opening one changes no timer of the loop.
    if (connecttimer == nullptr && !socketkind(proto).isdatagram) {
        connecttimer = new tntimer(this);
        connecttimer->setontimer([this](tcomponent*) { connecttimeout(); });
        connecttimer->setinterval(5000);
        connecttimer->setenabled(false);
    }
    connecttoaddress();
}

void TNsocket::connecttoaddress()
{
    tipaddress address;
    addresslistget(addresses, addressindex, address);
    onpickaddress(this, address);
    makesockaddr(address, port, remoteaddr);
    ++addressindex;
    if (addressindex >= addresslistcount(addresses))
        moreaddresses = false;
    const tsocketkind chosen = socketkind(proto);
    isudp = chosen.isudp;
    isdatagram = chosen.isdatagram;
    const tsockfd fd = socketstate.opensocket(sockaddrfamily(remoteaddr), chosen.kind, chosen.protocol);
    if (fd == nosocket) {
        // Reported from a deferred call, never raised: the caller's connect
        // has returned by the time the failure is known to its user.
        readfd = -2;
        writefd = -2;
        queuetask(
            [this](int32_t error, int32_t) { connectfailed(static_cast<uint16_t>(error)); }, this, socklasterror(), 0);
        return;
    }
    try {
        openhandle(fd);
        bindlocal();
        if (isdatagram) {
            socksetoption(readfd, tsockoption::broadcast, 1);
            socksetarrivalstamps(readfd);
            state = tasiostate::open;
            onopen(this, 0);
            core().watchread(readfd, false);
            core().unwatchwrite(writefd);
        } else {
            // Watched before the connection is started, so that an attempt
            // that ends at once is still reported as an event.
            state = tasiostate::connecting;
            core().watchread(readfd, false);
            core().watchwrite(writefd);
            sockconnect(readfd, remoteaddr, sockaddrsize(remoteaddr));
            if (moreaddresses)
                connecttimer->setenabled(true);
        }
    } catch (...) {
        releasehandles();
        throw;
    }
}

void TNsocket::bindlocal()
{
    if (bindaddr.empty() && bindport.empty())
        return;
    try {
        if (bindaddr.empty())
            bindaddr = sockaddrfamily(remoteaddr) == afinet6 ? "::" : "0.0.0.0";
        tipaddress local;
        forwardlookup(bindaddr, local);
        tsockaddrbuf addr;
        const int32_t length = makesockaddr(local, bindport, addr);
        boundv6 = sockaddrfamily(addr) == afinet6;
        if (sockbind(readfd, addr, length) != 0) {
            state = tasiostate::closed;
            lasterror = socklasterror();
            throw ESocketException(
                "unable to bind on address " + bindaddr + "#" + bindport + ", error " + decimal(lasterror));
        }
        state = tasiostate::bound;
    } catch (...) {
        releasehandles();
        throw;
    }
}

void TNsocket::connecttimeout()
{
    connecttimer->setenabled(false);
    muteclose = true;
    close();
    muteclose = false;
    connecttoaddress();
}

// Setting the state to open first makes close release the descriptors.
void TNsocket::connectfailed(uint16_t error)
{
    if (moreaddresses) {
        if (connecttimer != nullptr)
            connecttimer->setenabled(false);
        muteclose = true;
        state = tasiostate::open;
        close();
        muteclose = false;
        connecttoaddress();
    } else {
        state = tasiostate::open;
        onopen(this, error);
        close();
        inqueue.consume(inqueue.size);
    }
}

void TNsocket::connectdone()
{
    moreaddresses = false;
    connecttimer->setenabled(false);
    onopen(this, 0);
}

void TNsocket::listen()
{
    if (state != tasiostate::closed)
        close();
    isudp = uppercase(proto) == "UDP";
    isdatagram = isudp;
    const bool hostwasempty = host.empty();
    if (hostwasempty)
        host = "::";
    createlistensocket(chooselistenaddress(), hostwasempty);
    try {
        startlistening();
    } catch (...) {
        finishlisten();
        throw;
    }
    finishlisten();
}

// A name or a non-canonical literal becomes the canonical address text.
tipaddress TNsocket::chooselistenaddress()
{
    tipaddress address;
    if (isaddresslist(host))
        addresslistget(host, 0, address);
    else
        forwardlookup(host, address);
    host = ipbintostr(address);
    return address;
}

void TNsocket::createlistensocket(tipaddress address, bool hostwasempty)
{
    const int32_t kind = isudp ? sockdgram : sockstream;
    tsockfd fd = socketstate.opensocket(socketfamily(address.family), kind, 0);
    // Only a listener on no host in particular falls back to IPv4 alone.
    if (fd == nosocket && host == "::" && hostwasempty) {
        host = "0.0.0.0";
        ipstrtobin(host, address);
        fd = socketstate.opensocket(socketfamily(address.family), kind, 0);
    }
    if (fd == nosocket)
        throw ESocketException("unable to create socket error=" + decimal(socklasterror()));
    sethandle(fd);
    state = tasiostate::closed;
}

void TNsocket::startlistening()
{
    socksetexclusiveport(readfd, !isudp);
    bindaddr = host;
    bindport = port;
    bindlocal();
    if (isudp) {
        socksetoption(readfd, tsockoption::broadcast, 1);
        socksetarrivalstamps(readfd);
        // Bound to every address, it must learn which one each request was
        // sent to: a reply from another is dropped by its client.
        if (host == "0.0.0.0" || host == "::")
            socksetdestinations(readfd, host == "::" ? afinet6 : afinet);
        state = tasiostate::open;
    } else {
        if (backlog == 0)
            backlog = 5;
        if (socklisten(readfd, backlog) != 0)
            throw ESocketException("unable to listen");
        state = tasiostate::listening;
    }
    if (host == "::")
        addcompanion();
}

// The companion's failure is not reported: the IPv6 socket works alone.
void TNsocket::addcompanion()
{
    auto* companion = new TNsocket(nullptr);
    companion->proto = proto;
    companion->host = "0.0.0.0";
    // The port the listener holds: for port 0 the one the system chose.
    companion->port = localporttext();
    companion->companionof = this;
    if (isudp)
        companion->onreceive = [this](tnasio*, int32_t) { companionrelay(); };
    else
        companion->onaccept = [this](tnasio*, int32_t) { companionrelay(); };
    v4companion = companion;
    try {
        companion->listen();
    } catch (const std::exception&) {
        delete companion;
        v4companion = nullptr;
    }
}

// Run on every way out of listen: a listener that did not get past its
// start holds no descriptor, one that did is watched.
void TNsocket::finishlisten()
{
    if (state == tasiostate::closed) {
        if (readfd >= 0) {
            core().unwatchread(readfd);
            closehandle(readfd);
            core().bindfd(readfd, nullptr);
            if (writefd == readfd) {
                core().unwatchwrite(writefd);
                writefd = -1;
            }
            readfd = -1;
        }
    } else {
        core().watchread(readfd, !isudp);
    }
    if (writefd >= 0)
        core().unwatchwrite(writefd);
}

void TNsocket::companionrelay()
{
    companionhasdata = true;
    // As in handleevents: the handler may destroy this socket and with it
    // the companion that is reporting.
    const tasioevent handler = isudp ? onreceive : onaccept;
    handler(this, 0);
}

int32_t TNsocket::accept()
{
    if (v4companion != nullptr && companionhasdata) {
        companionhasdata = false;
        return v4companion->accept();
    }
    tsockaddrbuf peer{};
    int32_t length = sizeof peer.bytes;
    const tsockfd fd = sockaccept(readfd, peer, length);
    if (state == tasiostate::listening)
        core().watchread(readfd, true);
    return fd;
}

void TNsocket::handleevents(bool readable, bool writable)
{
    if (state == tasiostate::listening && readable) {
        core().unwatchread(readfd);
        // A listening stream has nothing more to handle. Closing the "::"
        // listener from this event destroys its companion, which may be the
        // socket reporting: nothing of it is used after the handler.
        const tasioevent handler = onaccept;
        handler(this, 0);
        return;
    }
    TNsocket& target = companionof != nullptr ? *companionof : *this;
    if (readable && isdatagram && target.ondatagram.assigned()) {
        readdatagrams(target);
        return;
    }
    if (readable && isdatagram) {
        // The handler may destroy this socket: it runs from a copy, and
        // nothing of the socket is used after it.
        const tasioevent handler = onreceive;
        handler(this, 0);
        return;
    }
    if (state == tasiostate::connecting && writable) {
        if (!readable) {
            state = tasiostate::open;
            connectdone();
        } else {
            char buffer[asioreadmax];
            const int32_t count = readhandle(readfd, buffer, asioreadmax);
            if (count == -1) {
                connectfailed(static_cast<uint16_t>(socklasterror()));
                return;
            }
            state = tasiostate::open;
            connectdone();
            inqueue.append(buffer, count);
        }
        if (readfd >= 0) {
            if (state == tasiostate::open)
                core().watchread(readfd, false);
            else
                core().unwatchread(readfd);
        }
        if (writefd >= 0 && outqueue.size == 0)
            core().unwatchwrite(writefd);
    }
    tnasio::handleevents(readable, writable);
}

// The handler may close or destroy this socket (or the listener whose
// companion this is): reading stops as soon as it has, and the store of
// buffers lives on until this call ends.
void TNsocket::readdatagrams(TNsocket& target)
{
    const tdatagramevent handler = target.ondatagram;
    const tdatagramevent answerer = target.onanswer;
    const tevent<TNsocket&> done = target.onreaddone;
    if (datagramstore == nullptr)
        datagramstore = std::make_shared<tdatagramstore>();
    const std::shared_ptr<tdatagramstore> store = datagramstore;
    tdatagramslot* slots = store->slots;
    const int32_t fd = readfd;
    const int32_t count = sockrecvbatch(fd, slots, datagramsperevent);
    const int32_t error = count < 0 ? socklasterror() : 0;
    // Winsock may report readiness again for datagrams the last event read.
    if (error == errwouldblock)
        return;
    bool living = true;
    alive = &living;
    // Any other failed read is raised too, as one datagram of length -1.
    const int32_t raised = std::max(count, 1);
    int32_t handled = 0;
    for (; handled < raised && living && readfd == fd; ++handled) {
        tdatagram& datagram = store->datagrams[handled];
        datagram = tdatagram{};
        datagram.data = slots[handled].buffer;
        datagram.length = count < 0 ? -1 : slots[handled].count;
        datagram.source = count < 0 ? tsockaddrbuf{} : slots[handled].from;
        datagram.sourcelength = count < 0 ? 0 : slots[handled].fromlength;
        datagram.arrival = slots[handled].arrival;
        datagram.destination = count < 0 ? tsockdestination{} : slots[handled].destination;
        datagram.error = error;
        if (count >= 0)
            plainsource(datagram.source, datagram.sourcelength);
        handler(target, datagram);
    }
    for (int32_t i = 0; i < handled && living && readfd == fd; ++i)
        if (store->datagrams[i].answer)
            answerer(target, store->datagrams[i]);
    if (living)
        alive = nullptr;
    if (living && handled > 0)
        done(target);
}

tdatagramstore::tdatagramstore()
    : room(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(datagramsperevent) * datagramroom))
{
    for (int32_t i = 0; i < datagramsperevent; ++i) {
        slots[i].buffer = room.get() + static_cast<size_t>(i) * datagramroom;
        slots[i].size = datagramroom;
    }
}

int32_t TNsocket::sendtext(std::string_view text)
{
    if (isdatagram)
        return send(text.data(), static_cast<int32_t>(text.size()));
    return tnasio::sendtext(text);
}

int32_t TNsocket::send(const void* data, int32_t length)
{
    if (isdatagram)
        return sendto(remoteaddr, sockaddrsize(remoteaddr), data, length);
    return tnasio::send(data, length);
}

int32_t TNsocket::receive(void* buffer, int32_t length)
{
    if (!isdatagram)
        return tnasio::receive(buffer, length);
    if (v4companion != nullptr && companionhasdata) {
        companionhasdata = false;
        return v4companion->receive(buffer, length);
    }
    return readhandle(readfd, buffer, length);
}

int32_t TNsocket::sendto(const tsockaddrbuf& destination, int32_t length, const void* data, int32_t datalength)
{
    tsockaddrbuf to = destination;
    if (v4companion != nullptr && sockaddrfamily(to) == afinet)
        return v4companion->sendto(destination, length, data, datalength);
    if (boundv6) {
        tipaddress ip;
        sockaddrtoip(to, ip);
        mapipv4(ip);
        length = makesockaddr(ip, porttext(destination), to);
    }
    return socksendto(writefd, data, datalength, to, length);
}

bool TNsocket::stampdepartures()
{
    return writefd >= 0 && socksetdeparturestamps(writefd);
}

bool TNsocket::departure(int64_t& reading)
{
    return writefd >= 0 && sockdeparture(writefd, reading);
}

int32_t TNsocket::sendfrom(
    const tsockdestination& from, const tsockaddrbuf& destination, int32_t length, const void* data, int32_t datalength)
{
    if (from.family == 0)
        return sendto(destination, length, data, datalength);
    if (v4companion != nullptr && sockaddrfamily(destination) == afinet)
        return v4companion->sendfrom(from, destination, length, data, datalength);
    return socksendfrom(writefd, data, datalength, destination, length, from);
}

int32_t TNsocket::receivefrom(void* buffer, int32_t size, tsockaddrbuf& source, int32_t& sourcelength)
{
    if (v4companion != nullptr && companionhasdata) {
        companionhasdata = false;
        return v4companion->receivefrom(buffer, size, source, sourcelength);
    }
    tsockaddrbuf from{};
    int32_t fromlength = sizeof from.bytes;
    const int32_t count = sockrecvfrom(readfd, buffer, size, from, fromlength);
    plainsource(from, fromlength);
    const int32_t room = std::clamp(sourcelength, 0, static_cast<int32_t>(sizeof from.bytes));
    std::memcpy(source.bytes, from.bytes, static_cast<size_t>(room));
    sourcelength = fromlength;
    return count;
}

int32_t TNsocket::peername(tsockaddrbuf& buffer, int32_t& length)
{
    return sockpeername(readfd, buffer, length);
}

tipaddress TNsocket::localaddrbin()
{
    return queriedip(sockname, readfd);
}

tipaddress TNsocket::peeraddrbin()
{
    return queriedip(sockpeername, readfd);
}

std::string TNsocket::localaddrtext()
{
    const std::string text = ipbintostr(localaddrbin());
    return text.empty() ? "error" : text;
}

std::string TNsocket::peeraddrtext()
{
    const std::string text = ipbintostr(peeraddrbin());
    return text.empty() ? "error" : text;
}

std::string TNsocket::localporttext()
{
    return porttext(queriedaddress(sockname, readfd));
}

std::string TNsocket::peerporttext()
{
    return porttext(queriedaddress(sockpeername, readfd));
}

void TNsocket::closehandle(int32_t fd)
{
    sockclose(fd);
}

int32_t TNsocket::writehandle(int32_t fd, const void* data, int32_t length)
{
    return socksend(fd, data, length);
}

int32_t TNsocket::readhandle(int32_t fd, void* buffer, int32_t length)
{
    return sockrecv(fd, buffer, length);
}

} // namespace nexio
