// The file calls of the log, the status file and the instance lock, behind
// names of our own so that portable code never includes a platform header.
// filecall_posix.cpp maps them onto open/write/rename/flock,
// filecall_win32.cpp onto CreateFile/WriteFile/MoveFileEx/LockFileEx. Every
// file is opened so that other programs may still read, rename or delete it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The separator of folders in a path: "/" on POSIX, "\" on Windows.
extern const char pathseparator;

// True for a path that does not depend on the current directory: "/..." on
// POSIX; "X:\...", "X:/..." or "\\server\..." on Windows.
bool isabsolutepath(std::string_view path);

// Creates the folder when it is missing (its parent must exist); true when
// it exists afterwards.
bool makefolder(const char* name);

using tfilehandle = intptr_t;
inline constexpr tfilehandle nofile = -1;

// Opens name for appending, creating it when it is missing; nofile on
// failure, and for a symbolic link at name (POSIX).
tfilehandle fileopenappend(const char* name);

// Appends size bytes in one write, so the text is in the file when this
// returns; the number of bytes written, size unless the write failed (with
// its reason in filelasterror), perhaps after writing part of the text.
size_t filewrite(tfilehandle file, const char* data, size_t size);

// The system's error number of the last file call that failed on this thread.
int32_t filelasterror();

// The write behind filewrite, replaceable so that tests can fill the disk
// and free it again; it sets filelasterror's number when it fails.
using tfilewriter = size_t (*)(tfilehandle file, const char* data, size_t size);
extern tfilewriter filewriter;

// The system's write, filewriter's own.
size_t systemfilewrite(tfilehandle file, const char* data, size_t size);

// The file's length in bytes; 0 when it cannot be told.
int64_t filesize(tfilehandle file);

// True while name still names the open file: false once it was renamed,
// removed or replaced by another file.
bool fileisnamed(tfilehandle file, const char* name);

void fileclose(tfilehandle file);

// Makes text the whole content of the open file.
bool filerewrite(tfilehandle file, const std::string& text);

enum class tfilemove {
    moved,
    missing, // there is no file from
    refused, // the system refused, with its reason in filelasterror
};

// Renames from to to at once, replacing a file of that name; never waits
// for another program that holds either file.
tfilemove filemove(const char* from, const char* to);

// Removes a file; false when it could not be removed.
bool fileremove(const char* name);

enum class twholewrite {
    written,
    held, // a reader holds the old file open (Windows), which stays; try again later
    failed, // the file cannot be written in its folder
};

// Writes text as the whole of name: into a temporary file beside it that is
// then renamed over it, so a reader sees the old file or the new one, never
// part of one. On POSIX whatever had the temporary file's name is removed
// first and the file made afresh, so nothing planted there is written
// through.
twholewrite writewholefile(const char* name, const std::string& text);

// Reads at most limit bytes of name into text, without keeping another
// program from replacing the file meanwhile; false when it cannot be opened.
bool readwholefile(const char* name, std::string& text, size_t limit);

enum class tlockresult {
    taken, // this process holds the lock until it ends or releases it
    busy, // another process holds it
    failed, // the lock file cannot be opened
};

// Takes an exclusive lock on name without waiting; the system releases it
// when the process ends, however it ends. create makes a missing file, for
// its owner alone on POSIX (so no other user can open it to lock it first);
// on Windows the lock leaves the file readable by others but not deletable
// while it is held. A symbolic link at name is not followed (POSIX).
tlockresult filelock(const char* name, bool create, tfilehandle& file);
