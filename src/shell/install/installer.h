// The installer: registering the program with the system's service manager
// ("install", "install" "auto", each optionally with "--dry-run") and
// removing it again ("uninstall"), each reporting its outcome in
// output.txt, and the marker file valtorin.nt whose presence makes the
// program offer itself to the service manager. The installer never leaves a
// broken installation: the marker is written before the service is
// registered and erased again when that fails, a service found without its
// marker is completed by the next install, and the marker is erased only
// once the service is gone. An install also makes the settings files that
// are missing (settingsfiles.h), and waits for an old service of the same
// name that is still marked for deletion to go.
#pragma once

#include <cstdint>
#include <string>

// The install report and the marker, in the program's folder.
inline constexpr const char* outputfilename = "output.txt";
inline constexpr const char* markerfilename = "valtorin.nt";
inline constexpr const char* markerline = "The presence of this file causes Valtorin to attempt to run as NT service.";
// An uninstall waits this many seconds for the service to stop before it
// gives up and leaves the service installed.
inline constexpr uint32_t maxstopwait = 60;
// An install waits this many seconds for a service marked for deletion (one
// that a program such as the Services console still holds open) to go.
inline constexpr uint32_t maxdeletewait = 30;

// What an install sets up besides the service: the servers (a
// comma-separated list) for a servers.ini it makes, and whether a time
// server (Server=1) gets its inbound firewall rule.
struct tinstallsettings {
    std::string servers;
    bool firewall = true;
};

// Registers the service, started with the system (autostart) or on demand,
// on the dry-run clock when dryrunargument ("--dry-run" or
// "--dry-run=OFFSET", already checked) is not empty, writes the marker and
// the outcome to output.txt; true when the service and the marker were made.
bool installservice(bool autostart, const std::string& dryrunargument = "", const tinstallsettings& settings = {});

// What an uninstall run found: the service removed, no service to remove,
// or a service left installed (the manager closed, the service still
// running or not deletable).
enum class tuninstall { removed, notinstalled, failed };

// Stops the service if it runs, removes it, and writes the outcome to
// output.txt.
tuninstall uninstallservice();

// Creates valtorin.nt with its line, a line "DataFolder=" with datafolder
// and a line "StatusFile=" with statusfile, each when not empty (create), or
// erases it; false when it could not be created.
bool writemarker(bool create, const std::string& datafolder = "", const std::string& statusfile = "");

// True when valtorin.nt can be opened for reading.
bool markerexists();
