// The fixture of the whole-program tests of the service roads: a fresh
// folder holding a copy of the program, one-shot runs of it (install,
// uninstall) waited for to their end, and its files read back.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/process.h"
#include "support/tempfolder.h"

class tserviceprogram : public ::testing::Test {
public:
    tserviceprogram();
    ~tserviceprogram() override;

    // The copied program's full file name.
    std::string program() const;
    // Runs the copied program with args to its end, keeping its exit code;
    // false when it did not end in time.
    bool run(const std::vector<std::string>& args);
    // Starts the copied program with args and leaves it running.
    void start(const std::vector<std::string>& args);
    // Waits at most seconds until a log message begins with prefix.
    bool waitforlog(const std::string& prefix, double seconds) const;
    // The log's messages, without their time stamps and categories.
    std::vector<std::string> messages() const;
    bool markerpresent() const;

    ttempfolder folder;
    tchild child;
    int32_t exitcode = -1; // of the last run
    // Where the program writes its log, drift and status files: the
    // program's folder unless a case points it elsewhere.
    std::filesystem::path logfolder;
};
