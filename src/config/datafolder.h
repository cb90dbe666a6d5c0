// The data folder: where the program keeps every file it writes while it
// runs (the log and its predecessor, the drift file, the status file, the
// instance lock, and their temporary files). The settings, the server list,
// the marker and the install report stay in the program's folder, which is
// the current directory. The shell resolves the folder once at start; until
// then, and when nothing names another, it is the program's folder.
#pragma once

#include <string>
#include <string_view>

struct tdatafolderstate {
    std::string folder; // with its trailing separator; empty: the program's folder
    // The status file's path where the marker puts it apart from the data
    // folder, so that every local user may read it (the service on Linux:
    // /run/valtorin/status); empty: valtorin_status.txt in the data folder.
    std::string statusfile;
};

extern tdatafolderstate datafolderstate;

// The data folder as set, with its trailing separator; empty for the
// program's folder.
const std::string& datafolder();

// How a console line names the data folder: "this folder" for the
// program's folder, else "the data folder " and its path.
std::string datafoldername();

// The path of a file of the data folder.
std::string datapath(std::string_view name);

// Makes folder (an absolute path, or empty for the program's folder) the data
// folder.
void setdatafolder(const std::string& folder);

// Puts the status file at path, apart from the data folder (empty: in it);
// the shell sets it at start from the marker, with the data folder.
void setstatusfile(const std::string& path);
