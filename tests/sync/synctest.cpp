// The synchronisation fixture: a fresh start of the units of the cycle for
// each test, on the simulated clock.
#include "synctest.h"

#include "config/log.h"
#include "config/options.h"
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
    seedgeneralrandom(1);
}

void synctest::restart()
{
    TearDown();
    closelog();
    std::filesystem::remove("valtorin.log");
    SetUp();
}

void synctest::TearDown()
{
    cycle = tcycle{};
    clockfixture.reset();
}
