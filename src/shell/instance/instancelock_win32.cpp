// The instance lock on Windows is the lock file's own: its handle shares no
// deletion, so the file cannot be deleted while the instance runs. The
// service's lock file is closed to users, so for the service's data folder
// the service control manager tells whether the instance runs, and which
// process it is.
#include "shell/instance/instancelock.h"

#include "shell/instance/serviceinstance_win32.h"

tlockresult lockinstancefile(const std::string& path, tfilehandle& handle)
{
    return filelock(path.c_str(), true, handle);
}

bool instancefilebusy(const std::string& path)
{
    uint32_t service = 0;
    if (servicerunsfolder(service))
        return true;
    tfilehandle probe = nofile;
    if (filelock(path.c_str(), false, probe) != tlockresult::busy) {
        if (probe != nofile)
            fileclose(probe);
        return false;
    }
    return true;
}

bool holdsinstancefile(uint32_t pid, const std::string&)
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
