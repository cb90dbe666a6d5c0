// The service-road fixture: the program's copy, its runs and its files.
#include "e2e/serviceprogram.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

namespace fs = std::filesystem;

tserviceprogram::tserviceprogram()
{
    fs::copy_file(VALTORIN_BINARY, folder.path() / fs::path(VALTORIN_BINARY).filename());
}

tserviceprogram::~tserviceprogram()
{
    killchild(child);
    if (HasFailure())
        std::cerr << "--- valtorin.log\n" << folder.read("valtorin.log") << "---\n";
}

std::string tserviceprogram::program() const
{
    return (folder.path() / fs::path(VALTORIN_BINARY).filename()).string();
}

bool tserviceprogram::run(const std::vector<std::string>& args)
{
    tchild once;
    return startchild(program(), args, once) && waitchild(once, 120);
}

void tserviceprogram::start(const std::vector<std::string>& args)
{
    ASSERT_TRUE(startchild(program(), args, child));
}

bool tserviceprogram::waitforlog(const std::string& prefix, double seconds) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        for (const std::string& message : messages())
            if (message.starts_with(prefix))
                return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::vector<std::string> tserviceprogram::messages() const
{
    std::vector<std::string> found;
    std::string log = folder.read("valtorin.log");
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n", at);
        if (end == std::string::npos)
            break;
        size_t dash = log.find(" - ", at);
        if (dash < end)
            found.push_back(log.substr(dash + 3, end - dash - 3));
        at = end + 2;
    }
    return found;
}

bool tserviceprogram::markerpresent() const
{
    return fs::exists(folder.path() / "valtorin.nt");
}
