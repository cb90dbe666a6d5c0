// What the program tells about its process and platform:
// processinfo_posix.cpp asks getpid and uname, processinfo_win32.cpp
// GetCurrentProcessId.
#pragma once

#include <cstdint>
#include <string>

// The id of this process.
uint32_t processid();

// The platform the program runs on, as --version shows it ("Linux x86_64").
std::string platformname();
