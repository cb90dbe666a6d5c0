// Public files on Windows: the read opens the name itself, never what a
// reparse point (a symbolic link or a junction) names, and takes only a
// disk file that is not a folder; a named pipe or a device is refused
// before anything is read. The data folder's inherited entries let Users
// read its files, so nothing is left to do after writing one.
#include "config/publicfile.h"

#include <windows.h>

tpublicread readregularfile(const char* name, std::string& text, size_t limit, bool tail)
{
    HANDLE handle = CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? tpublicread::missing
            : error == ERROR_ACCESS_DENIED                                    ? tpublicread::denied
                                                                              : tpublicread::unusable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        CloseHandle(handle);
        return tpublicread::unusable;
    }
    tpublicread result = tpublicread::read;
    text.clear();
    LARGE_INTEGER size{};
    const bool cut = tail && GetFileSizeEx(handle, &size) && static_cast<unsigned long long>(size.QuadPart) > limit;
    if (cut) {
        LARGE_INTEGER start{};
        start.QuadPart = size.QuadPart - static_cast<LONGLONG>(limit);
        SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
    }
    char buffer[4096];
    while (text.size() < limit) {
        DWORD got = 0;
        if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr))
            result = tpublicread::unusable;
        if (result != tpublicread::read || got == 0)
            break;
        text.append(buffer, got);
    }
    CloseHandle(handle);
    if (text.size() > limit)
        text.resize(limit);
    if (cut)
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    return result;
}

void makepublic(const char*) { }
