// The roads of the command line, in the order the entry takes them, and the
// running road's guard around the engine.
#include "shell/roads.h"

#include <exception>
#include <string>

#include "config/log.h"
#include "shell/engine.h"
#include "shell/service.h"

void runroad()
{
    try {
        runengine();
    } catch (const std::exception& error) {
        writelog(6, std::string("unexpected error, stopping: ") + error.what());
        // An engine that never started has no stop of its own to report; a
        // service must still say it stopped, or the service control manager
        // would wait for it for ever.
        if (enginestate.started)
            stopengine();
        else
            reportstopped();
    }
}

bool takeserviceroad(const tcommandline& commandline)
{
    switch (commandline.road) {
    case troad::install:
        // A service asked to run a dry run whose offset cannot be read is
        // not installed at all: it would set the machine's clock.
        if (commandline.dryrunvalid)
            installservice(commandline.autostart, commandline.dryrunargument);
        return true;
    case troad::uninstall:
        // The marker goes only with the service: a service left installed
        // keeps the marker it needs to start.
        if (uninstallservice())
            writemarker(false);
        return true;
    case troad::run:
        break;
    }
    return markerexists() && runasservice();
}
