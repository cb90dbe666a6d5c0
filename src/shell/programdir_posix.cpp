// The program's folder on POSIX: /proc/self/exe names the running file, with
// links resolved, so a copy of the program keeps its files beside itself.
#include "shell/programdir.h"

#include <climits>
#include <unistd.h>

void gotoprogramdir()
{
    char filename[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", filename, sizeof filename - 1);
    if (length <= 0)
        return;
    std::string folder = programfolder(std::string(filename, static_cast<size_t>(length)), '/');
    if (!folder.empty())
        (void)chdir(folder.c_str());
}
