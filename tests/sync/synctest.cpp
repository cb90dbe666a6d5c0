// The synchronisation fixture: a fresh start of the units of the cycle for
// each test, on the simulated clock.
#include "synctest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "clock/systemclock.h"
#include "config/log.h"
#include "config/options.h"
#include "ntp/ntpheader.h"
#include "sync/cycle.h"
#include "sync/generalrandom.h"
#include "sync/outcome.h"
#include "sync/selection.h"
#include "sync/servers.h"

void synctest::SetUp()
{
    clockfixture = std::make_unique<tclockfixture>(clock);
    readsettings();
    serverlist = tserverlist{};
    cycle = tcycle{};
    serverstate = tserverstate{};
    syncoutcome = tsyncoutcome{};
    // The fixed seed makes the random choices of the cycle repeat from run to run, so a failing
    // test fails again.
    seedgeneralrandom(1);
}

// Files already in the folder, such as servers.ini, survive, so a loop over cases must overwrite
// them itself. The log is closed before it is removed, since Windows may refuse to delete an open
// file.
void synctest::restart()
{
    TearDown();
    closelog();
    std::filesystem::remove("valtorin.log");
    SetUp();
}

void synctest::TearDown()
{
    // Assigning a fresh cycle releases what the old one holds, its query socket included, before
    // the clock fixture goes.
    cycle = tcycle{};
    clockfixture.reset();
}

void putwire(uint8_t* field, ntptimestamp ts)
{
    // The shift falls from 56 to 0, so 0x0102030405060708 is stored as 01 first and 08 last,
    // whatever the byte order of the machine.
    for (int b = 0; b < 8; ++b)
        field[b] = static_cast<uint8_t>(ts >> (56 - 8 * b));
}

std::array<uint8_t, 48> serveranswer(ntptimestamp originate, uint8_t stratum, const char* refid)
{
    tntpheader header;
    header.leap = leapnone;
    header.version = ntpversion;
    header.mode = modeserver;
    header.stratum = stratum;
    header.precision = -20;
    // At most four characters are copied, without the terminating null: "RATE" fills the field,
    // and a longer text is cut.
    std::copy_n(refid, std::min<size_t>(std::strlen(refid), 4), header.refid.begin());
    header.reftime = floattontp(gettimefloat());
    header.orgtime = originate;
    header.rectime = floattontp(gettimefloat());
    header.xmttime = floattontp(gettimefloat());
    std::array<uint8_t, 48> answer{};
    encodeheader(header, answer.data());
    return answer;
}
