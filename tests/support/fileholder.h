// Another program's hold on a file, as a log viewer has it on Windows: the
// file open for reading without sharing deletion, so that it can be neither
// renamed nor removed while the hold lasts. POSIX has no such hold.
#pragma once

#include <cstdint>
#include <string>

class tfileholder {
public:
    explicit tfileholder(const std::string& path);
    ~tfileholder();
    tfileholder(const tfileholder&) = delete;
    tfileholder& operator=(const tfileholder&) = delete;

    // Whether the file is held; false where the system has no such hold.
    bool holding() const { return handle != 0; }

private:
    intptr_t handle = 0;
};
