// The platform's part of the instance lock: taking it on the lock file, and
// telling from outside whether, and by which process, it is held.
// instancelock_posix.cpp makes the lock file the instance's user's alone, so
// that no other user can open it, let alone lock it, and reads /proc/locks
// (device and inode) to tell who holds it; instancelock_win32.cpp takes the
// lock file's lock, whose handle refuses deletion while the instance runs,
// and asks the service control manager about the service's data folder,
// whose lock file users cannot open.
#pragma once

#include <cstdint>
#include <string>

#include "config/filecall.h"

// Takes the lock on the lock file at path, making the file when it is
// missing.
tlockresult lockinstancefile(const std::string& path, tfilehandle& handle);

// True when another process holds the lock on the lock file at path.
bool instancefilebusy(const std::string& path);

// True when process pid holds the lock on the lock file at path.
bool holdsinstancefile(uint32_t pid, const std::string& path);

// True when the system itself names process pid as the lock's holder, so
// that a reader who may not open the lock file can still trust it: on POSIX
// /proc/locks, which every user may read and holdsinstancefile has read; on
// Windows the service control manager, when pid is the service that runs
// this data folder.
bool systemconfirmsholder(uint32_t pid);

// Who may read the status file where it cannot be read, for the line that
// says so.
const char* statusreaders();
