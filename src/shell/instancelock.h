// The platform's part of the instance lock. instancelock_posix.cpp locks the
// data folder itself with flock, which no deletion of the lock file frees,
// and reads /proc/locks to tell which process holds it;
// instancelock_win32.cpp takes no lock beside the lock file's, whose handle
// refuses deletion while the instance runs, and asks the service control
// manager about the service's data folder, whose lock file users cannot open.
#pragma once

#include <cstdint>
#include <string>

#include "config/filecall.h"

// Takes the folder's own lock (folder: the data folder, empty for the
// current directory); taken with nofile where the platform has none.
tlockresult lockdatafolder(const std::string& folder, tfilehandle& handle);

// True when another process holds the folder's own lock.
bool datafolderbusy(const std::string& folder);

// True when process pid holds the folder's lock.
bool holdsdatafolder(uint32_t pid, const std::string& folder);

// True when the system itself names process pid as the lock's holder, so
// that a reader who may not open the lock file can still trust it: on POSIX
// /proc/locks, which every user may read and holdsdatafolder has read; on
// Windows the service control manager, when pid is the service that runs
// this data folder.
bool systemconfirmsholder(uint32_t pid);

// Who may read the status file where it cannot be read, for the line that
// says so.
const char* statusreaders();
