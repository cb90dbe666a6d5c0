// The instance lock on POSIX: flock on valtorin.lock, a file only the
// instance's user may open (0600), so that no other user can hold its lock
// and keep the instance from starting. A file of that name that others may
// open, that another user owns or that is no regular file was not made by
// this rule: it is removed and made anew, unless a process of the
// instance's user holds its lock (an instance of an older version).
// /proc/locks names the process that holds the lock, by the device and the
// inode of the file.
#include "shell/instance/instancelock.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "shell/instance/locktable.h"

namespace {

// The processes holding the lock on the file of info.
std::vector<uint32_t> holdersof(const struct stat& info)
{
    std::ifstream locks("/proc/locks");
    std::stringstream table;
    table << locks.rdbuf();
    return lockholders(table.str(), ::major(info.st_dev), ::minor(info.st_dev), info.st_ino);
}

bool processofuser(uint32_t pid, uid_t user)
{
    struct stat info { };
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 && info.st_uid == user;
}

// True when the name holds something the instance's user did not make as
// its lock file.
bool foreign(const struct stat& info)
{
    return !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0;
}

// Removes a foreign file at path; false when a process of this user holds it.
bool clearforeign(const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0 || !foreign(info))
        return true;
    for (uint32_t holder : holdersof(info))
        if (processofuser(holder, ::geteuid()))
            return false;
    ::unlink(path.c_str());
    return true;
}

} // namespace

tlockresult lockinstancefile(const std::string& path, tfilehandle& handle)
{
    // Two instances starting at once may each clear the other's new file:
    // a lock on a file that no longer has the name is let go and taken again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!clearforeign(path))
            return tlockresult::busy;
        tfilehandle taken = nofile;
        tlockresult result = filelock(path.c_str(), true, taken);
        if (result != tlockresult::taken)
            return result;
        if (fileisnamed(taken, path.c_str())) {
            handle = taken;
            return tlockresult::taken;
        }
        fileclose(taken);
    }
    return tlockresult::failed;
}

bool instancefilebusy(const std::string& path)
{
    tfilehandle probe = nofile;
    switch (filelock(path.c_str(), false, probe)) {
    case tlockresult::taken:
        fileclose(probe);
        return false;
    case tlockresult::busy:
        return true;
    case tlockresult::failed:
        break;
    }
    // A file this user may not open: /proc/locks tells.
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0)
        return false;
    for (uint32_t holder : holdersof(info))
        if (holder != static_cast<uint32_t>(::getpid()))
            return true;
    return false;
}

// A reader outside the instance's group may not look into its data folder
// (0750): the folder's device, where the lock file lies, is what it can
// see, and the process the status file names must hold a lock there.
bool holdsinstancefile(uint32_t pid, const std::string& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) {
        const size_t slash = path.rfind('/');
        if (errno != EACCES || slash == std::string::npos || ::stat(path.substr(0, slash).c_str(), &info) != 0)
            return false;
        info.st_ino = anyinode;
    }
    for (uint32_t holder : holdersof(info))
        if (holder == pid)
            return true;
    return false;
}

bool systemconfirmsholder(uint32_t)
{
    return true;
}

const char* statusreaders()
{
    return "root or group _valtorin";
}
