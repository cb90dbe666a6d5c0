// The checks and tools of an install for systemd: ownership of the program's
// path, the service user, and the time services a removed unit had stopped.
#include "shell/install/systemdinstall.h"

#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/install/servicecommand.h"
#include "shell/process/programdir.h"

extern char** environ;

namespace {

// Whether only root (or the installing user) can change path: its owner is
// one of them and neither group nor others may write it, unless the group
// is root's or a folder's sticky bit keeps each entry to its owner.
bool ownedbyrootalone(const std::string& path, bool folder)
{
    struct stat status { };
    if (lstat(path.c_str(), &status) != 0)
        return false;
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return false;
    bool sticky = folder && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & S_IWOTH) != 0 && !sticky)
        return false;
    return (status.st_mode & S_IWGRP) == 0 || status.st_gid == 0 || sticky;
}

// The first of program, the settings files beside it (where they exist)
// and the folders above it that others may change; empty when there is none.
std::string writablebyothers(const std::string& program)
{
    if (!ownedbyrootalone(program, false))
        return program;
    std::string folder = programfolder(program, '/');
    for (const char* settings : {"valtorin.ini", "servers.ini"}) {
        struct stat status { };
        std::string path = folder + settings;
        if (stat(path.c_str(), &status) == 0 && !ownedbyrootalone(path, false))
            return path;
    }
    while (folder.size() > 1) {
        folder.pop_back();
        if (!ownedbyrootalone(folder, true))
            return folder;
        folder = programfolder(folder, '/');
    }
    return {};
}

// The user exists, or is created now; the tools' exit status tells.
bool ensureserviceuser()
{
    if (getpwnam(serviceuser) != nullptr)
        return true;
    const std::string entry = std::string("u ") + serviceuser + " - \"Valtorin time service\" " + servicedatafolder;
    return runtool("systemd-sysusers", {"--inline", entry})
        || runtool("useradd",
            {"--system", "--user-group", "--home-dir", servicedatafolder, "--no-create-home", "--shell",
                "/usr/sbin/nologin", serviceuser});
}

} // namespace

bool runtool(const std::string& program, std::vector<std::string> arguments, std::string* output)
{
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pipeends[2];
    if (pipe(pipeends) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeends[0]);
    posix_spawn_file_actions_addclose(&actions, pipeends[1]);
    // An install holds the stop signals back; the tool it runs must not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    int spawned = posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeends[1]);
    char buffer[256];
    ssize_t length = 0;
    while (spawned == 0 && (length = read(pipeends[0], buffer, sizeof buffer)) != 0) {
        if (length > 0 && output != nullptr)
            output->append(buffer, static_cast<size_t>(length));
        else if (length < 0 && errno != EINTR)
            break;
    }
    close(pipeends[0]);
    int status = 0;
    if (spawned != 0)
        return false;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string systemdinstallrefusal(const std::string& program)
{
    if (!validutf8(program))
        return "Unable to install Valtorin, the folder's name is not valid UTF-8, which systemd cannot load; "
               "rename it.";
    std::string writable = writablebyothers(program);
    if (!writable.empty())
        return "Unable to install Valtorin, " + writable
            + " may be changed by others than root, and the service would run what they put there; make it "
              "root's alone (chown root: and chmod go-w).";
    if (!ensureserviceuser())
        return std::string("Unable to install Valtorin, the service user ") + serviceuser
            + " does not exist and could not be made; create it: useradd --system --user-group --home-dir "
            + servicedatafolder + " --no-create-home --shell /usr/sbin/nologin " + serviceuser;
    return {};
}

std::vector<std::string> stoppedtimeservicelines(const std::string& unittext)
{
    std::vector<std::string> lines;
    size_t at = unittext.find("\nConflicts=");
    if (at == std::string::npos)
        return lines;
    at += 11;
    std::string names = unittext.substr(at, unittext.find('\n', at) - at);
    for (size_t begin = 0; begin < names.size();) {
        size_t end = names.find(' ', begin);
        if (end == std::string::npos)
            end = names.size();
        std::string name = names.substr(begin, end - begin);
        begin = end + 1;
        if (name.empty())
            continue;
        std::string enabled;
        std::string active;
        runtool("systemctl", {"is-enabled", name}, &enabled);
        if (enabled.starts_with("enabled") && (runtool("systemctl", {"is-active", name}, &active), true)
            && !active.starts_with("active") && !active.starts_with("activating"))
            lines.push_back(
                "The unit had stopped the time service " + name + "; start it again: systemctl start " + name);
    }
    return lines;
}
