// The entry of Valtorin: prepares the process, then takes the road the
// command line names. The process always ends with exit code 0.
//
// Number texts need no locale setting: the program never calls setlocale,
// so the C library keeps the "C" locale, and every number is written and read
// through config/numbertext, whose decimal point is "." whatever the locale.
#include <string>
#include <vector>

#include "clock/platformclock.h"
#include "shell/commandline.h"
#include "shell/dryrun.h"
#include "shell/programdir.h"
#include "shell/roads.h"
#include "sync/generalrandom.h"

int main(int argc, char** argv)
{
    // Every file of the program lies beside it; in any other folder (for a
    // service, the system's own) it would read and write the wrong ones.
    if (!gotoprogramdir())
        return 0;
    tcommandline commandline = parsecommandline(std::vector<std::string>(argv + 1, argv + argc));
    if (commandline.road == troad::run) {
        // A dry run whose offset cannot be read does not run at all, so that
        // it never falls back to the machine's clock.
        if (commandline.dryrun && !commandline.dryrunvalid)
            return 0;
        if (commandline.dryrun)
            startdryrun(commandline.dryrunoffset);
        else
            setplatformclock(realplatformclock());
    }
    seedgeneralrandom(platformclock().systemfiletime() ^ platformclock().performancecounter());
    if (!takeserviceroad(commandline))
        runroad();
    // Whichever road ran the engine, a dry run ends with its clock's report.
    reportdryrun();
    return 0;
}
