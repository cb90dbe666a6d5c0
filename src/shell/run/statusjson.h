// The status as one JSON object, for `valtorin status --json`: the lines of
// the status file, key for key, with "instance" ("running", "not running"
// or "unknown" where the file cannot be read), "running" (a boolean: the
// file's process holds the instance lock; null when unknown) and "age_seconds"
// first; "-" and "never" become null, "yes" and "no" booleans, a plain
// decimal number a JSON number, any other value (and the version, always) a
// string; the "server" lines become one array "server" of objects with the
// keys host, port, address, outcome, offset, lag, stratum, mean and reason
// (port, offset, lag and stratum numbers, an address "-" null, the rest
// strings; those a line lacks are left out).
#pragma once

#include <string>

// The object for a status text; instance as above; age is the file's age
// in seconds, or a negative number when it is not known.
std::string statusjson(const std::string& instance, long long age, const std::string& text);
