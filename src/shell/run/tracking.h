// The history of the clock: with TrackingLog=1, one CSV line per ended cycle
// in valtorin_tracking.csv of the data folder, for a person reading back
// what the clock did (`valtorin status --history N`) and for spreadsheets:
// when, whether it synchronised, the offset measured, the correction asked
// and how it was made, the learnt frequency in ppm, the servers used, the
// best delay among them and the root distance, and why a cycle failed. The
// file is bounded as the log is: a line that would take it past LogMaxSize
// first moves it to valtorin_tracking.csv.1, and each file begins with the
// header line. A file that cannot be written is said once in the log.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char* trackingfilename = "valtorin_tracking.csv";
inline constexpr const char* oldtrackingfilename = "valtorin_tracking.csv.1";

inline constexpr const char* trackingheader = "time,unix_time,synchronised,offset,correction,method,frequency_ppm,"
                                              "servers_used,best_delay,root_distance,reason\n";

struct ttrackingstate {
    int64_t writtencycles = 0; // the cycle count at the last line
    bool failed = false; // the last line could not be written, and the log says so
};

extern ttrackingstate trackingstate;

// The line of the cycle that has just ended, realunix its time by the
// machine's real clock.
std::string trackingline(int64_t realunix);

// Once a tick: the line of a cycle that ended since the last, with
// TrackingLog on.
void tracksync();

// `valtorin status --history N`: the header and the last lines (at most
// lines) of both files; 0, or 1 when there is no history to show.
int showhistory(int32_t lines);
