// The installed service as the instance of its data folder. A service's lock
// file is closed to users, so the commands that look for the instance of
// %ProgramData%\Valtorin (`status`, `wait`, `resync`, `stop`) ask the service
// control manager whether the service runs, and which process it is,
// instead of probing the lock.
#pragma once

#include <cstdint>
#include <string>

// The data folder of the service: %ProgramData%\Valtorin.
std::wstring servicedatafolder();

// True when folder and the service's data folder are one path, by the
// system's rule: letter case, "/" against "\" and a final separator aside.
bool samefolder(const std::string& folder, const std::string& other);

// True when the data folder in use is the service's and the service control
// manager reports the service started, running or stopping; pid is then its
// process.
bool servicerunsfolder(uint32_t& pid);
