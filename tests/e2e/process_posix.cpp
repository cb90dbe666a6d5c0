// The program under test as a POSIX child process.
#include "e2e/process.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

// Runs child programs through posix_spawn and keeps their state in the caller's tchild. startchild
// fills in the process id, waitchild polls that id and records the exit code, and killchild
// signals it and then reaps it through waitchild. startwithloopbackresolver builds on these: a
// short probe run first, then the real start through unshare and a shell.
extern char** environ;

const double offsettolerance = 0.002;
const double residualtolerance = 0.001;
const bool windowsbuild = false;
const double floodstart = 0;
const double floodlength = 22;

bool startchild(const std::string& program, const std::vector<std::string>& args, tchild& child,
    const std::string& outfile, const std::string& errfile)
{
    // argv borrows the characters of program and args, so both must outlive the posix_spawn call.
    // The null pushed last ends the array.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outfile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errfile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, and does not search PATH, so
    // program must be a path. Passing environ hands on what setchildenvironment has set.
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        return false;
    child = tchild{pid};
    return true;
}

void setchildenvironment(const std::string& name, const std::string& value)
{
    setenv(name.c_str(), value.c_str(), 1);
}

bool waitchild(tchild& child, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!child.ended) {
        int status = 0;
        // WNOHANG keeps the call from blocking. It comes before the deadline check, so even a wait
        // of 0 seconds notices a child that has already ended.
        pid_t done = waitpid(static_cast<pid_t>(child.id), &status, WNOHANG);
        if (done == static_cast<pid_t>(child.id)) {
            child.ended = true;
            // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL (9) gives
            // 137.
            child.exitcode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

void killchild(tchild& child)
{
    // Once reaped, the id may belong to another process, so an ended child must not be signalled.
    if (child.id == 0 || child.ended)
        return;
    kill(static_cast<pid_t>(child.id), SIGKILL);
    waitchild(child, 30);
}

std::string loopbackhostsfile(const std::string& folder)
{
    return folder + "/hosts";
}

std::string blackholenameserver()
{
    static std::mt19937 random(std::random_device{}());
    const uint32_t b = random() % 254 + 1, c = random() % 256, d = random() % 254 + 1;
    return "127." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

// A mount namespace of the child's own (unshare -m, private by default) in
// which the given resolv.conf, an nsswitch.conf of files and DNS and a hosts
// file of the test's lie over the machine's. The shell binds them and then
// becomes the program, so the child's id stays the one started here.
bool startwithloopbackresolver(const std::string& program, const std::vector<std::string>& args,
    const std::string& folder, tchild& child, std::string& reason, const std::string& resolvconftext)
{
    const std::string unshare = "/usr/bin/unshare";
    tchild probe;
    // The probe shows whether a mount namespace is permitted before any file is written.
    if (!startchild(unshare, {"-m", "/bin/true"}, probe) || !waitchild(probe, 10) || probe.exitcode != 0) {
        killchild(probe);
        reason = "unshare -m is not permitted here, so a loopback-only resolver cannot be arranged";
        return false;
    }
    std::string resolvconf = folder + "/resolv.conf", nsswitch = folder + "/nsswitch.conf";
    std::ofstream(resolvconf) << resolvconftext;
    std::ofstream(nsswitch) << "hosts: files dns\n";
    const std::string hosts = loopbackhostsfile(folder);
    // A hosts file the test wrote beforehand is kept.
    if (!std::ifstream(hosts))
        std::ofstream(hosts) << "127.0.0.1 localhost\n::1 localhost\n";
    // "sh" becomes $0, so the three files are $1 to $3, and shift 3 leaves program and its
    // arguments in "$@". The && chain means a failed mount ends the shell without running program,
    // though startchild has already returned true.
    std::vector<std::string> command{"-m", "/bin/sh", "-c",
        "mount --bind \"$1\" /etc/resolv.conf && mount --bind \"$2\" /etc/nsswitch.conf "
        "&& mount --bind \"$3\" /etc/hosts && shift 3 && exec \"$@\"",
        "sh", resolvconf, nsswitch, hosts, program};
    command.insert(command.end(), args.begin(), args.end());
    return startchild(unshare, command, child);
}

bool makefifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0644) == 0;
}
