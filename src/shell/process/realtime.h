// The machine's real clock as the status file, the history and the metrics
// date themselves: whole Unix seconds, not the program's own time scale (a
// dry run's simulated clock), so that a reader compares them with its own
// clock.
#pragma once

#include <cstdint>
#include <string>

// The machine's real clock in Unix seconds.
int64_t realunixnow();

// Unix seconds as "2026-12-23T22:40:00Z".
std::string isotime(int64_t unix);
