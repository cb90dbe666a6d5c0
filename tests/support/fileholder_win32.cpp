// The hold on Windows: the file opened for reading, sharing reading and
// writing but not deletion.
#include "support/fileholder.h"

#include <windows.h>

tfileholder::tfileholder(const std::string& path)
{
    HANDLE opened = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened != INVALID_HANDLE_VALUE)
        handle = reinterpret_cast<intptr_t>(opened);
}

tfileholder::~tfileholder()
{
    if (handle != 0)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
}
