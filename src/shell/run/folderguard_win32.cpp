// On Windows the data folder's access is set by the installer and checked
// there: a run has nothing more to refuse.
#include "shell/run/folderguard.h"

std::string unsafedatafolder(const std::string&)
{
    return "";
}
