// The test peer's wait for a datagram, on POSIX: poll() on the one socket.
#include <poll.h>

#include "e2e/peersocket.h"

bool peerwaitreadable(tpeerfd fd, int32_t timeoutms)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, timeoutms) > 0;
}
