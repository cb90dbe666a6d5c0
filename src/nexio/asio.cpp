// The asynchronous handle: opening and closing its descriptors against the
// event core, and the stream handling that moves bytes between the
// descriptors and the two queues as readiness is reported.
#include "nexio/asio.h"

#include <cstring>
#include <stdexcept>

#include "nexio/eventcore.h"
#include "nexio/sockcall.h"
#include "nexio/tasks.h"

namespace nexio {

static teventcore& core()
{
    return *eventcorestate.currentcore;
}

tnasio::tnasio(tcomponent* owner)
    : tncomponent(owner)
{
    if (eventcorestate.currentcore == nullptr)
        throw std::runtime_error("no event core");
}

// A derived handle closes itself in its own destructor, where its descriptor
// calls still exist; by now the handle is normally closed already, and what
// is left is this class's own close (named so: no derived one runs here). A
// destructor must not throw (that ends the program): a close that fails
// here, on descriptors already gone, leaves nothing to do but forget them.
tnasio::~tnasio()
{
    muteclose = true;
    try {
        if (state != tasiostate::closed)
            tnasio::internalclose(0);
    } catch (...) {
    }
}

int32_t tnasio::receivetext(std::string& text)
{
    text.resize(static_cast<size_t>(inqueue.size));
    const int32_t count = receive(text.data(), inqueue.size);
    // A datagram socket reads its descriptor instead, which may fail (-1).
    text.resize(static_cast<size_t>(count > 0 ? count : 0));
    return count;
}

void tnasio::internalclose(uint16_t error)
{
    if (state != tasiostate::closed) {
        // A socket that was never created has nothing to close.
        if (readfd == -2 && writefd == -2)
            return;
        if (readfd < 0 || writefd < 0)
            throw std::runtime_error("internalclose called with invalid fd handles");
        core().unwatchread(readfd);
        core().unwatchwrite(writefd);
        if (ownshandles) {
            closehandle(readfd);
            if (writefd != readfd)
                closehandle(writefd);
            core().bindfd(readfd, nullptr);
            core().bindfd(writefd, nullptr);
            readfd = -1;
            writefd = -1;
        }
        state = tasiostate::closed;
        if (!muteclose)
            onclose(this, error);
    }
    outqueue.consume(outqueue.size);
}

void tnasio::handleevents(bool readable, bool writable)
{
    if (state == tasiostate::open && writable) {
        if (outqueue.size > 0) {
            const int32_t count = trysend();
            if (count <= 0 && !sentinpass) {
                if (count == 0)
                    internalclose(0);
                else if (senderror != errwouldblock)
                    internalclose(static_cast<uint16_t>(senderror));
            }
        } else {
            if (writefd >= 0)
                core().unwatchwrite(writefd);
            queuesendready();
        }
        onwritable(this, 0);
    }
    sentinpass = false;
    if (state == tasiostate::open && readable)
        readstream();
}

// Reads only into an empty in-queue, so a slow reader holds at most one
// read's worth beyond what it has been offered.
void tnasio::readstream()
{
    if (inqueue.size == 0) {
        const int32_t most = readsize <= 0 || readsize > asioreadmax ? asioreadmax : readsize;
        char buffer[asioreadmax];
        const int32_t count = readhandle(readfd, buffer, most);
        if (count == 0) {
            internalclose(0);
        } else if (count < 0) {
            const int32_t error = socklasterror();
            if (error != errwouldblock)
                internalclose(static_cast<uint16_t>(error));
        } else {
            inqueue.append(buffer, count);
        }
    }
    if (inqueue.size > 0) {
        if (holdreads)
            core().unwatchread(readfd);
        onreceive(this, 0);
        if (!holdreads && inqueue.size > 0)
            queuetask([this](int32_t, int32_t) { redeliver(); }, this, 0, 0);
    }
}

void tnasio::queuesendready()
{
    if (!onsendready.assigned() || sendreadyqueued)
        return;
    queuetask([this](int32_t, int32_t) { onsendready(this); }, this, 0, 0);
    sendreadyqueued = true;
}

void tnasio::redeliver()
{
    if (inqueue.size == 0)
        return;
    onreceive(this, 0);
    if (!holdreads && inqueue.size > 0)
        queuetask([this](int32_t, int32_t) { redeliver(); }, this, 0, 0);
}

int32_t tnasio::sendtext(std::string_view text)
{
    outqueue.append(text.data(), static_cast<int32_t>(text.size()));
    return trysend();
}

int32_t tnasio::send(const void* data, int32_t length)
{
    if (state != tasiostate::open)
        return -1;
    if (length < 0)
        length = 0;
    queuesend(data, length);
    trysend();
    return length;
}

void tnasio::queuesend(const void* data, int32_t length)
{
    outqueue.append(data, length);
}

int32_t tnasio::receive(void* buffer, int32_t length)
{
    auto* out = static_cast<char*>(buffer);
    int32_t copied = 0;
    while (copied < length) {
        const char* front = nullptr;
        const int32_t run = inqueue.peek(front, length - copied);
        if (run <= 0)
            break;
        std::memcpy(out + copied, front, static_cast<size_t>(run));
        inqueue.consume(run);
        copied += run;
    }
    if (holdreads && inqueue.size == 0 && readfd >= 0)
        core().watchread(readfd, false);
    return copied;
}

void tnasio::flush()
{
    while (outqueue.size > 0) {
        sockwaitwritable(writefd);
        if (trysend() <= 0)
            return;
    }
}

// Readiness comes from the event core, so calls on the descriptor must never
// wait (Winsock's asynchronous selection also makes its sockets non-blocking).
void tnasio::sethandle(int32_t fd)
{
    if (state != tasiostate::closed)
        close();
    readfd = fd;
    writefd = fd;
    socksetnonblocking(fd);
    core().bindfd(fd, this);
    state = tasiostate::open;
}

void tnasio::openhandle(int32_t fd)
{
    sethandle(fd);
    core().watchread(readfd, false);
    core().unwatchwrite(writefd);
}

void tnasio::releasehandles()
{
    if (readfd != -1)
        core().unwatchread(readfd);
    if (writefd != -1)
        core().unwatchwrite(writefd);
    // A socket uses one descriptor for both directions: close it once.
    if (readfd != -1) {
        closehandle(readfd);
        core().bindfd(readfd, nullptr);
    }
    if (writefd != -1 && writefd != readfd) {
        closehandle(writefd);
        core().bindfd(writefd, nullptr);
    }
    readfd = -1;
    writefd = -1;
}

void tnasio::close()
{
    internalclose(0);
}

int32_t tnasio::trysend()
{
    if (state != tasiostate::open)
        return -1;
    sendreadyqueued = false;
    const char* front = nullptr;
    const int32_t run = outqueue.peek(front, asiowritemax);
    const int32_t count = run > 0 ? writehandle(writefd, front, run) : 0;
    senderror = count == -1 ? socklasterror() : 0;
    if (count > 0)
        outqueue.consume(count);
    core().watchwrite(writefd);
    if (count > 0) {
        onsent(this, count);
        sentinpass = true;
    }
    return count;
}

} // namespace nexio
