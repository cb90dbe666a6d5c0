// The fixture of the whole-program tests: a fresh folder holding a copy of
// the program with its valtorin.ini and servers.ini, one run of it in
// dry-run mode, and its log read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock/timefloat.h"
#include "e2e/ntppeer.h"
#include "e2e/process.h"
#include "support/logreader.h"

class te2erun : public ::testing::Test {
public:
    te2erun();
    ~te2erun() override;

    // Writes a file into the program's folder.
    void writefile(const std::string& name, const std::string& text);
    // servers.ini with one line per peer: its address, a blank and its port.
    void serveron(const std::vector<const tntppeer*>& peers);
    // Starts the copied program with args, from another current directory.
    void start(const std::vector<std::string>& args);
    // Waits at most seconds for the program to end by itself.
    bool finish(double seconds);
    // Waits at most seconds until a log line's message begins with prefix.
    bool waitforlog(const std::string& prefix, double seconds, int32_t occurrences = 1);

    // The log as it stands.
    std::vector<tlogline> log() const;
    // Messages of the log, in order.
    std::vector<std::string> messages() const;
    // The first line whose message begins with prefix, or a line of category -1.
    tlogline find(const std::string& prefix) const;
    // How many messages begin with prefix.
    int32_t count(const std::string& prefix) const;
    // The number that follows prefix in the first message beginning with it (NaN if none).
    timefloat numberafter(const std::string& prefix) const;

    std::filesystem::path folder;
    tchild child;
};

// One answer of the program's time server; length -1 when none came.
struct tserved {
    int32_t length = -1;
    uint8_t packet[64] = {};
};

// Sends one client request to the time server at 127.0.0.1:port and waits
// up to 2 s for its answer.
tserved askserver(uint16_t port);

// The port of a peer as text.
std::string porttext(const tntppeer& peer);

// Four bytes read as a little-endian number, as 8 upper-case hexadecimal digits.
std::string hexle(const uint8_t* bytes);

// Expects that each prefix begins some message, each after the one before.
void expectinorder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes);
