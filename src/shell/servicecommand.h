// The command line a service manager starts the program with, in each
// manager's own quoting, and the systemd unit that runs it. Pure text, so
// that both builds test every quoting rule.
#pragma once

#include <string>
#include <vector>

// What the service does, as the service manager shows it.
inline constexpr const char* servicedescription = "Synchronises the system clock with NTP/SNTP time servers";

// The Windows binary path: the program's name in double quotes (a Windows
// file name holds no quote), then each argument, quoted by the rules the C
// runtime reads argv with when it holds a blank, a tab or a quote, or is empty.
std::string windowscommandline(const std::string& program, const std::vector<std::string>& arguments);

// True when systemd can start a program of this name: it refuses executable
// names with quotes, backslashes or control characters.
bool systemdcanstart(const std::string& program);

// One word of a systemd command line: in double quotes, with "\" and "\""
// escaped, "%" doubled (specifiers) and, for an argument, "$" doubled
// (variable substitution, which the executable's name never undergoes).
std::string systemdword(const std::string& word, bool argument);

// The unit valtorin.service: program with arguments as ExecStart, its folder
// as WorkingDirectory and the one writable place, started when systemd tells
// it to, restarted after a failure, in conflict with the other time
// services, with the capabilities to set the clock and raise its priority
// (and to bind a port below 1024 when privilegedport).
std::string unitfiletext(const std::string& program, const std::vector<std::string>& arguments, bool privilegedport);
