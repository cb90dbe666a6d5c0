// Whole-file replacement on POSIX: write, fsync, rename, then fsync of the
// file's folder so that the rename itself survives a power cut. The
// temporary file is made afresh (O_EXCL, never through a symbolic link)
// after whatever had its name is removed.
#include "config/wholefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// write may take only part of the text, so the rest is offered again until none is left; a call
// interrupted by a signal is repeated.
bool writeall(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t count = write(fd, text.data(), text.size());
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno, so one is supplied for the caller's error text.
        if (count == 0)
            errno = EIO;
        if (count <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(count));
    }
    return true;
}

bool writeflushed(const std::string& name, std::string_view text)
{
    unlink(name.c_str());
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool done = writeall(fd, text) && fsync(fd) == 0;
    const int savederrno = errno;
    const bool closed = close(fd) == 0;
    if (!done)
        errno = savederrno;
    return done && closed;
}

} // namespace

bool replacefilewhole(const std::string& name, std::string_view text, std::string& error)
{
    const std::string temporary = name + ".tmp";
    errno = 0;
    // The rename runs only once the temporary file is flushed and closed, so name never refers to
    // unwritten data.
    if (!writeflushed(temporary, text) || std::rename(temporary.c_str(), name.c_str()) != 0) {
        // Taken before unlink, which may change errno.
        error = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    const size_t separator = name.rfind('/');
    // "conf/a.ini" gives "conf/", and "/a.ini" gives "/".
    const std::string folderpath = separator == std::string::npos ? "." : name.substr(0, separator + 1);
    const int folder = open(folderpath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}
