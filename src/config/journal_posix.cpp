// The journal's stream on POSIX: systemd sets JOURNAL_STREAM to the device
// and inode number of the stream it connected ("DEVICE:INODE"); standard
// error is that stream only when its own numbers match, not merely when the
// variable was inherited by a program started with another standard error.
#include "config/journal.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool stderrisjournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat own { };
    if (stream == nullptr || fstat(STDERR_FILENO, &own) != 0)
        return false;
    return std::string(stream)
        == std::to_string(static_cast<unsigned long long>(own.st_dev)) + ":"
        + std::to_string(static_cast<unsigned long long>(own.st_ino));
}
