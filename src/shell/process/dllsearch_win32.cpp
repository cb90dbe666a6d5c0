// Later library loads look in System32 only, never in the program's folder
// or the current directory. Its imports are all Known DLLs, which the loader
// takes from System32 before any of this code runs. SetDefaultDllDirectories
// is looked up, not imported: Windows 7 without KB2533623 lacks it and would
// not load a program that imports it.
#include "shell/process/dllsearch.h"

#include <windows.h>

namespace {

// Set when the search could not be restricted to System32.
bool unrestricted = false;

} // namespace

void restrictdllsearch()
{
    using tsetdefault = BOOL(WINAPI*)(DWORD);
    auto setdefault = reinterpret_cast<tsetdefault>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
    unrestricted = setdefault == nullptr || !setdefault(LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (unrestricted)
        SetDllDirectoryW(L"");
}

std::string dllsearchwarning()
{
    return !unrestricted ? ""
                         : "Warning: this Windows cannot restrict the library search to System32 (install KB2533623 on "
                           "Windows 7); a library planted beside the program could be loaded";
}
