// The fixture of the whole-program tests: a fresh folder holding a copy of
// the program with its valtorin.ini and servers.ini, one run of it in
// dry-run mode, and its log read back line by line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/timefloat.h"
#include "e2e/ntppeer.h"
#include "e2e/process.h"
#include "support/logreader.h"

// The requests of one server's burst in a synchronisation that it answers
// well; a refusal, a kiss or a time-out ends a burst after fewer.
constexpr size_t burstrequests = 4;

// A run of the program to its end, with what it printed.
struct tfinishedrun {
    bool ended = false;
    int32_t exitcode = -1;
    std::string out; // standard output
    std::string err; // standard error
};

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
    // Starts another process of the copied program, its standard error kept
    // for errors(); the program is copied first if no run did that yet.
    void launch(const std::vector<std::string>& args, tchild& other);
    // Runs the copied program with args to its end, at most seconds.
    tfinishedrun runtoend(const std::vector<std::string>& args, double seconds = 60);
    // What the processes started by launch wrote to standard error.
    std::string errors() const;
    // A file of the program's folder, whole; empty when there is none.
    std::string readfile(const std::string& name) const;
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
    // The longest lag of the "response host=" lines of host (host:port as logged; NaN if none).
    timefloat lagof(const std::string& host) const;

    std::filesystem::path folder;
    std::filesystem::path datafolder; // where the log is read: the program's folder unless a test moves it
    tchild child;

private:
    std::string copiedbinary();
    std::filesystem::path outputs; // beside folder: what the runs printed
    int32_t launches = 0;
};

// How far an offset measured over a round trip of lag seconds may lie from
// the truth: half the lag (the most an uneven split of the trip can put into
// it, however busy the machine) plus what the clock readings may be off.
double offsetbound(timefloat lag);

// How far the dry-run clock may stand from the real one after a step made
// from an offset measured over lag: the offset's bound plus the step's
// rounding to whole milliseconds.
double residualbound(timefloat lag);

// One answer of the program's time server (length -1 when none came), and
// the real clock read just before sending and just after receiving.
struct tserved {
    int32_t length = -1;
    uint8_t packet[64] = {};
    double sent = 0;
    double received = 0;
};

// Sends one client request to the time server at 127.0.0.1:port and waits
// up to 2 s for its answer.
tserved askserver(uint16_t port);

// A UDP port of 127.0.0.1 that was free a moment ago; 0 when none was found.
uint16_t freeport();

// The port of a peer as text.
std::string porttext(const tntppeer& peer);

// The value of a "key: value" line of a status text; empty when there is none.
std::string statusvalue(const std::string& text, const std::string& key);

// Four bytes read as a little-endian number, as 8 upper-case hexadecimal digits.
std::string hexle(const uint8_t* bytes);

// Expects that each prefix begins some message, each after the one before.
void expectinorder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes);
