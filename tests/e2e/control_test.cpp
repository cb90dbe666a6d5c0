// Whole runs of the commands an administrator reaches the instance of a
// folder with: the data folder that holds every file a run writes, named by
// the settings or by the marker, and `valtorin status` run from the
// program's folder finding the instance through it; the lock that deleting
// its file does not free; `resync`, `wait` and `stop`.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "base/numbertext.h"
#include "e2e/e2erun.h"

namespace {

namespace fs = std::filesystem;

using E2eControl = te2erun;

std::set<std::string> filesin(const fs::path& path)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.insert(entry.path().filename().string());
    return names;
}

// A one-shot dry run whose data folder another file names: while it runs,
// `valtorin status` from the program's folder finds it; afterwards the
// program's folder holds only what the test put there, and the data folder
// the log, the drift file, the status file and the lock.
void runwithdatafolder(te2erun& run)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    run.serveron({&peer});
    run.start({"--dry-run=+1.5"});
    ASSERT_TRUE(run.waitforlog("starting", 30)) << "no log in " << run.datafolder.string();
    tfinishedrun running = run.runtoend({"status"});
    EXPECT_EQ(statusvalue(running.out, "instance"), "running") << running.out;
    EXPECT_EQ(statusvalue(running.out, "state"), "running") << running.out;
    ASSERT_TRUE(run.finish(90));
    EXPECT_EQ(run.child.exitcode, 0);
    EXPECT_EQ(run.count("adjust "), 1);

    std::set<std::string> placed = {"valtorin.ini", "servers.ini", fs::path(VALTORIN_BINARY).filename().string()};
    if (fs::exists(run.folder / "valtorin.nt"))
        placed.insert("valtorin.nt");
    EXPECT_EQ(filesin(run.folder), placed);
    const std::set<std::string> written
        = {"valtorin.log", "valtorin_drift.txt", "valtorin_status.txt", "valtorin.lock"};
    EXPECT_EQ(filesin(run.datafolder), written);

    tfinishedrun after = run.runtoend({"status"});
    EXPECT_EQ(after.exitcode, 3);
    EXPECT_EQ(statusvalue(after.out, "instance"), "not running") << after.out;
    EXPECT_EQ(statusvalue(after.out, "state"), "stopped") << after.out;
    EXPECT_EQ(statusvalue(after.out, "synchronised"), "yes") << after.out;
}

TEST_F(E2eControl, TheDataFolderOptionHoldsEveryFileTheRunWrites)
{
    datafolder = folder.string() + "-data";
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=" + datafolder.string() + "\r\n");
    runwithdatafolder(*this);
}

// The marker keeps its first line as it is; its DataFolder line names the
// folder when the settings do not.
TEST_F(E2eControl, TheMarkersDataFolderLineHoldsEveryFileTheRunWrites)
{
    datafolder = folder.string() + "-data";
    fs::create_directory(datafolder);
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    writefile("valtorin.nt",
        "The presence of this file causes Valtorin to attempt to run as NT service.\r\nDataFolder="
            + datafolder.string() + "\r\n");
    runwithdatafolder(*this);
}

// The marker's StatusFile puts the status where every user may read it; a
// run by hand while that folder is gone (it exists only while the service
// runs) keeps it in the data folder, where status finds it.
TEST_F(E2eControl, TheMarkersStatusFileIsUsedWhereItsFolderExistsAndTheDataFoldersOtherwise)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    writefile("valtorin.ini", "UpdateOnce=1\r\n");
    const fs::path published = folder.string() + "-run";
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "with its folder" : "without its folder");
        std::error_code ignored;
        fs::remove_all(published, ignored);
        fs::remove(folder / "valtorin_status.txt", ignored);
        if (present)
            fs::create_directory(published);
        writefile("valtorin.nt",
            "The presence of this file causes Valtorin to attempt to run as NT service.\r\nStatusFile="
                + (published / "status").string() + "\r\n");
        start({"--dry-run=+1"});
        ASSERT_TRUE(finish(90));
        EXPECT_EQ(child.exitcode, 0);
        EXPECT_EQ(fs::exists(published / "status"), present);
        EXPECT_EQ(fs::exists(folder / "valtorin_status.txt"), !present);
        tfinishedrun after = runtoend({"status"});
        EXPECT_EQ(after.exitcode, 3) << after.out << after.err;
        EXPECT_EQ(statusvalue(after.out, "state"), "stopped") << after.out;
        EXPECT_EQ(statusvalue(after.out, "synchronised"), "yes") << after.out;
    }
    fs::remove_all(published);
}

// A name that is not an absolute path is no folder of ours: the program's
// folder is used, and the log says why.
TEST_F(E2eControl, ARelativeDataFolderIsIgnoredWithAWarning)
{
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=data\r\n");
    start({"--dry-run"});
    ASSERT_TRUE(finish(90));
    EXPECT_FALSE(fs::exists(folder / "data"));
    EXPECT_EQ(find("valtorin.ini: DataFolder \"data\" is not an absolute path, ignored").category, 6);
}

// A data folder that cannot be made (its parent is missing): the console
// lines of the run name that folder, not the program's.
TEST_F(E2eControl, ADataFolderThatCannotBeMadeIsNamedInTheConsoleLines)
{
    const fs::path missing = fs::path(folder.string() + "-missing") / "data";
    writefile("valtorin.ini", "UpdateOnce=1\r\nDataFolder=" + missing.string() + "\r\n");
    writefile("servers.ini", "");
    const tfinishedrun run = runtoend({"--dry-run"});
    ASSERT_TRUE(run.ended);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_NE(run.err.find((missing / "valtorin_status.txt").string() + " cannot be written;"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("this folder"), std::string::npos) << run.err;
}

// The lock file names the instance's process; deleted (where the system
// lets it be deleted at all), it is made again with the instance's id at
// its next tick, and a second instance then finds the folder taken.
TEST_F(E2eControl, ADeletedLockFileIsMadeAgainAndLetsNoSecondInstanceRun)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    const std::string pid = statusvalue(readfile("valtorin_status.txt"), "pid");
    EXPECT_EQ(readfile("valtorin.lock"), pid + "\n");
    std::error_code error;
    const bool removed = fs::remove(folder / "valtorin.lock", error);
    // Windows keeps the file of an open lock; elsewhere it goes.
    EXPECT_EQ(removed, !windowsbuild) << error.message();
    for (int attempt = 0; attempt < 30 && readfile("valtorin.lock").empty(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(readfile("valtorin.lock"), pid + "\n");
    const std::string logbefore = readfile("valtorin.log");
    tfinishedrun second = runtoend({"--dry-run"}, 30);
    ASSERT_TRUE(second.ended);
    EXPECT_EQ(second.exitcode, 3);
    EXPECT_TRUE(second.err.find("another instance is running in this folder") != std::string::npos) << second.err;
    EXPECT_EQ(readfile("valtorin.log").substr(0, logbefore.size()), logbefore);
    EXPECT_EQ(readfile("valtorin.log").find("starting", logbefore.size()), std::string::npos);
    tfinishedrun status = runtoend({"status"});
    EXPECT_EQ(statusvalue(status.out, "instance"), "running") << status.out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A dry run 2 s off, asked to synchronise during its start-up delay: the
// first cycle starts at once and the command prints its step; asked again,
// the clock is already within 1 ms.
TEST_F(E2eControl, AResyncDuringTheStartUpDelayStartsTheFirstCycleAtOnce)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    const double asked = realnow();
    tfinishedrun first = runtoend({"resync"});
    const double answered = realnow();
    ASSERT_TRUE(first.ended);
    EXPECT_EQ(first.exitcode, 0) << first.out << first.err;
    const std::string stepped = "stepped the clock by ";
    ASSERT_TRUE(first.out.starts_with(stepped)) << first.out;
    timefloat step = 0;
    ASSERT_TRUE(
        parsefloat(first.out.substr(stepped.size(), first.out.find(' ', stepped.size()) - stepped.size()), step))
        << first.out;
    EXPECT_NEAR(step, -2, offsettolerance);
    EXPECT_EQ(statusvalue(readfile("valtorin_status.txt"), "synchronised"), "yes");
    // Without the request the first query would wait some 15 s.
    ASSERT_EQ(peer.requestcount(), static_cast<int>(burstrequests));
    EXPECT_LT(answered - asked, 10);
    EXPECT_EQ(find("resync requested").category, 3);

    tfinishedrun again = runtoend({"resync"});
    EXPECT_EQ(again.exitcode, 0) << again.out << again.err;
    // What the step left is the measurement's own error: within a
    // millisecond, or on a loaded machine a little more, which is slewed.
    EXPECT_TRUE(again.out.starts_with("already within 1 ms") || again.out.starts_with("slewed the clock by "))
        << again.out;
    EXPECT_EQ(peer.requestcount(), static_cast<int>(2 * burstrequests));

    // Two requests at once are served by one cycle.
    tchild one, two;
    launch({"resync"}, one);
    launch({"resync"}, two);
    ASSERT_TRUE(waitchild(one, 60) && waitchild(two, 60));
    EXPECT_EQ(one.exitcode, 0);
    EXPECT_EQ(two.exitcode, 0);
    EXPECT_EQ(peer.requestcount(), static_cast<int>(3 * burstrequests));
    const std::vector<tpeerrequest>& requests = peer.stop();
    EXPECT_LT(requests.front().receivedat - asked, 5);
}

TEST_F(E2eControl, AResyncAgainstASilentServerSaysWhyAndEndsWithOne)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "TimeOut=1\r\n");
    serveron({&silent});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun run = runtoend({"resync"});
    EXPECT_EQ(run.exitcode, 1);
    EXPECT_TRUE(run.out.starts_with("not synchronised: got no valid response from any server")) << run.out << run.err;
    tfinishedrun waited = runtoend({"wait", "2"});
    EXPECT_EQ(waited.exitcode, 1);
    EXPECT_TRUE(contains(waited.err, "not synchronised within 2 s")) << waited.err;
}

// A request while a cycle waits for its reply does not cut that cycle: the
// reply is taken, and the next cycle follows at once for the request.
TEST_F(E2eControl, AResyncDuringACycleLetsItEndAndStartsTheNext)
{
    tntppeer late(0, 2, {{tpeerfault::late, "", 2.5}, {tpeerfault::none}});
    ASSERT_TRUE(late.serving());
    writefile("valtorin.ini", "TimeOut=6\r\nMaxLag=5\r\n");
    serveron({&late});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    for (int attempt = 0; attempt < 300 && late.requestcount() == 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(late.requestcount(), 1);
    tfinishedrun run = runtoend({"resync"});
    EXPECT_EQ(run.exitcode, 0) << run.out << run.err;
    EXPECT_EQ(late.requestcount(), static_cast<int>(2 * burstrequests));
    EXPECT_EQ(count("timeout "), 0);
    expectinorder(messages(), {"resync requested", "difference ", "-", "difference ", "-"});
}

// A request one second into a long cycle waits for that cycle to end and
// then for the whole cycle that serves it: two silent lines and one that
// answers only its second query, at TimeOut=30, keep the first cycle 93 s
// long and the serving one 63 s, longer together than a cycle's bound.
TEST_F(E2eControl, AResyncWaitsForTheCycleThatServesItHoweverLongTheCycleBeforeIt)
{
    tntppeer first(0, 2, {{tpeerfault::silent}}), second(0, 2, {{tpeerfault::silent}});
    tntppeer good(0, 2, {{tpeerfault::silent}, {tpeerfault::none}});
    ASSERT_TRUE(first.serving() && second.serving() && good.serving());
    writefile("valtorin.ini", "TimeOut=30\r\n");
    serveron({&first, &second, &good});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    for (int attempt = 0; attempt < 300 && first.requestcount() == 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(first.requestcount(), 1);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    tfinishedrun run = runtoend({"resync"}, 200);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exitcode, 0) << run.out << run.err;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^stepped the clock by -(1\\.99|2\\.00)"))) << run.out;
    // One request lost in the first cycle, a burst answered in the second.
    EXPECT_EQ(good.requestcount(), static_cast<int>(1 + burstrequests));
    EXPECT_EQ(statusvalue(readfile("valtorin_status.txt"), "cycles"), "2");
}

// The richer status after a synchronisation: the client's own stratum and
// reference (the time server is off), the root delay and dispersion it has
// through the peer, which server the mean used; and the same as one JSON
// object, which Python's json module reads where it is installed.
TEST_F(E2eControl, TheStatusSaysTheReferenceAndItsJsonFormReadsBack)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    ASSERT_EQ(runtoend({"resync"}).exitcode, 0);
    tfinishedrun status = runtoend({"status"});
    EXPECT_EQ(status.exitcode, 0) << status.out;
    EXPECT_EQ(statusvalue(status.out, "stratum"), "3");
    EXPECT_EQ(statusvalue(status.out, "reference"), "127.0.0.1");
    EXPECT_EQ(statusvalue(status.out, "leap_indicator"), "0");
    EXPECT_EQ(statusvalue(status.out, "root_dispersion"), "0.003906");
    timefloat rootdelay = 0;
    ASSERT_TRUE(parsefloat(statusvalue(status.out, "root_delay"), rootdelay)) << status.out;
    EXPECT_GE(rootdelay, 0.0078125L);
    EXPECT_LT(rootdelay, 0.5L);
    EXPECT_EQ(statusvalue(status.out, "servers_used"), "1");
    EXPECT_EQ(statusvalue(status.out, "falsetickers"), "0");
    EXPECT_TRUE(contains(status.out, " mean=used")) << status.out;

    tfinishedrun json = runtoend({"status", "--json"});
    EXPECT_EQ(json.exitcode, 0);
    for (const char* part : {"{\"instance\": \"running\", \"running\": true, \"age_seconds\": ", "\"stratum\": 3,",
             "\"reference\": \"127.0.0.1\",", "\"leap_indicator\": 0,", "\"root_dispersion\": 0.003906,",
             "\"synchronised\": true,", "\"server\": [{\"host\": \"127.0.0.1\", \"port\": ",
             "\"outcome\": \"reply\", \"offset\": ", "\"mean\": \"used\"}]}"})
        EXPECT_TRUE(contains(json.out, part)) << part << "\n" << json.out;
    if (windowsbuild || !fs::exists("/usr/bin/python3"))
        return;
    const fs::path saved = folder.string() + ".out" + "/status.json";
    std::ofstream(saved, std::ios::binary) << json.out;
    const std::string check
        = "import json, sys\n"
          "d = json.load(open(sys.argv[1]))\n"
          "assert d['instance'] == 'running' and d['running'] is True and d['reference'] == '127.0.0.1'\n"
          "assert d['leap_indicator'] == 0 and d['synchronised'] is True and d['servers'] == 1\n"
          "assert d['last_offset'] < -1.9 and d['next_cycle_unix'] > 0 and d['dry_run_offset'] == 2\n"
          "assert d['dry_run'] is True and d['reason'] is None and type(d['stratum']) is int\n"
          "assert type(d['pid']) is int and type(d['drift_ppm']) is float and type(d['version']) is str\n"
          "assert type(d['cycles']) is int and type(d['last_sync']) is str and type(d['age_seconds']) is int\n"
          "s = d['server'][0]\n"
          "assert s['outcome'] == 'reply' and s['mean'] == 'used' and abs(s['offset'] + 2) < 0.1\n"
          "assert type(s['port']) is int and s['port'] > 0 and s['stratum'] == 2 and type(s['lag']) is float\n";
    tchild python;
    ASSERT_TRUE(startchild("/usr/bin/python3", {"-c", check, saved.string()}, python));
    ASSERT_TRUE(waitchild(python, 30));
    EXPECT_EQ(python.exitcode, 0) << json.out;
}

TEST_F(E2eControl, WaitReturnsOnceTheFirstCycleSynchronised)
{
    tntppeer peer(0, 2);
    ASSERT_TRUE(peer.serving());
    serveron({&peer});
    start({"--dry-run=+2"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun waited = runtoend({"wait", "40", "--verbose"});
    EXPECT_EQ(waited.exitcode, 0) << waited.err;
    EXPECT_EQ(waited.out.substr(0, 12), "synchronised");
    EXPECT_EQ(statusvalue(readfile("valtorin_status.txt"), "synchronised"), "yes");
    EXPECT_EQ(count("adjust "), 1);
    tfinishedrun quiet = runtoend({"wait"});
    EXPECT_EQ(quiet.exitcode, 0);
    EXPECT_EQ(quiet.out, "");
}

// A status file that is cut, binary or being replaced is no answer: wait
// goes on until its time is up, and status prints only whole lines of it.
TEST_F(E2eControl, ACutOrBinaryStatusFileFoolsNeitherWaitNorStatus)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    serveron({&silent});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    const std::string whole = readfile("valtorin_status.txt");
    const std::string claimed = std::regex_replace(whole, std::regex("synchronised: no"), "synchronised: yes");
    const std::vector<std::string> forms = {claimed.substr(0, claimed.find("\nnext_cycle") + 1) + "next_cyc",
        std::string("\0\xff\x01synchronised: yes\n", 21), "state: running\nsynchronised: yes"};
    std::atomic<bool> replacing{true};
    std::thread writer([&] {
        for (size_t round = 0; replacing; ++round) {
            std::ofstream(folder / "valtorin_status.txt.new", std::ios::binary) << forms[round % forms.size()];
            std::error_code ignored;
            fs::rename(folder / "valtorin_status.txt.new", folder / "valtorin_status.txt", ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    tfinishedrun waited = runtoend({"wait", "2"});
    tfinishedrun status = runtoend({"status"});
    replacing = false;
    writer.join();
    EXPECT_EQ(waited.exitcode, 1) << waited.out;
    EXPECT_TRUE(status.out.ends_with("\n")) << status.out;
    EXPECT_EQ(status.out.find("next_cyc\n"), std::string::npos);
    EXPECT_EQ(status.out.find("next_cyc", status.out.size() - 9), std::string::npos) << status.out;
    EXPECT_FALSE(finish(0));
}

// What lies in the status file's place is read only when it is a regular
// file, shown only as printable text, and believed only when the process it
// names holds the instance lock: a FIFO or a folder blocks neither status
// nor wait, control bytes reach no terminal, and a forged "synchronised: yes"
// of another process makes neither command succeed. The one server stays
// silent for TimeOut=60, so the instance writes no status of its own meanwhile.
TEST_F(E2eControl, AFifoControlBytesOrAForgedFileFoolNeitherStatusNorWait)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "TimeOut=60\r\n");
    serveron({&silent});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    const fs::path statusfile = folder / "valtorin_status.txt";
    const std::string whole = readfile("valtorin_status.txt");
    ASSERT_FALSE(statusvalue(whole, "pid").empty()) << whole;
    std::string forged = std::regex_replace(whole, std::regex("\npid: [0-9]+\n"), "\npid: 1\n");
    forged = std::regex_replace(forged, std::regex("synchronised: no\nreason: [^\n]*\n"),
        "synchronised: yes\nreason: \x1b]0;owned\x07\x1b[2J\n");
    auto place = [&](const std::string& text) {
        std::ofstream(folder / "forged.new", std::ios::binary) << text;
        fs::rename(folder / "forged.new", statusfile);
    };

    place(forged);
    tfinishedrun status = runtoend({"status"});
    EXPECT_EQ(status.exitcode, 3) << status.out;
    EXPECT_EQ(statusvalue(status.out, "instance"), "not running") << status.out;
    EXPECT_EQ(status.out.find_first_of("\x1b\x07"), std::string::npos) << status.out;
    EXPECT_TRUE(contains(status.out, "reason: \\x1b]0;owned\\x07\\x1b[2J")) << status.out;
    tfinishedrun json = runtoend({"status", "--json"});
    EXPECT_EQ(json.exitcode, 3);
    EXPECT_TRUE(contains(json.out, "\"running\": false")) << json.out;
    EXPECT_TRUE(contains(json.out, "\\u001b]0;owned\\u0007")) << json.out;
    tfinishedrun waited = runtoend({"wait", "2"});
    EXPECT_EQ(waited.exitcode, 1) << waited.out;

    // A link (to a file the reader could read), a FIFO and a folder, each
    // where the platform can make it: Wine makes a link a Unix one, which
    // its programs then follow as a file, so only POSIX has the link.
    const std::vector<std::pair<std::string, std::function<bool()>>> kinds = {
        {"link",
            [&] {
                if (windowsbuild)
                    return false;
                std::error_code error;
                fs::create_symlink(folder / "valtorin.ini", statusfile, error);
                return !error;
            }},
        {"fifo", [&] { return makefifo(statusfile.string()); }},
        {"folder", [&] { return fs::create_directory(statusfile); }},
    };
    for (const auto& [kind, place] : kinds) {
        std::error_code ignored;
        fs::remove(statusfile, ignored);
        if (!place())
            continue;
        for (const std::vector<std::string>& args :
            std::vector<std::vector<std::string>>{{"status"}, {"status", "--json"}, {"wait", "2"}}) {
            tfinishedrun run = runtoend(args, 20);
            ASSERT_TRUE(run.ended) << kind << ": " << args[0] << " blocked";
            EXPECT_EQ(run.exitcode, args[0] == "wait" ? 1 : 4) << kind << ": " << args[0] << "\n" << run.out;
        }
    }
    tfinishedrun unreadable = runtoend({"status"});
    EXPECT_TRUE(contains(unreadable.err, "not a regular file")) << unreadable.err;
    EXPECT_EQ(statusvalue(unreadable.out, "instance"), "unknown") << unreadable.out;
    fs::remove(statusfile);
    EXPECT_FALSE(finish(0));
}

// stop ends the instance in order; without an instance every command that
// reaches one ends with 1.
TEST_F(E2eControl, StopEndsTheInstanceInOrder)
{
    writefile("valtorin.ini", "AdjustDrift=1\r\n");
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 30));
    tfinishedrun stopped = runtoend({"stop"});
    EXPECT_EQ(stopped.exitcode, 0) << stopped.err;
    EXPECT_TRUE(stopped.out.starts_with("stopped")) << stopped.out;
    ASSERT_TRUE(finish(10));
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("stopping"), 1);
    EXPECT_EQ(statusvalue(readfile("valtorin_status.txt"), "state"), "stopped");
    EXPECT_FALSE(readfile("valtorin_drift.txt").empty());
    for (const std::vector<std::string>& args :
        std::vector<std::vector<std::string>>{{"stop"}, {"resync"}, {"wait", "1"}}) {
        tfinishedrun none = runtoend(args);
        EXPECT_EQ(none.exitcode, 1) << args[0];
        EXPECT_TRUE(contains(none.err, "no instance is running in this folder")) << args[0] << ": " << none.err;
    }
}

} // namespace
