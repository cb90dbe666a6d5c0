// The file calls on POSIX. A lock is flock on the open file, which the
// kernel drops with the last descriptor, so a killed process leaves no lock.
// No file is opened through a symbolic link (O_NOFOLLOW), and a temporary
// file is made afresh (O_EXCL) after whatever had its name is removed: a
// link planted in the data folder then names nothing the program writes.
#include "config/filecall.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int fd(tfilehandle file)
{
    return static_cast<int>(file);
}

// The bytes written: all of them, or fewer when a write failed.
size_t writesome(int handle, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t written = ::write(handle, data + done, size - done);
        // A signal arrived before any byte was taken; done has not moved, so the same bytes are
        // offered again.
        if (written < 0 && errno == EINTR)
            continue;
        // A write that returns zero sets no errno, so one is set here; filelasterror would
        // otherwise report a stale number.
        if (written == 0)
            errno = ENOSPC;
        if (written <= 0)
            break;
        // A write may take only part: of 10 bytes with 4 taken, the next pass offers the 6 from
        // data + 4.
        done += static_cast<size_t>(written);
    }
    return done;
}

bool writeall(int handle, const char* data, size_t size)
{
    return writesome(handle, data, size) == size;
}

} // namespace

const char pathseparator = '/';

bool isabsolutepath(std::string_view path)
{
    return path.starts_with('/');
}

bool makefolder(const char* name)
{
    // EEXIST also comes back when a plain file has the name, so stat decides whether it is a
    // folder.
    if (::mkdir(name, 0755) == 0 || errno == EEXIST) {
        struct stat info { };
        return ::stat(name, &info) == 0 && S_ISDIR(info.st_mode);
    }
    return false;
}

tfilehandle fileopenappend(const char* name)
{
    int handle = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    return handle < 0 ? nofile : handle;
}

size_t systemfilewrite(tfilehandle file, const char* data, size_t size)
{
    return writesome(fd(file), data, size);
}

tfilewriter filewriter = systemfilewrite;

size_t filewrite(tfilehandle file, const char* data, size_t size)
{
    return filewriter(file, data, size);
}

int32_t filelasterror()
{
    // errno is only meaningful right after the failed call, so callers must read it before making
    // another one.
    return errno;
}

int64_t filesize(tfilehandle file)
{
    struct stat info { };
    return ::fstat(fd(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : 0;
}

bool fileisnamed(tfilehandle file, const char* name)
{
    struct stat open {
    }, named{};
    if (::fstat(fd(file), &open) != 0 || ::stat(name, &named) != 0)
        return false;
    // Inode numbers are unique only within one device, so both must match.
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void fileclose(tfilehandle file)
{
    ::close(fd(file));
}

bool filerewrite(tfilehandle file, const std::string& text)
{
    // Truncating leaves the file offset where it was; without the seek, a second rewrite would
    // start past the end and leave a gap of zero bytes.
    return ::ftruncate(fd(file), 0) == 0 && ::lseek(fd(file), 0, SEEK_SET) == 0
        && writeall(fd(file), text.data(), text.size());
}

tfilemove filemove(const char* from, const char* to)
{
    if (std::rename(from, to) == 0)
        return tfilemove::moved;
    return errno == ENOENT ? tfilemove::missing : tfilemove::refused;
}

bool fileremove(const char* name)
{
    return ::unlink(name) == 0;
}

// A rename never waits for readers on POSIX: a reader keeps the old file.
// The new file is on the disk before the rename, and the rename before the
// return (the folder's fsync), so that a power cut on a file system that
// does not keep the order of the two leaves the old file or the new one,
// never an empty one.
twholewrite writewholefile(const char* name, const std::string& text)
{
    std::string temporary = std::string(name) + ".tmp";
    ::unlink(temporary.c_str());
    int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (handle < 0)
        return twholewrite::failed;
    bool written = writeall(handle, text.data(), text.size()) && ::fsync(handle) == 0;
    if (::close(handle) != 0 || !written || std::rename(temporary.c_str(), name) != 0) {
        ::unlink(temporary.c_str());
        return twholewrite::failed;
    }
    const std::string path(name);
    const size_t separator = path.rfind('/');
    const int folder = ::open(separator == std::string::npos ? "." : path.substr(0, separator + 1).c_str(),
        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return twholewrite::written;
}

bool readwholefile(const char* name, std::string& text, size_t limit)
{
    int handle = ::open(name, O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return false;
    text.clear();
    char buffer[4096];
    while (text.size() < limit) {
        ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(handle);
    // Whole buffers are appended, so text can overshoot: with a limit of 5000, two full reads give
    // 8192 bytes, cut here to 5000.
    if (text.size() > limit)
        text.resize(limit);
    return true;
}

// A lock file is made for its owner alone (0600): a user who cannot open
// it cannot lock it either.
tlockresult filelock(const char* name, bool create, tfilehandle& file)
{
    int handle = ::open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    // A lock file that is there but read-only still takes a lock.
    if (handle < 0 && (errno == EACCES || errno == EROFS))
        handle = ::open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0)
        return tlockresult::failed;
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        bool busy = errno == EWOULDBLOCK;
        ::close(handle);
        return busy ? tlockresult::busy : tlockresult::failed;
    }
    file = handle;
    return tlockresult::taken;
}
