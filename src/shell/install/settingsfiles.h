// The settings files an install leaves beside the program: valtorin.ini and
// servers.ini belong to the administrator, never to a package. A package
// ships valtorin.ini.example and servers.ini.example; install makes each
// missing settings file from the copy an upgrade kept of it (NAME.kept),
// or else from its example, and never touches one that is there. A server
// list given to install (comma-separated, as the MSI's SERVERS passes it)
// goes into servers.ini only when install makes that file.
#pragma once

#include <string>
#include <vector>

// The settings files, their examples and the copies an upgrade keeps of them.
inline constexpr const char* settingsfilenames[] = {"valtorin.ini", "servers.ini"};
inline constexpr const char* examplesuffix = ".example";
inline constexpr const char* keptsuffix = ".kept";

// The longest host name the resolver takes.
inline constexpr size_t longesthostname = 253;

// Reads a comma-separated server list into servers.ini lines: each item a
// host name or address, optionally followed by a blank and a port, with
// blanks around it ignored. False with the output.txt line that refuses it
// in refusal: an empty item, a name over longesthostname characters, a
// character no host name or address holds (a quote, say) or a port that is
// not 1 to 65535.
bool readserverlist(const std::string& list, std::vector<std::string>& lines, std::string& refusal);

// Makes the missing settings files in the current folder (the program's),
// with lines (when not empty) after the example's text in a servers.ini it
// makes; the output.txt lines of what it did go to notes. False when a file
// could not be made, with notes ending in the refusal's line.
bool makesettingsfiles(const std::vector<std::string>& lines, std::vector<std::string>& notes);
