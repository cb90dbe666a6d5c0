// The status as one JSON object, for `valtorin status --json`: the lines of
// the status file, key for key, with "instance" and "age_seconds" first;
// "-" becomes null, a plain decimal number a JSON number, any other value a
// string; the "server" lines become one array "server" of objects with the
// keys host, port, address, outcome, offset, lag, mean and reason (strings,
// except offset and lag, which are numbers, and those a line lacks are
// left out).
#pragma once

#include <string>

// The object for a status text; age is the file's age in seconds, or a
// negative number when it is not known.
std::string statusjson(bool running, long long age, const std::string& text);
