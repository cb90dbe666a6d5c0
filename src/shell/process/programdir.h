// The program's own folder as the current directory, so that every file the
// program uses is found by its bare name beside the program, whoever started
// it from wherever. programdir_posix.cpp takes the program's file from
// /proc/self/exe, programdir_win32.cpp from GetModuleFileNameW, whose wide
// names reach folders outside the ANSI code page and beyond 260 characters.
#pragma once

#include <string>

// The folder part of a full file name: everything up to and including the
// last separator; empty when there is none.
std::string programfolder(const std::string& filename, char separator);

// The program's full file name, in UTF-8; false when it cannot be had whole.
bool programfilename(std::string& filename);

// Makes the folder of the program's file the current directory; false when
// that fails, and the program must not run in whatever directory it was
// started in (for a service, the system's own folder).
bool gotoprogramdir();
