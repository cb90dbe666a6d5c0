// The synchronisation fixture: a fresh start of the units of the cycle for
// each test, on the simulated clock.
#include "synctest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "clock/systemclock.h"
#include "config/log.h"
#include "config/options.h"
#include "ntp/ntppacket.h"
#include "sync/cycle.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/selection.h"
#include "sync/servers.h"

// Also runs in the middle of a test through restart(), so each global that a reading or a cycle
// changes gets a fresh value here instead of relying on a new process.
void synctest::SetUp()
{
    clockfixture = std::make_unique<tclockfixture>(clock);
    readsettings();
    serverlist = tserverlist{};
    cycle = tcycle{};
    serverstate = tserverstate{};
    syncoutcome = tsyncoutcome{};
    // A fixed seed makes the draws repeat from run to run.
    seedgeneralrandom(1);
}

void synctest::restart()
{
    TearDown();
    // Windows refuses to delete a file that is held open without delete sharing, so the log is
    // closed first.
    closelog();
    std::filesystem::remove("valtorin.log");
    SetUp();
}

void synctest::TearDown()
{
    // The old cycle's state goes while the simulated clock still stands.
    cycle = tcycle{};
    clockfixture.reset();
}

std::array<uint8_t, 48> serveranswer(const uint8_t* originate, uint8_t stratum, const char* refid)
{
    std::array<uint8_t, 48> answer{};
    answer[0] = makelivnmode(leapnone, ntpversion, modeserver);
    answer[offsetof(ntppacket, stratum)] = stratum;
    // The precision is a signed power of two in seconds: -20 is stored as 0xEC, about one
    // microsecond.
    answer[offsetof(ntppacket, precision)] = static_cast<uint8_t>(-20);
    // A refid shorter than four characters keeps zero bytes behind it; a longer one is cut.
    std::memcpy(answer.data() + offsetof(ntppacket, refid), refid, std::min<size_t>(std::strlen(refid), 4));
    floattontp(gettimefloat(), answer.data() + offsetof(ntppacket, reftime));
    // Must point to at least 8 bytes; a client matches a reply to its request by this echoed
    // timestamp.
    std::memcpy(answer.data() + offsetof(ntppacket, orgtime), originate, 8);
    floattontp(gettimefloat(), answer.data() + offsetof(ntppacket, rectime));
    floattontp(gettimefloat(), answer.data() + offsetof(ntppacket, xmttime));
    return answer;
}
