// The guard on POSIX: a process running as root refuses a data folder owned
// by another user or writable by a group other than root's or by all, and
// one beneath a folder that another user may change (a folder writable by
// all with the sticky bit, such as /tmp, lets nobody move what is not
// theirs, so it does not count). Dropping to the folder's owner instead
// would lose the right to set the clock; the line names the owner, as whom
// the program can be run.
#include "shell/run/folderguard.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process's effective user as the kernel records it ("Uid:" of
// /proc/self/status: real, effective, saved, file system), which a library
// preloaded to answer geteuid() otherwise (a simulation's) does not change;
// geteuid() where the record cannot be read.
uid_t effectiveuser()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        unsigned long real = 0, effective = 0;
        if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2)
            return static_cast<uid_t>(effective);
    }
    return ::geteuid();
}

std::string username(uid_t user)
{
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? entry->pw_name : "with id " + std::to_string(user);
}

// Why another user may change what folder holds: empty when nobody but root may.
std::string otherwriter(const struct stat& folder, bool itself)
{
    if (folder.st_uid != 0)
        return "belongs to user " + username(folder.st_uid);
    const bool sticky = !itself && (folder.st_mode & S_ISVTX) != 0;
    if (!sticky && ((folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0)))
        return "may be written by other users";
    return "";
}

} // namespace

std::string unsafedatafolder(const std::string& folder)
{
    if (effectiveuser() != 0)
        return "";
    char resolved[PATH_MAX];
    if (::realpath(folder.empty() ? "." : folder.c_str(), resolved) == nullptr)
        return "";
    std::string path = resolved;
    for (bool itself = true;; itself = false) {
        struct stat info { };
        if (::stat(path.empty() ? "/" : path.c_str(), &info) != 0)
            return "";
        std::string why = otherwriter(info, itself);
        if (!why.empty()) {
            std::string subject
                = itself ? "the data folder " + path : "the folder " + path + " above the data folder " + resolved;
            return "valtorin: not run as root: " + subject + " " + why
                + ", and links planted there could turn root's writes on other files; run valtorin as the folder's"
                  " owner (as the service runs) or give the folder to root";
        }
        if (path.empty())
            return "";
        path.erase(path.rfind('/'));
    }
}
