// The log: one line of valtorin.log per message, under a category 0 to 31
// that the bit set LogFlags selects. The file stays open between lines, and
// every line is written whole in one call, so the log is complete on disk
// after each call; at most once a second the program checks that the name
// still names its open file and otherwise opens it anew, so that other
// programs may read, move or delete it between lines (logrotate). With
// LogMaxSize set, a line that would take the file past it first moves the
// file to valtorin.log.1, replacing an older one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/filecall.h"

// Name of the log file and of its predecessor, in the current folder.
inline constexpr const char* logfilename = "valtorin.log";
inline constexpr const char* oldlogfilename = "valtorin.log.1";

struct tlogstate {
    tfilehandle file = nofile;
    int64_t size = 0; // bytes in the open file
    int64_t checkedsecond = 0; // the second of the last check of the file's name
    bool failed = false; // a line could not be written
    std::string line; // the line being written, kept to reuse its room
};

extern tlogstate logstate;

// True when LogFlags enables category: callers skip building the text of a
// line nobody would see.
bool logenabled(int32_t category);

// Appends one line under category when LogFlags enables it; a line that
// cannot be written is dropped, and the first such line says so on the console.
void writelog(int32_t category, std::string_view message);

// Called with every message given to writelog, whatever LogFlags selects,
// before it is written; nullptr (the start) calls nothing. Other channels
// (the system's event log) pick their messages from it.
using tlinesink = void (*)(int32_t category, std::string_view message);
void setlinesink(tlinesink sink);

// Closes the open file; the next line opens it again.
void closelog();

// The local time as "Nov 5 09:03:07 2026".
std::string formatlogtime();

// text with every byte outside the printable characters 33 to 126 dropped,
// for texts taken from outside (network packets) before they are logged.
std::string printabletext(std::string_view text);
