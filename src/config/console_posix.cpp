// The console on POSIX: the process's standard output and error.
#include "config/console.h"

#include <cerrno>
#include <unistd.h>

namespace {

// One write may take only part of the text: after 3 of 10 bytes, the next pass sends the other 7.
void writeall(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        // Interrupted by a signal before any byte went out, so the same text is retried.
        if (written < 0 && errno == EINTR)
            continue;
        // Any other error, or no progress, drops the rest without telling the caller.
        if (written <= 0)
            return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

} // namespace

void consoleout(std::string_view text)
{
    writeall(STDOUT_FILENO, text);
}

void consoleerr(std::string_view text)
{
    writeall(STDERR_FILENO, text);
}
