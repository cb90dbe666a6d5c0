// The service roads of the command line, in the order the entry takes them.
#include "shell/roads.h"

#include "shell/dryrun.h"
#include "shell/service.h"

bool takeserviceroad(const tcommandline& commandline)
{
    switch (commandline.road) {
    case troad::install:
        if (installservice(commandline.autostart))
            writemarker(true);
        return true;
    case troad::uninstall:
        uninstallservice();
        writemarker(false);
        return true;
    case troad::run:
        break;
    }
    if (!markerexists() || !runasservice())
        return false;
    // A dry run that ran as a service reports its clock as one in the foreground does.
    reportdryrun();
    return true;
}
