// The test peer's wait for a datagram, on Windows: select() on the one socket.
#include <winsock2.h>

#include <cstdint>

#include "e2e/peersocket.h"

bool peerwaitreadable(tpeerfd fd, int32_t timeoutms)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(static_cast<intptr_t>(fd)), &readable);
    timeval limit{timeoutms / 1000, timeoutms % 1000 * 1000};
    return ::select(0, &readable, nullptr, nullptr, &limit) > 0;
}
