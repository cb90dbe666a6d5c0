// The asynchronous handle of the event library: a component with a read and
// a write descriptor, a state, an in-queue and an out-queue of stream bytes
// and the events its user sets. The event core drives it through
// handleevents and internalclose; the descriptor calls themselves
// (closehandle, writehandle, readhandle) belong to the kind of handle that
// derives from it, such as TNsocket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nexio/component.h"
#include "nexio/event.h"
#include "nexio/fifo.h"

namespace nexio {

class tnasio;

// States of a handle; zero is closed, as a new handle is.
enum class tasiostate : uint8_t { closed, bound, connecting, open, listening };

// Raised with the handle as sender and one integer (an error code, a byte
// count or 0).
using tasioevent = tevent<tnasio*, int32_t>;
// Raised with the handle as sender only.
using tasionotify = tevent<tnasio*>;

// The largest stream read, and the largest stream write, in bytes.
constexpr int32_t asioreadmax = 11456;
constexpr int32_t asiowritemax = 2864;

class tnasio : public tncomponent {
public:
    // Raises std::runtime_error "no event core" before initeventcore.
    explicit tnasio(tcomponent* owner = nullptr);
    // Closes the handle quietly (no onclose).
    ~tnasio() override;

    tasiostate state = tasiostate::closed;
    bool holdreads = false;
    int32_t readfd = -1;
    int32_t writefd = -1;
    tasioevent onclose;
    tasioevent onreceive;
    tasioevent onaccept;
    tasioevent onopen;
    tasioevent onsent;
    tasionotify onsendready;
    tfifo inqueue;
    tfifo outqueue;
    bool ownshandles = false;
    bool sentinpass = false;
    tasioevent onwritable;
    int32_t lasterror = 0;
    bool muteclose = false;
    int32_t readsize = 0;
    bool sendreadyqueued = false;
    int32_t senderror = 0;

    // Takes everything from the in-queue into text; returns the count.
    virtual int32_t receivetext(std::string& text);
    // Closes the handle, raising onclose with error unless muted.
    virtual void internalclose(uint16_t error);
    // Reacts to readiness reported by the event core.
    virtual void handleevents(bool readable, bool writable);
    // Queues text and tries to write it; returns what trysend returns.
    virtual int32_t sendtext(std::string_view text);
    // Queues data and tries to write it; -1 when not open, else length.
    virtual int32_t send(const void* data, int32_t length);
    // Appends data to the out-queue.
    virtual void queuesend(const void* data, int32_t length);
    // Takes up to length bytes from the in-queue; returns the count.
    virtual int32_t receive(void* buffer, int32_t length);
    // Blocks until the out-queue is written (or writing fails).
    virtual void flush();
    // Closes one descriptor.
    virtual void closehandle(int32_t fd) = 0;
    // Writes to a descriptor; the count or -1.
    virtual int32_t writehandle(int32_t fd, const void* data, int32_t length) = 0;
    // Reads from a descriptor; the count, 0 at the end, or -1.
    virtual int32_t readhandle(int32_t fd, void* buffer, int32_t length) = 0;

    // Takes over a descriptor for both directions; the handle becomes open.
    void sethandle(int32_t fd);
    // sethandle, then watch it for reading only.
    void openhandle(int32_t fd);
    // Unwatches, closes and forgets the descriptors after a failed opening;
    // the state stays as it is.
    void releasehandles();
    // internalclose with error 0.
    void close();
    // Writes one run of the out-queue; the count, 0, or -1 (not open or failed).
    int32_t trysend();

protected:
    // Offers queued stream data again after a pass of deferred calls.
    void redeliver();

private:
    void readstream();
    void queuesendready();
};

} // namespace nexio
