// The program's folder on POSIX: /proc/self/exe names the running file, with
// links resolved, so a copy of the program keeps its files beside itself.
#include "shell/process/programdir.h"

#include <climits>
#include <unistd.h>

bool programfilename(std::string& filename)
{
    char buffer[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return false;
    filename.assign(buffer, static_cast<size_t>(length));
    return true;
}

bool gotoprogramdir()
{
    std::string filename;
    if (!programfilename(filename))
        return false;
    std::string folder = programfolder(filename, '/');
    return !folder.empty() && chdir(folder.c_str()) == 0;
}
