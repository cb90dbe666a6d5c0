// The journal's stream on POSIX: systemd sets JOURNAL_STREAM to the device
// and inode number of the stream it connected ("DEVICE:INODE"); standard
// error is that stream only when its own numbers match, not merely when the
// variable was inherited by a program started with another standard error.
// The stream is made non-blocking, so that a journal that stops reading
// never holds the loop.
#include "config/journal.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

size_t systemjournalwrite(std::string_view text)
{
    // The stream is the program's own (systemd connects one per service), so
    // its mode is the program's to set.
    static const bool nonblocking = [] {
        const int flags = fcntl(STDERR_FILENO, F_GETFL);
        return flags >= 0 && fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
    }();
    if (!nonblocking)
        return 0;
    for (;;) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        return written > 0 ? static_cast<size_t>(written) : 0;
    }
}
