// The status file valtorin_status.txt, which the running engine keeps in its
// folder for `valtorin status` and for monitoring scripts: written whole (a
// temporary file renamed over the old one) at start, after every cycle and
// at stop, as lines of "key: value" whose keys stay as they are, followed by
// one "server: " line per line of servers.ini (at most maxstatusservers).
// Where the marker names a status file apart from the data folder (the
// service on Linux), it is written there and made readable by every local
// user, while the data folder stays private.
#pragma once

#include <cstdint>
#include <string>

#include "config/publicfile.h"
#include "shell/run/statusvalue.h"

inline constexpr const char* statusfilename = "valtorin_status.txt";

// The most server lines the file lists; servers_not_listed counts the rest.
inline constexpr size_t maxstatusservers = 64;

enum class tenginephase { starting, running, stopped };

struct tstatusstate {
    int64_t writtencycles = -1; // the cycle count of the last write
    int64_t writtenanswers = 0; // the time server's count of answers at the last write
    bool held = false; // the last write found the old file held by a reader
    bool failed = false; // the file could not be written
    bool indatafolder = false; // the marker's status file could not be written: the data folder's is
};

extern tstatusstate statusstate;

// The file's text for the engine in phase; realunix is the machine's clock
// (Unix seconds) at writing, which `valtorin status` measures the age by.
std::string statustext(tenginephase phase, int64_t realunix);

// Writes the file; the first failure says so on the console.
void writestatus(tenginephase phase);

// Writes the file again when a cycle has ended or the time server answered
// since the last write, or when a reader held the old file at the last one.
void refreshstatus();

// Where the status file is: the marker's StatusFile, or valtorin_status.txt
// in the data folder, where a run writes it when the marker's cannot be
// written (its folder exists only while the service runs) and a reader
// looks when the marker's is missing.
std::string statuspath();

// Reads the status file into text, path naming the one read.
tpublicread readstatus(std::string& text, std::string& path);

// Reads the status file; false unless it is a regular file (never a FIFO, a
// device or a link, which could block or mislead the reader), there and
// whole (a file cut or not ours is no status).
bool readstatusfile(std::string& text);

// True when the process the status text names holds the instance lock and
// the text is not that of a stopped run: only such a text may say
// "synchronised", since anyone who may write its folder could have forged it.
bool trustedstatus(const std::string& text);

// The exit codes of `valtorin status` beside 0 (running and synchronised)
// and 1 (running, not synchronised): no instance runs here, and the status
// file cannot be read (permission denied, or not a regular file).
inline constexpr int statusnoinstance = 3;
inline constexpr int statusunreadable = 4;

// `valtorin status`: prints the summary, then whether an instance runs, the
// file's age and the file's lines (bytes outside printable ASCII escaped),
// or (json) one JSON object; the exit code: 0, 1, statusnoinstance or
// statusunreadable.
int showstatus(bool json = false);
