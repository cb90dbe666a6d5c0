// The command line a service manager starts the program with, in each
// manager's own quoting, and the systemd unit that runs it. Pure text, so
// that both builds test every quoting rule.
#pragma once

#include <string>
#include <string_view>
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

// True when text is valid UTF-8: no stray or missing continuation byte, no
// overlong form, no surrogate, nothing beyond U+10FFFF. systemd refuses to
// load a unit that is not.
bool validutf8(std::string_view text);

// One word of a systemd command line: in double quotes, with "\" and "\""
// escaped, "%" doubled (specifiers) and, for an argument, "$" doubled
// (variable substitution, which the executable's name never undergoes).
std::string systemdword(const std::string& word, bool argument);

// The template of the unit valtorin.service, packaging/valtorin.service.in
// from "[Unit]" on, embedded by the build.
extern const char* const unittemplate;

// The unit valtorin.service for program with arguments: ExecStart, its
// folder as WorkingDirectory, and the rest as the template has it (the
// service user, the data folder, the capabilities, the hardening); a dry run
// (an argument "--dry-run...") conflicts with no other time service and has
// none of the real service's conditions (a container, the right to set the
// clock).
std::string unitfiletext(const std::string& program, const std::vector<std::string>& arguments);
