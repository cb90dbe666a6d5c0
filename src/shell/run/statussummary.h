// The status for people: the short summary that `valtorin status` prints
// before the status file's lines, in the manner of `timedatectl` and
// `chronyc tracking`: one "Label: value" line per fact, labels aligned, so
// that further facts of the clock (its frequency correction, the offset now,
// whether it steps, slews or holds) take one line each. Everything it prints
// comes from the status file, which another process wrote: every byte
// outside printable ASCII is shown escaped.
#pragma once

#include <string>

// The summary of a status text; running: the file's process holds the
// instance lock; age: the file's age in seconds, negative when not known.
std::string statussummary(bool running, long long age, const std::string& text);
