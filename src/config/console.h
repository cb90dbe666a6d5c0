// The console: standard output and standard error on POSIX; on Windows,
// where the program has no console of its own, the handles the parent
// process gave it or else the parent's console (AttachConsole), so that
// text shows in the cmd.exe or PowerShell window it was started from. Lines
// are given with "\n" ends; Windows writes them as CR LF.
#pragma once

#include <string_view>

// Help, version, status and the install reports.
void consoleout(std::string_view text);

// Usage errors and the notices of a run.
void consoleerr(std::string_view text);
