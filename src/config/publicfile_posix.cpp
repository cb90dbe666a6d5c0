// Public files on POSIX: the read opens with O_NONBLOCK (a FIFO opens at once
// and is then refused by fstat) and O_NOFOLLOW (a link is refused with
// ELOOP), so nothing in the file's place can block a reader or lead it
// elsewhere.
#include "config/publicfile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openregular(const char* name, tpublicread& result)
{
    const int handle = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        result = errno == ENOENT || errno == ENOTDIR ? tpublicread::missing
            : errno == EACCES || errno == EPERM      ? tpublicread::denied
                                                     : tpublicread::unusable;
        return -1;
    }
    struct stat info { };
    if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(handle);
        result = tpublicread::unusable;
        return -1;
    }
    result = tpublicread::read;
    return handle;
}

} // namespace

tpublicread readregularfile(const char* name, std::string& text, size_t limit, bool tail)
{
    tpublicread result = tpublicread::read;
    const int handle = openregular(name, result);
    if (handle < 0)
        return result;
    text.clear();
    struct stat info { };
    const bool cut = tail && ::fstat(handle, &info) == 0 && static_cast<uint64_t>(info.st_size) > limit;
    if (cut)
        ::lseek(handle, static_cast<off_t>(info.st_size - static_cast<off_t>(limit)), SEEK_SET);
    char buffer[4096];
    while (text.size() < limit) {
        const ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            result = tpublicread::unusable;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(handle);
    if (text.size() > limit)
        text.resize(limit);
    if (cut)
        text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
    return result;
}

void makepublic(const char* name)
{
    tpublicread result = tpublicread::read;
    const int handle = openregular(name, result);
    if (handle < 0)
        return;
    ::fchmod(handle, 0644);
    ::close(handle);
}
