// What the program tells about its process and platform:
// processinfo_posix.cpp asks getpid and uname, processinfo_win32.cpp
// GetCurrentProcessId; Windows also keeps a usage error in output.txt, since
// a program started from Explorer has no console to show it.
#pragma once

#include <cstdint>
#include <string>

// The id of this process.
uint32_t processid();

// The platform the program runs on, as --version shows it ("Linux x86_64").
std::string platformname();

// Keeps the text of a usage error where the platform's user finds it.
void keepusageerror(const std::string& text);
