// The system's own words for an error number, for the log lines that report
// a refusal by the system (a failed read, a clock that may not be set).
#pragma once

#include <cstdint>
#include <string>

// The text for code, an errno value on POSIX and a GetLastError or Winsock
// number on Windows; the number itself where the system has no text.
std::string systemerrortext(int32_t code);
