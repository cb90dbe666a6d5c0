// The process and platform on Windows.
#include "shell/process/processinfo.h"

#include <windows.h>

uint32_t processid()
{
    return GetCurrentProcessId();
}

std::string platformname()
{
    return "Windows x86-64";
}
