// Files that any local user may read while the rest of the data folder stays
// private (the status file), and files read back for a person (the history). A reader takes only a regular file, opened
// so that neither a FIFO nor a device in its place can block it and no symbolic link planted in its place is followed,
// and tells a file it may not read from one that is not there, so that a user outside the service's group hears
// "permission denied" rather than "not running". publicfile_posix.cpp uses O_NONBLOCK, O_NOFOLLOW and fstat;
// publicfile_win32.cpp opens the name itself (not what a reparse point names) and takes only a disk file.
#pragma once

#include <cstddef>
#include <string>

enum class tpublicread {
    read, // text holds the file's first bytes, at most the limit
    missing, // there is no file of that name
    denied, // the file is there, but the system refuses this user
    unusable, // not a regular file (a FIFO, a device, a folder, a link), or a read failed
};

// Reads at most limit bytes of the regular file name into text: its first
// ones, or (tail) its last ones from the first line that begins in them.
tpublicread readregularfile(const char* name, std::string& text, size_t limit, bool tail = false);

// Lets every local user read the file name, which the program has just
// written (POSIX: mode 0644 whatever the umask; Windows: the data folder's
// inherited entries already let Users read). A link in its place is left
// alone.
void makepublic(const char* name);
