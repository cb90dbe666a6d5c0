// The data folder's own lock on POSIX: flock on the folder, which stays
// locked whatever happens to the files in it; /proc/locks names the process
// that holds it, by the folder's inode.
#include "shell/instancelock.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openfolder(const std::string& folder)
{
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

tlockresult lockdatafolder(const std::string& folder, tfilehandle& handle)
{
    int fd = openfolder(folder);
    if (fd < 0)
        return tlockresult::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? tlockresult::busy : tlockresult::failed;
    }
    handle = fd;
    return tlockresult::taken;
}

bool datafolderbusy(const std::string& folder)
{
    int fd = openfolder(folder);
    if (fd < 0)
        return false;
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

bool holdsdatafolder(uint32_t pid, const std::string& folder)
{
    struct stat info { };
    if (::stat(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return false;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a
    // waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    std::string inode = ":";
    inode += std::to_string(info.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, holder, device;
        fields >> number >> kind >> mode >> access >> holder >> device;
        if (kind == "FLOCK" && access == "WRITE" && holder == std::to_string(pid) && device.ends_with(inode))
            return true;
    }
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
