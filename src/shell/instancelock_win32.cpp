// The instance lock on Windows is the lock file's own: its handle shares no
// deletion, so the file cannot be deleted while the instance runs, and the
// commands reach the instance through named objects, not its process id.
#include "shell/instancelock.h"

tlockresult lockinstancefile(const std::string& path, tfilehandle& handle)
{
    return filelock(path.c_str(), true, handle);
}

bool instancefilebusy(const std::string& path)
{
    tfilehandle probe = nofile;
    if (filelock(path.c_str(), false, probe) != tlockresult::busy) {
        if (probe != nofile)
            fileclose(probe);
        return false;
    }
    return true;
}

bool holdsinstancefile(uint32_t, const std::string&)
{
    return true;
}
