// What an install for systemd checks and readies before it writes the unit,
// and what an uninstall tells afterwards (systemdinstall_posix.cpp): the
// service user, the ownership of the program and of every folder above it,
// and the time services a real unit had stopped through its Conflicts=.
// Tools are run by an argument vector, found on PATH, never through a shell.
#pragma once

#include <string>
#include <vector>

// The system user the unit runs the service as.
inline constexpr const char* serviceuser = "_valtorin";
// Where the service writes (the unit's StateDirectory=), for the marker.
inline constexpr const char* servicedatafolder = "/var/lib/valtorin";
// Where the service publishes its status for every local user (in the
// unit's RuntimeDirectory=, mode 0755), for the marker.
inline constexpr const char* servicestatusfile = "/run/valtorin/status";

// The output.txt line that refuses to install program, or empty: a folder
// name that is not valid UTF-8, a program, a settings file beside it or a
// folder above it that someone other than root (or the installing user) owns
// or may write (a folder with
// the sticky bit, such as /tmp, may be world-writable, since nobody can
// replace another's entry there), or a service user that does not exist and
// cannot be created (with systemd-sysusers, else useradd).
std::string systemdinstallrefusal(const std::string& program);

// The uninstall's lines for the unit text it removes: for each time service
// its Conflicts= names that is set to start with the system (is-enabled)
// but does not run, the line that says so and how to start it again.
std::vector<std::string> stoppedtimeservicelines(const std::string& unittext);

// Runs program (found on PATH) with arguments, the child's standard output
// into output when given, with no signal blocked in the child; true when it
// ran and exited with 0.
bool runtool(const std::string& program, std::vector<std::string> arguments, std::string* output = nullptr);
