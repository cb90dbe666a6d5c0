// The one record of the served description of our clock, and the calls
// that set it.
#include "ntp/serverstate.h"

#include <cstring>

tserverstate serverstate;

void resetserverstate()
{
    serverstate = tserverstate{};
    serverstate.unsynchronised = true;
}

void setserversynchronised(bool synchronised)
{
    serverstate.unsynchronised = !synchronised;
}

void setserverreference(
    timefloat rootdelay, timefloat rootdispersion, const uint8_t* refid, uint8_t stratum, ntptimestamp reftime)
{
    serverstate.rootdelay = rootdelay;
    serverstate.rootdispersion = rootdispersion;
    std::memcpy(serverstate.refid, refid, sizeof serverstate.refid);
    serverstate.stratum = stratum;
    serverstate.reftime = reftime;
}
