// Windows needs no lock beside the lock file's: its handle shares no
// deletion, so the file cannot be deleted while the instance runs, and the
// commands reach the instance through named objects, not its process id.
#include "shell/instancelock.h"

tlockresult lockdatafolder(const std::string&, tfilehandle& handle)
{
    handle = nofile;
    return tlockresult::taken;
}

bool datafolderbusy(const std::string&)
{
    return false;
}

bool holdsdatafolder(uint32_t, const std::string&)
{
    return true;
}

bool lockshowsholder()
{
    return false;
}

const char* statusreaders()
{
    return "an administrator or a member of Users";
}
