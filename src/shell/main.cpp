// The entry of Valtorin: prepares the process, then takes the road the
// command line names. A command line that is not understood ends the
// program at once with exit code 2, before any clock is read or any file of
// the engine touched. The exit codes are listed in the usage text.
//
// Number texts need no locale setting: the program never calls setlocale,
// so the C library keeps the "C" locale, and every number is written and read
// through base/numbertext, whose decimal point is "." whatever the locale.
#include <string>
#include <vector>

#include "clock/platformclock.h"
#include "shell/commandline.h"
#include "shell/process/dllsearch.h"
#include "shell/process/dryrun.h"
#include "shell/process/programdir.h"
#include "shell/roads.h"
#include "shell/run/datafolderchoice.h"
#include "sync/generalrandom.h"

int main(int argc, char** argv)
{
    restrictdllsearch();
    // Every file of the program lies beside it; in any other folder (for a
    // service, the system's own) it would read and write the wrong ones.
    if (!gotoprogramdir())
        return exitfailed;
    tcommandline commandline = parsecommandline(std::vector<std::string>(argv + 1, argv + argc));
    const bool runs = commandline.road == troad::run;
    // Every road that touches an instance's files finds them through the
    // data folder; help, version and usage errors read nothing.
    if (commandline.road != troad::usage && commandline.road != troad::help && commandline.road != troad::version)
        resolvedatafolder();
    if (!runs && commandline.road != troad::install && commandline.road != troad::uninstall) {
        takeroadunlessforeground(commandline);
        return roadstate.exitcode;
    }
    if (runs && commandline.dryrun)
        startdryrun(commandline.dryrunoffset);
    else if (runs)
        setplatformclock(realplatformclock());
    seedgeneralrandom(platformclock().systemfiletime() ^ platformclock().performancecounter());
    if (!takeroadunlessforeground(commandline))
        runroad();
    // Whichever road ran the engine, a dry run ends with its clock's report;
    // a run refused by another instance or by its folder ran none, and its
    // log is not ours.
    if (roadstate.filesours)
        reportdryrun();
    return roadstate.exitcode;
}
