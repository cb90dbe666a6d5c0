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
    uint32_t rootdelay, uint32_t rootdispersion, const uint8_t* refid, uint8_t stratum, const uint8_t* reftime)
{
    serverstate.rootdelay = rootdelay;
    serverstate.rootdispersion = rootdispersion;
    std::memcpy(serverstate.refid, refid, sizeof serverstate.refid);
    serverstate.stratum = stratum;
    std::memcpy(serverstate.reftime, reftime, sizeof serverstate.reftime);
}
