// Later library loads look in System32 only, never in the program's folder
// or the current directory. Its imports are all Known DLLs, which the loader
// takes from System32 before any of this code runs.
#include "shell/dllsearch.h"

#include <windows.h>

void restrictdllsearch()
{
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}
