// The program's folder on Windows, from the module file name of the process.
#include "shell/programdir.h"

#include <windows.h>

void gotoprogramdir()
{
    char filename[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, filename, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return;
    std::string folder = programfolder(std::string(filename, length), '\\');
    if (!folder.empty())
        SetCurrentDirectoryA(folder.c_str());
}
