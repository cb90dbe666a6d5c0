// Whole runs of the program as an operator meets it: command lines it does
// not know run nothing, help and version print, one-shot runs end with the
// exit code of their outcome, the status file and `valtorin status` follow
// a run, one instance holds a folder, a listener keeps its port, the log
// rotates at LogMaxSize under a flood of requests without losing a line, and
// files that cannot be written are said once and fail a one-shot run.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/numbertext.h"
#include "e2e/e2erun.h"
#include "ntp/ntppacket.h"

namespace {

namespace fs = std::filesystem;

using E2eOperate = te2erun;

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

int32_t countlines(const std::string& text, const std::string& part)
{
    int32_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A status file as a reader finds it is whole: it begins with the version,
// ends with a line end, and holds as many server lines as it announces.
bool iswholestatus(const std::string& text)
{
    if (!text.starts_with("version: ") || !text.ends_with("\n"))
        return false;
    timefloat servers = -1;
    return parsefloat(statusvalue(text, "servers"), servers)
        && countlines(text, "\nserver: ") == static_cast<int32_t>(servers);
}

TEST_F(E2eOperate, AUsageErrorStartsNoEngineAndWritesNoLog)
{
    std::string binary;
    for (int c = 1; c < 256; ++c)
        binary += static_cast<char>(c);
    // A Windows command line holds at most 32767 characters, and Linux takes
    // no single argument of more than 128 KiB.
    const size_t longest = windowsbuild ? 30000 : 131000;
    const size_t most = windowsbuild ? 6000 : 10000;
    const std::vector<std::vector<std::string>> lines
        = {{"--dryrun"}, {"--DRY-RUN"}, {"-n"}, {"Install"}, {"--dry-run=abc"}, {"--dry-run=2,5"}, {"install", "AUTO"},
            std::vector<std::string>(most, "-n"), {std::string(longest, 'x')}, {binary}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args[0].substr(0, 20) + " and " + std::to_string(args.size() - 1) + " more");
        tfinishedrun run = runtoend(args);
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(run.exitcode, 2);
        EXPECT_TRUE(run.err.starts_with("valtorin: ")) << run.err.substr(0, 200);
        EXPECT_TRUE(contains(run.err, "Usage: valtorin"));
        EXPECT_EQ(run.out, "");
        for (const char* name : {"valtorin.log", "valtorin_status.txt", "valtorin.lock", "valtorin.nt"})
            EXPECT_FALSE(fs::exists(folder / name)) << name;
        EXPECT_FALSE(fs::exists(folder / "output.txt")) << "output.txt is install's and uninstall's";
    }
}

TEST_F(E2eOperate, HelpAndVersionPrintAndEndWithZero)
{
    for (const char* word : {"--help", "-h", "/?"}) {
        tfinishedrun help = runtoend({word});
        EXPECT_EQ(help.exitcode, 0) << word;
        EXPECT_TRUE(contains(help.out, "Usage: valtorin")) << word;
        EXPECT_TRUE(contains(help.out, "Exit codes")) << word;
        EXPECT_EQ(help.err, "") << word;
    }
    tfinishedrun version = runtoend({"--version"});
    EXPECT_EQ(version.exitcode, 0);
    EXPECT_TRUE(version.out.starts_with("valtorin 0.")) << version.out;
    EXPECT_TRUE(contains(version.out, windowsbuild ? "Windows" : "Linux")) << version.out;
    EXPECT_FALSE(fs::exists(folder / "valtorin.log"));
}

// A one-shot run that got no answer ends with 1; its status file says it
// stopped unsynchronised, with the server's time-out.
TEST_F(E2eOperate, AOneShotRunAgainstASilentPeerEndsWithOne)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&silent});
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1);
    std::string status = readfile("valtorin_status.txt");
    EXPECT_EQ(statusvalue(status, "state"), "stopped");
    EXPECT_EQ(statusvalue(status, "synchronised"), "no");
    EXPECT_EQ(statusvalue(status, "reason"), "got no valid response from any server");
    EXPECT_TRUE(
        contains(status, "server: host=127.0.0.1 port=" + porttext(silent) + " address=127.0.0.1 outcome=timeout"))
        << status;
    tfinishedrun query = runtoend({"status"});
    EXPECT_EQ(query.exitcode, 3);
    EXPECT_EQ(statusvalue(query.out, "instance"), "not running") << query.out;
    EXPECT_TRUE(contains(query.out, "state: stopped"));
}

// `valtorin status` before any run, while the run is unsynchronised and after
// its first step; a reader polling the file meanwhile finds it whole every time.
TEST_F(E2eOperate, StatusFollowsTheRunAndAPollingReaderNeverSeesAHalfWrittenFile)
{
    tfinishedrun before = runtoend({"status"});
    EXPECT_EQ(before.exitcode, 3);
    EXPECT_EQ(statusvalue(before.out, "instance"), "not running") << before.out;

    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    std::atomic<bool> polling{true};
    std::atomic<int32_t> reads{0}, broken{0};
    const fs::path statusfile = folder / "valtorin_status.txt";
    std::thread reader([&] {
        while (polling) {
            std::ifstream file(statusfile, std::ios::binary);
            if (file) {
                std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
                ++reads;
                broken += !iswholestatus(text);
            }
            file.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    start({"--dry-run=+1.5"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun unsynchronised = runtoend({"status"});
    EXPECT_EQ(unsynchronised.exitcode, 1);
    EXPECT_EQ(statusvalue(unsynchronised.out, "instance"), "running") << unsynchronised.out;
    EXPECT_EQ(statusvalue(unsynchronised.out, "state"), "running");
    EXPECT_EQ(statusvalue(unsynchronised.out, "synchronised"), "no");
    EXPECT_EQ(statusvalue(unsynchronised.out, "dry_run"), "yes");

    ASSERT_TRUE(waitforlog("-", 60));
    tfinishedrun synchronised;
    for (int attempt = 0; attempt < 50 && synchronised.exitcode != 0; ++attempt) {
        synchronised = runtoend({"status"});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(synchronised.exitcode, 0) << synchronised.out;
    EXPECT_EQ(statusvalue(synchronised.out, "synchronised"), "yes");
    timefloat offset = 0;
    ASSERT_TRUE(parsefloat(statusvalue(synchronised.out, "last_offset"), offset)) << synchronised.out;
    EXPECT_NEAR(offset, -1.5, offsettolerance);
    EXPECT_NE(statusvalue(synchronised.out, "last_sync_unix"), "");
    const std::string line
        = "server: host=127.0.0.1 port=" + porttext(peer) + " address=127.0.0.1 outcome=reply offset=";
    size_t at = synchronised.out.find(line);
    ASSERT_NE(at, std::string::npos) << synchronised.out;
    timefloat measured = 0;
    std::string rest = synchronised.out.substr(at + line.size());
    ASSERT_TRUE(parsefloat(rest.substr(0, rest.find(' ')), measured)) << rest;
    EXPECT_NEAR(measured, -1.5, offsettolerance);

    killchild(child);
    tfinishedrun after = runtoend({"status"});
    EXPECT_EQ(after.exitcode, 3);
    EXPECT_EQ(statusvalue(after.out, "instance"), "not running") << after.out;
    polling = false;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
}

TEST_F(E2eOperate, ASecondInstanceInTheFolderEndsWithThreeAndTheFirstKeepsStepping)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    start({"--dry-run=+1.5"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun second = runtoend({"--dry-run"}, 30);
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exitcode, 3);
    EXPECT_TRUE(contains(second.err, "another instance is running in this folder")) << second.err;
    // The refused run writes nothing into the running instance's files.
    EXPECT_EQ(count("another instance"), 0);
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("starting"), 1);
    EXPECT_EQ(count("adjust "), 1);
}

// A second program in another folder cannot serve on the port the first
// serves on: its listener fails, and the first goes on answering.
TEST_F(E2eOperate, TwoFoldersServingOnOnePortLeaveTheSecondListenerFailed)
{
    uint16_t port = freeport();
    ASSERT_NE(port, 0);
    const std::string settings = "Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port) + "\r\n";
    writefile("valtorin.ini", settings);
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));

    fs::path other = folder.string() + "-other";
    fs::create_directories(other);
    fs::path binary = other / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    std::ofstream(other / "valtorin.ini", std::ios::binary) << settings;
    tchild second;
    ASSERT_TRUE(startchild(binary.string(), {"--dry-run"}, second));
    std::string log;
    for (int attempt = 0; attempt < 300 && !contains(log, "starting"); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ifstream file(other / "valtorin.log", std::ios::binary);
        log.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    killchild(second);
    EXPECT_TRUE(contains(log, " 11 - Failed to open listen port: ")) << log;
    EXPECT_EQ(count("Failed to open listen port: "), 0);
    EXPECT_EQ(askserver(port).length, 48);
    std::error_code ignored;
    fs::remove_all(other, ignored);
}

// Every request of the flood is in one of the two files, the older one
// moved aside whole at LogMaxSize.
TEST_F(E2eOperate, TheLogRotatesAtLogMaxSizeUnderAFloodWithNothingLost)
{
    uint16_t port = freeport();
    ASSERT_NE(port, 0);
    constexpr int32_t bound = 60000;
    writefile("valtorin.ini",
        "UpdateOnce=1\r\nServer=1\r\nServerInterface=127.0.0.1\r\nIncomingLogLimit=0\r\nLogMaxSize="
            + std::to_string(bound) + "\r\nServerPort=" + std::to_string(port) + "\r\n");
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tpeerfd fd = peeropen(tpeeraddr{}, 500);
    ASSERT_GE(fd, 0);
    int32_t answers = 0;
    for (int i = 0; i < 2000 && !waitchild(child, 0); ++i) {
        uint8_t request[48] = {makelivnmode(leapnone, 4, modeclient)}, reply[64];
        request[40] = static_cast<uint8_t>(i);
        peersend(fd, request, sizeof request, tpeeraddr{false, 0x7f000001, port});
        tpeeraddr source;
        answers += peerreceive(fd, reply, sizeof reply, source) == 48;
    }
    peerclose(fd);
    // Without servers the one-shot run ends after its first cycle.
    ASSERT_TRUE(finish(60));
    const std::string older = readfile("valtorin.log.1"), newer = readfile("valtorin.log");
    ASSERT_FALSE(older.empty()) << "the log never rotated";
    EXPECT_LE(older.size(), static_cast<size_t>(bound));
    EXPECT_LE(newer.size(), static_cast<size_t>(bound));
    EXPECT_TRUE(older.ends_with("\r\n") && newer.ends_with("\r\n"));
    EXPECT_TRUE(contains(older.substr(0, older.find("\r\n")), " 3 - starting"));
    EXPECT_TRUE(contains(newer, " 3 - stopping\r\n"));
    timefloat answered = -1;
    ASSERT_TRUE(parsefloat(statusvalue(readfile("valtorin_status.txt"), "requests_answered"), answered));
    EXPECT_GE(answered, answers);
    EXPECT_GT(answers, 1000);
    // A read that found nothing (Wine may report a datagram twice) logs an
    // "incoming " line with no address; every request is one with its address.
    const std::string request = " - incoming 127.0.0.1\r\n";
    EXPECT_EQ(countlines(older, request) + countlines(newer, request), static_cast<int32_t>(answered));
}

// With its log, status file and lock file each in the way (a folder of that
// name), the run still synchronises, says so once per file on standard
// error, and the one-shot run ends with 1.
TEST_F(E2eOperate, FilesThatCannotBeWrittenAreSaidOnceAndFailAOneShotRun)
{
    for (const char* name : {"valtorin.log", "valtorin_status.txt", "valtorin.lock"})
        fs::create_directory(folder / name);
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    launch({"--dry-run"}, child);
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 1);
    EXPECT_EQ(peer.stop().size(), burstrequests) << "the run did not go on";
    const std::string errors = this->errors();
    for (const char* file : {"valtorin.log cannot", "valtorin_status.txt cannot", "valtorin.lock cannot"})
        EXPECT_EQ(countlines(errors, file), 1) << file << "\n" << errors;
}

// A drift file the program refuses (here one edited by hand) survives the
// run beside the one it wrote; one whose lines end in LF alone is taken, and
// written back in the program's own form.
struct tdriftrun {
    const char* name;
    const char* file;
    bool refused;
};

class E2eDriftFile : public te2erun, public ::testing::WithParamInterface<tdriftrun> { };

TEST_P(E2eDriftFile, ARefusedFileIsKeptAsBadAndAnLfFileIsTaken)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin_drift.txt", GetParam().file);
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("drift file unreadable, ignored"), GetParam().refused ? 1 : 0);
    EXPECT_EQ(count("unreadable drift file kept as valtorin_drift.txt.bad"), GetParam().refused ? 1 : 0);
    EXPECT_EQ(readfile("valtorin_drift.txt.bad"), GetParam().refused ? GetParam().file : "");
    EXPECT_EQ(readfile("valtorin_drift.txt"),
        GetParam().refused ? "0\r\n 0.00000000000000E+0000\r\n" : "500\r\n 1.50000000000000E-0005\r\n");
}

INSTANTIATE_TEST_SUITE_P(Drift, E2eDriftFile,
    ::testing::Values(tdriftrun{"EditedByHand", "500\r\n 1.5e-5\r\n", true},
        tdriftrun{"LfLineEnds", "500\n 1.50000000000000E-0005\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The highest resident memory of a running process in bytes, sampled from
// /proc where the system has it; 0 elsewhere (Wine's processes, Windows).
int64_t residentbytes(const tchild& process)
{
    std::ifstream status("/proc/" + std::to_string(process.id) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:"))
            return std::stoll(line.substr(6)) * 1024;
    return 0;
}

// Settings files of 3 GB (sparse, so they take no room on the disk): the
// program reads the first part of each, says so, and synchronises with the
// server it names, its memory far below the files' size.
TEST_F(E2eOperate, HugeSettingsFilesAreReadOnlyToTheirBounds)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    serveron({&peer});
    for (const char* name : {"valtorin.ini", "servers.ini"})
        fs::resize_file(folder / name, uintmax_t{3} << 30);
    start({"--dry-run"});
    int64_t peak = 0;
    while (!waitchild(child, 0.2) && peak < (int64_t{1} << 30))
        peak = std::max(peak, windowsbuild ? 0 : residentbytes(child));
    ASSERT_TRUE(finish(90));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("valtorin.ini is longer than 1048576 bytes: only its first 1048576 are read"), 1);
    EXPECT_EQ(count("servers.ini is longer than 4194304 bytes: only its first 4194304 are read"), 1);
    EXPECT_EQ(count("difference "), 1);
    EXPECT_LT(peak, int64_t{512} << 20);
    EXPECT_EQ(peer.stop().size(), burstrequests);
}

} // namespace
