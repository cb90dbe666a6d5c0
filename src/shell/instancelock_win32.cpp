// Windows needs no lock beside the lock file's: its handle shares no
// deletion, so the file cannot be deleted while the instance runs. The
// service's lock file is closed to users, so for the service's data folder
// the service control manager tells whether the instance runs, and which
// process it is.
#include "shell/instancelock.h"

#include "shell/serviceinstance_win32.h"

tlockresult lockdatafolder(const std::string&, tfilehandle& handle)
{
    handle = nofile;
    return tlockresult::taken;
}

bool datafolderbusy(const std::string&)
{
    uint32_t pid = 0;
    return servicerunsfolder(pid);
}

bool holdsdatafolder(uint32_t pid, const std::string&)
{
    uint32_t service = 0;
    return !servicerunsfolder(service) || service == pid;
}

bool systemconfirmsholder(uint32_t pid)
{
    uint32_t service = 0;
    return servicerunsfolder(service) && service == pid;
}

const char* statusreaders()
{
    return "an administrator or a member of Users";
}
