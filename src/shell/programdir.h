// The program's own folder as the current directory, so that every file the
// program uses is found by its bare name beside the program, whoever started
// it from wherever. programdir_posix.cpp takes the program's file from
// /proc/self/exe, programdir_win32.cpp from GetModuleFileNameA.
#pragma once

#include <string>

// The folder part of a full file name: everything up to and including the
// last separator; empty when there is none.
std::string programfolder(const std::string& filename, char separator);

// Makes the folder of the program's file the current directory; when that
// fails the program goes on in the directory it was started in.
void gotoprogramdir();
