// The metrics file for monitoring: with MetricsFile=PATH (an absolute path,
// for example in the folder of node_exporter's or windows_exporter's
// textfile collector), the state of the clock in the Prometheus text format,
// written whole (a temporary file renamed over the old one) after each
// cycle and at least once a minute, and readable by every local user. The
// names follow the Prometheus conventions: the prefix valtorin_, base units
// (seconds, ratios) in the name, counters ending in _total. A path that is
// not absolute, or that cannot be written, is said once in the log.
#pragma once

#include <cstdint>
#include <string>

// Seconds between writes while no cycle ends.
inline constexpr int64_t metricsinterval = 60;

struct tmetricsstate {
    int64_t writtencycles = -1; // the cycle count at the last write
    int64_t writtenat = 0; // the machine's real clock at the last write, Unix seconds
    bool failed = false; // the last write failed, and the log says so
    bool warned = false; // a path that is not absolute has been said
};

extern tmetricsstate metricsstate;

// The file's text, realunix the machine's clock at writing.
std::string metricstext(int64_t realunix);

// Once a tick: writes the file when a cycle has ended since the last write
// or the interval has passed.
void refreshmetrics();
