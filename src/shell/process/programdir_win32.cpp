// The program's folder on Windows, from the module file name of the process,
// asked for with the wide call in a buffer that grows to the longest path
// Windows has (32767 characters), so no folder name is cut or garbled.
#include "shell/process/programdir.h"

#include <windows.h>

#include "shell/process/widetext_win32.h"

namespace {

constexpr DWORD longestpath = 32768;

bool widefilename(std::wstring& filename)
{
    for (DWORD size = MAX_PATH + 1; size <= longestpath; size *= 2) {
        std::wstring buffer(size, L'\0');
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0)
            return false;
        if (length < size) {
            filename.assign(buffer.data(), length);
            return true;
        }
    }
    return false;
}

} // namespace

bool programfilename(std::string& filename)
{
    std::wstring wide;
    if (!widefilename(wide))
        return false;
    filename = utf8text(wide);
    return !filename.empty();
}

bool gotoprogramdir()
{
    std::wstring filename;
    if (!widefilename(filename))
        return false;
    size_t last = filename.rfind(L'\\');
    if (last == std::wstring::npos)
        return false;
    return SetCurrentDirectoryW(filename.substr(0, last + 1).c_str()) != 0;
}
