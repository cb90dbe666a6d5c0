// The table of the system's file locks as Linux shows it in /proc/locks:
// which processes hold a write lock on one file, named by its device and
// inode. Both are needed: two files on different file systems may have the
// same inode number, and a lock on the other one is not the instance's.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// No file has inode 0: asked for it, lockholders takes every file of the device.
inline constexpr uint64_t anyinode = 0;

// The processes that hold a write lock (flock, exclusive) on the file of
// device major:minor and inode (or on any file of the device: anyinode) in
// table, the text of /proc/locks; a waiter is no holder.
std::vector<uint32_t> lockholders(std::string_view table, uint32_t major, uint32_t minor, uint64_t inode);
