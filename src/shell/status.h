// The status file valtorin_status.txt, which the running engine keeps in its
// folder for `valtorin status` and for monitoring scripts: written whole (a
// temporary file renamed over the old one) at start, after every cycle and
// at stop, as lines of "key: value" whose keys stay as they are, followed by
// one "server: " line per line of servers.ini (at most maxstatusservers).
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* statusfilename = "valtorin_status.txt";

// The most server lines the file lists; servers_not_listed counts the rest.
inline constexpr size_t maxstatusservers = 64;

enum class tenginephase { starting, running, stopped };

struct tstatusstate {
    int64_t writtencycles = -1; // the cycle count of the last write
    int64_t writtenanswers = 0; // the time server's count of answers at the last write
    bool held = false; // the last write found the old file held by a reader
    bool failed = false; // the file could not be written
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

// The value of key in a status text: the rest of its line, which must end;
// an empty text when there is none.
std::string valueof(const std::string& text, const std::string& key);

// Reads the status file of the data folder; false unless it is there and
// whole (a file cut or not ours is no status).
bool readstatusfile(std::string& text);

// `valtorin status`: prints the file, its age and whether an instance runs,
// as its lines or (json) as one JSON object; the exit code: 0 when one runs
// and is synchronised, else 1.
int showstatus(bool json = false);
