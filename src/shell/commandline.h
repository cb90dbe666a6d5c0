// The command line: the known words and nothing else. The running road may
// take "--dry-run" or "--dry-run=OFFSET", which keeps the machine's clock
// untouched; "install" may take "auto" and then, in any order, a dry-run
// argument for the service it registers, "--servers=LIST" for the
// servers.ini it makes and "--no-firewall"; "status" may take "--json" or
// "--history [N]", and "wait" a number of
// seconds and "--verbose". Every other command line is a usage error, which
// runs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timefloat.h"

enum class troad { run, install, uninstall, status, resync, wait, stop, help, version, usage };

// A dry run may start at most this many seconds (about 31 years) from the
// real clock, so the simulated clock stays well inside the clock's range.
inline constexpr timefloat maxdryrunoffset = 1e9L;

struct tcommandline {
    troad road = troad::run;
    bool autostart = false; // install: the service starts with the system
    bool dryrun = false; // run (or the installed service runs) on the dry-run clock
    timefloat dryrunoffset = 0; // seconds the simulated clock starts from the real one
    std::string dryrunargument; // the dry-run argument as given, for the service's command line
    std::string servers; // install: the comma-separated servers for a servers.ini it makes
    bool firewall = true; // install: a time server gets its inbound firewall rule
    bool json = false; // status: one JSON object instead of the lines
    int32_t history = 0; // status --history: the lines of the clock's history to show; 0: the status
    bool verbose = false; // wait: say the outcome on success too
    int32_t waitseconds = 60; // wait: how long at most
    std::string error; // usage: the one-line reason
};

// The lines "status --history" shows unless told, and the most it shows.
inline constexpr int32_t defaulthistorylines = 10;
inline constexpr int32_t maxhistorylines = 100000;

// The longest wait "wait" takes: a day.
inline constexpr int32_t maxwaitseconds = 86400;

// Reads the arguments that follow the program's name; words are compared
// exactly, letter case included.
tcommandline parsecommandline(const std::vector<std::string>& args);

// The usage text, which lists the exit codes.
std::string usagetext();
