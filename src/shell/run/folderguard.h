// The guard of a run by the system's administrator in a data folder that is
// not the administrator's: there another user can plant links at the names
// the program writes (the log, the drift and status files, the lock and
// their temporary files) and so turn the administrator's writes on files of
// their choosing, and the files the run leaves there would be the
// administrator's, which the folder's own service then cannot write.
// folderguard_posix.cpp refuses a root run in a data folder that another user
// owns or may write, or that lies in a folder another user may change;
// folderguard_win32.cpp has nothing to refuse, since the data folder's
// access there is set by the installer.
#pragma once

#include <string>

// Empty when this process may run in folder (the data folder, empty for the
// current directory); otherwise the line that says why it must not.
std::string unsafedatafolder(const std::string& folder);
