// The abstract event core that the socket layer talks to: descriptor owners
// and readiness watches, plus the loop operations. The program has one,
// kept in eventcorestate.currentcore (none until initeventcore).
#pragma once

#include <cstdint>

namespace nexio {

class tnasio;

class teventcore {
public:
    virtual ~teventcore() = default;
    // Dispatches every message already waiting, without waiting.
    virtual void pumpmessages() = 0;
    // Runs the message loop until the quit message.
    virtual void runloop() = 0;
    // Ends the loop; callable from any thread.
    virtual void quitloop() = 0;
    // Records owner as the receiver of fd's events (none: forgets fd).
    virtual void bindfd(int32_t fd, tnasio* owner) = 0;
    // Asks for readable (listener: connection-waiting) and closed events.
    virtual void watchread(int32_t fd, bool listener) = 0;
    // Stops readable, connection-waiting and closed events.
    virtual void unwatchread(int32_t fd) = 0;
    // Asks for writable and connect-finished events.
    virtual void watchwrite(int32_t fd) = 0;
    // Stops writable and connect-finished events.
    virtual void unwatchwrite(int32_t fd) = 0;
};

struct teventcorestate {
    teventcore* currentcore = nullptr;
};
extern teventcorestate eventcorestate;

} // namespace nexio
