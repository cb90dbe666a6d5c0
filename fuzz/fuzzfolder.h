// The working folder every fuzz target that reads or writes files by bare
// name runs in, on the simulated clock, with the options at their defaults.
#pragma once

#include <string_view>

// Makes a fresh temporary folder the current directory for the rest of the
// process, installs the simulated clock with every clock unit reset, and
// sets the options to their defaults (no valtorin.ini is there), so that
// the units log as the program does.
// Called from LLVMFuzzerInitialize: the corpus folders and the artifact
// prefix given to such a target must be absolute paths (fuzz/run gives them so).
void enterfuzzfolder();

// Writes content as the whole file name in the current directory.
void writefuzzfile(const char* name, std::string_view content);

// Closes valtorin.log and removes it, so that the next input starts with
// an empty log and the file never grows over a long run.
void clearfuzzlog();
