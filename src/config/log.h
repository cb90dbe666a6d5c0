// The log: one line of valtorin.log per message, under a category 0 to 31
// that the bit set LogFlags selects. The file is opened and closed for every
// line, so the log is complete on disk after each call and other programs may
// read, move or delete it between lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Name of the log file, in the current folder.
inline constexpr const char* logfilename = "valtorin.log";

// Appends one line under category when LogFlags enables it; a line that
// cannot be written is dropped.
void writelog(int32_t category, std::string_view message);

// The local time as "Nov 5 09:03:07 2026".
std::string formatlogtime();
