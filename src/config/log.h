// The log: one line of valtorin.log per message, under a category 0 to 31
// that the bit set LogFlags selects. The file stays open between lines, and
// each line is written whole in one call, so the log is complete on disk
// after each call; at most once a second the program checks that the name
// still names its open file and otherwise opens it anew, so that other
// programs may read, move or delete it between lines (logrotate). A busy
// caller may hold its lines and write them together in one call, before
// anything they record is seen outside (the time server does, for the lines
// of one read of its listeners). With LogMaxSize set, a line that would take
// the file past it first moves the file to valtorin.log.1; the older
// valtorin.log.1 is moved aside and removed on a thread of its own, so that
// no caller waits for the removal of a large file. A rotation the system
// refuses is logged once and tried again a minute later, the lines going on
// into the current file meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/filecall.h"
#include "config/logcategory.h"

// Name of the log file and of its predecessor, in the current folder, and
// the name an older predecessor has while it is being removed.
inline constexpr const char* logfilename = "valtorin.log";
inline constexpr const char* oldlogfilename = "valtorin.log.1";
inline constexpr const char* removedlogfilename = "valtorin.log.1.old";

// Seconds after a refused rotation before the next try.
inline constexpr double rotationretryinterval = 60;

struct tlogstate {
    tfilehandle file = nofile;
    int64_t size = 0; // bytes in the open file
    int64_t checkedsecond = 0; // the second of the last check of the file's name
    int64_t second = 0; // the second of the last line
    bool failed = false; // a line could not be written
    bool reported = false; // the failure has been said on the console
    bool partial = false; // a failed write may have left part of a line: the next begins on a line of its own
    bool holding = false; // lines are gathered in held until flushlog
    double rotationdue = 0; // monotonic seconds before which a refused rotation is not tried again
    bool rotationrefused = false; // the last rotation was refused, and that has been told
    std::string rotationfailure; // the line that tells of a refused rotation, still to be logged
    std::string line; // the line being written, kept to reuse its room
    std::string held; // the lines held for one write
};

extern tlogstate logstate;

// True when LogFlags enables category: callers skip building the text of a
// line nobody would see.
bool logenabled(int32_t category);

// Appends one line under category when LogFlags enables it; a line that
// cannot be written is dropped, and the first such line says so, and why,
// on the console.
void writelog(int32_t category, std::string_view message);

// Called with every message given to writelog, whatever LogFlags selects,
// before it is written; nullptr (the start) calls nothing. Other channels
// (the system's event log) pick their messages from it.
using tlinesink = void (*)(int32_t category, std::string_view message);
void setlinesink(tlinesink sink);

// From now until flushlog, lines are gathered and written together.
void holdlog();

// Writes the held lines in one call and ends holding.
void flushlog();

// Writes what is held, closes the open file and waits for the removal of
// an older predecessor; the next line opens the file again.
void closelog();

// The local time as "Nov 5 09:03:07 2026".
std::string formatlogtime();

// text with every byte outside the printable characters 33 to 126 dropped,
// for texts taken from outside (network packets) before they are logged.
std::string printabletext(std::string_view text);
