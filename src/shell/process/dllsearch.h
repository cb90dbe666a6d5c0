// Where the process may load libraries from. On Windows a library that is
// not one of the system's Known DLLs is looked for in the program's folder
// first, so a file planted beside the program would run with the service's
// rights: dllsearch_win32.cpp restricts every later load to System32 where
// the system can (Windows 8 and later, Windows 7 with KB2533623), and
// otherwise at least takes the current directory out of the search.
// POSIX loads nothing by a bare name, and dllsearch_posix.cpp does nothing.
#pragma once

#include <string>

// Restricts the library search for the rest of the process; call first thing.
void restrictdllsearch();

// The warning for the log when restrictdllsearch could not restrict the
// search to System32; empty otherwise.
std::string dllsearchwarning();
