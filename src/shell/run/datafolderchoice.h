// Which folder is the data folder, chosen once at start: the option
// DataFolder when valtorin.ini sets it to an absolute path; otherwise the
// line "DataFolder=PATH" of the marker valtorin.nt, which install writes for
// the service; otherwise the program's folder, as for a foreground run from
// a user's folder. A folder named but missing is created (its parent must
// exist); a name that is not an absolute path is ignored with a warning.
// The marker's line "StatusFile=PATH" (an absolute path) puts the status
// file there instead of in the data folder, where any local user may read it.
#pragma once

#include <string>

struct tdatafolderchoice {
    std::string folder; // empty: the program's folder
    std::string statusfile; // the marker's StatusFile; empty: in the data folder
    std::string warning; // for the log, once its folder is known; empty when none
};

// The choice from the option's value and the marker's text (empty when there
// is no marker).
tdatafolderchoice choosedatafolder(const std::string& option, const std::string& marker);

// Reads valtorin.ini and valtorin.nt of the program's folder and makes the
// choice the data folder.
void resolvedatafolder();

// The warning of the last resolvedatafolder, logged under category 6.
void logdatafolderwarning();
