// The service-road fixture: the program's copy, its runs and its files.
#include "e2e/serviceprogram.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "support/logreader.h"

namespace fs = std::filesystem;

// The folder member is declared before logfolder, so it is already built when its path is taken
// here.
tserviceprogram::tserviceprogram()
    : logfolder(folder.path())
{
    fs::copy_file(VALTORIN_BINARY, folder.path() / fs::path(VALTORIN_BINARY).filename());
}

tserviceprogram::~tserviceprogram()
{
    // The child is ended first, so that it is no longer writing when a failed case prints its log.
    killchild(child);
    if (HasFailure()) {
        std::ifstream log(logfolder / "valtorin.log", std::ios::binary);
        std::cerr << "--- valtorin.log\n" << std::string(std::istreambuf_iterator<char>(log), {}) << "---\n";
    }
}

std::string tserviceprogram::program() const
{
    return (folder.path() / fs::path(VALTORIN_BINARY).filename()).string();
}

bool tserviceprogram::run(const std::vector<std::string>& args)
{
    tchild once;
    // A start that fails skips the wait, so false means either no start or no end within 120
    // seconds.
    const bool ended = startchild(program(), args, once) && waitchild(once, 120);
    exitcode = once.exitcode;
    return ended;
}

void tserviceprogram::start(const std::vector<std::string>& args)
{
    // A failed assertion returns from this method only; the calling test goes on.
    ASSERT_TRUE(startchild(program(), args, child));
}

bool tserviceprogram::waitforlog(const std::string& prefix, double seconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // The whole log is read again each round, so a message written before the call counts too.
        for (const std::string& message : messages())
            if (message.starts_with(prefix))
                return true;
        // Checked after the log is read, so even zero seconds gives one look.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> tserviceprogram::messages() const
{
    std::vector<std::string> found;
    for (const tlogline& line : readlog(logfolder / "valtorin.log"))
        found.push_back(line.message);
    return found;
}

bool tserviceprogram::markerpresent() const
{
    // Looks beside the program even when logfolder points elsewhere.
    return fs::exists(folder.path() / "valtorin.nt");
}
