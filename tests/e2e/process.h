// Starting, waiting for and ending the program under test. process_posix.cpp
// uses posix_spawn and waitpid, process_win32.cpp CreateProcess and
// WaitForSingleObject. Only the process started here is ever ended, by its
// own id or handle.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How closely offsets measured on loopback agree with the peer's known
// offset, and how far the dry-run clock may stand from the real one after a
// step, beyond half the lag of the measurement (which a busy machine makes
// as long as it likes; the tests add it from the log). Native Linux keeps
// well inside a millisecond; under Wine a reply's arrival is stamped only
// when Wine delivers the socket's message to the loop, which costs
// milliseconds when many runs share the machine.
extern const double offsettolerance;
extern const double residualtolerance;

// True for the Windows build, whose programs run under Wine: a command line
// holds at most 32767 characters there.
extern const bool windowsbuild;

// When a loopback flood of the time server begins, in seconds after the
// program has started, and how long it lasts; it covers the first cycle's
// due time. Under Wine every datagram costs far more, so the flood is shorter.
extern const double floodstart;
extern const double floodlength;

struct tchild {
    int64_t id = 0; // process id on POSIX, process handle on Windows; 0 for none
    bool ended = false;
    int32_t exitcode = -1;
};

// Starts program with args (not counting the program itself) in the current
// directory; false when it could not be started. With file names given, the
// child's standard output and error go to those files.
bool startchild(const std::string& program, const std::vector<std::string>& args, tchild& child,
    const std::string& outfile = "", const std::string& errfile = "");

// Sets an environment variable that children started from now on inherit.
void setchildenvironment(const std::string& name, const std::string& value);

// Waits at most seconds for the child to end; true, with exitcode set, when it has.
bool waitchild(tchild& child, double seconds);

// Ends the child at once if it is still running, and reaps it.
void killchild(tchild& child);

// Makes a FIFO (a named pipe nobody writes) at path; false where the
// platform has none in its file system (Windows).
bool makefifo(const std::string& path);

// The resolver settings of startwithloopbackresolver: only 127.0.0.1, which
// refuses at once, and a short wait.
inline constexpr const char* loopbackresolvconf = "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";

// A loopback address for a name server of the test's own: picked at random
// on POSIX (a new one at each call), so that runs side by side each have
// their own; under Wine the one the ctest entry's resolv.conf names, empty
// where the entry arranges none.
std::string blackholenameserver();

// Starts program as startchild does, but with name lookups that can only
// reach a resolver on loopback, set up by resolvconf (the resolv.conf text,
// naming loopback addresses only; written into folder), after the hosts file
// of loopbackhostsfile. False, with the reason, where such a resolver cannot
// be arranged.
bool startwithloopbackresolver(const std::string& program, const std::vector<std::string>& args,
    const std::string& folder, tchild& child, std::string& reason, const std::string& resolvconf = loopbackresolvconf);

// The hosts file that lookups under startwithloopbackresolver read first; a
// test may write it before the start and rewrite it while the child runs
// (in place, so that it stays the file the child sees). Empty where none is
// arranged.
std::string loopbackhostsfile(const std::string& folder);
