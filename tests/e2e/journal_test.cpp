// The journal's copy of the log (POSIX only): a run whose standard error is
// the stream JOURNAL_STREAM names, as under systemd, writes the log lines of
// the categories JournalFlags selects there too, behind their priority, in
// the log's order; by default what an administrator reads at information
// level and above, never the details of each step, reply or request, while
// the file keeps every line as before; a journal that stops reading stops
// nothing but the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "e2e/e2erun.h"
#include "e2e/peersocket.h"
#include "ntp/ntppacket.h"

namespace {

namespace fs = std::filesystem;

using E2eJournal = te2erun;

// Splits at newlines and drops one trailing carriage return per line, so "a\r\nb" and "a\nb" give
// the same two lines. Blank lines are kept, and a final newline adds no extra line.
std::vector<std::string> linesof(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

int categoryof(const std::string& line)
{
    std::istringstream fields(line);
    std::string seconds, month, day, time, year;
    int category = -1;
    fields >> seconds >> month >> day >> time >> year >> category;
    return category;
}

// Starts the copied program with standard error on a file that
// JOURNAL_STREAM names, as systemd's journal stream would be.
fs::path startwithjournal(te2erun& run, tchild& child, const std::vector<std::string>& args)
{
    fs::path errfile = run.folder.string() + ".journal";
    std::ofstream(errfile).close();
    struct stat stream { };
    EXPECT_EQ(stat(errfile.c_str(), &stream), 0);
    setchildenvironment("JOURNAL_STREAM", std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino));
    fs::path binary = run.folder / "valtorin";
    fs::copy_file(VALTORIN_BINARY, binary);
    EXPECT_TRUE(startchild(binary.string(), args, child, "", errfile.string()));
    unsetenv("JOURNAL_STREAM");
    return errfile;
}

// The journal's lines of the run, and the file log's lines of the
// categories mask selects with the priority each should have there.
void journalandexpected(te2erun& run, const fs::path& errfile, uint32_t mask, std::vector<std::string>& journal,
    std::vector<std::string>& expected)
{
    std::ifstream in(errfile, std::ios::binary);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    in.close();
    fs::remove(errfile);
    for (const std::string& line : linesof(err))
        if (line.starts_with("<"))
            journal.push_back(line);
    for (const std::string& line : linesof(run.readfile("valtorin.log"))) {
        const int category = categoryof(line);
        if (category < 0 || ((mask >> category) & 1) == 0)
            continue;
        const int priority = category == 6 ? 3 : category == 11 ? 4 : category == 0 || category >= 7 ? 7 : 6;
        // Built in steps: GCC 12's overlap check misreads "<" + a temporary at -O3.
        std::string withpriority = "<";
        withpriority += std::to_string(priority);
        withpriority += ">";
        expected.push_back(withpriority + line);
    }
}

bool anymatch(const std::vector<std::string>& lines, const std::string& pattern)
{
    for (const std::string& line : lines)
        if (std::regex_search(line, std::regex(pattern)))
            return true;
    return false;
}

// A settings line naming no option, a value that is refused and a cycle
// whose one server never answers; JournalFlags=-1 asks for every category.
TEST_F(E2eJournal, EveryLogLineReachesTheJournalWithItsPriorityInOrderWhenAsked)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\nTimeOut=1\r\nNoSuchOption=1\r\nMaxLag=abc\r\nJournalFlags=-1\r\n");
    serveron({&silent});
    tchild run;
    const fs::path errfile = startwithjournal(*this, run, {"--dry-run"});
    ASSERT_TRUE(waitchild(run, 120));
    std::vector<std::string> journal, expected;
    journalandexpected(*this, errfile, ~0u, journal, expected);
    EXPECT_EQ(journal, expected);
    for (const char* message : {"<3>.* 6 - valtorin.ini line 3: .*names no option",
             "<3>.* 6 - valtorin.ini line 4: MaxLag value", "<3>.* 6 - timeout 127.0.0.1:",
             "<3>.* 6 - got no valid response from any server", "<6>.* 3 - starting", "<6>.* 2 - -$"})
        EXPECT_TRUE(anymatch(journal, message)) << message;
}

// At the default settings, with the time server answering a stream of
// requests: the journal holds the administrator's lines (start, stop, the
// step, the warnings) and no line of the details or of a request, while the
// file log holds them all.
TEST_F(E2eJournal, TheDefaultJournalGetsNoDetailAndNoRequestUnderLoad)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    tntppeer peer(0, 1);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini",
        "UpdateOnce=1\r\nServer=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port)
            + "\r\nNoSuchOption=1\r\n");
    serveron({&peer});
    tchild run;
    const fs::path errfile = startwithjournal(*this, run, {"--dry-run=+1.5"});
    std::atomic<bool> sending{true};
    std::thread client([&] {
        tpeerfd fd = peeropen(tpeeraddr{}, 100);
        uint8_t request[48] = {makelivnmode(leapnone, 4, modeclient)};
        while (sending && fd >= 0) {
            peersend(fd, request, sizeof request, tpeeraddr{false, 0x7f000001, port});
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0)
            peerclose(fd);
    });
    const bool ended = waitchild(run, 120);
    sending = false;
    client.join();
    ASSERT_TRUE(ended);
    std::vector<std::string> journal, expected;
    journalandexpected(*this, errfile, 0x87e, journal, expected);
    EXPECT_EQ(journal, expected);
    for (const std::string& line : journal)
        EXPECT_FALSE(line.starts_with("<7>")) << line;
    for (const char* message : {"<6>.* 3 - starting", "<6>.* 3 - stopping", "<3>.* 6 - valtorin.ini line 5: "})
        EXPECT_TRUE(anymatch(journal, message)) << message;
    EXPECT_FALSE(anymatch(journal, " - incoming ")) << "a request's line reached the journal";
    const std::string log = readfile("valtorin.log");
    EXPECT_NE(log.find(" 10 - incoming "), std::string::npos) << "the file log lost its request lines";
    EXPECT_NE(log.find(" 9 - "), std::string::npos) << "the file log lost its reply details";
    EXPECT_NE(log.find(" 1 - adjust "), std::string::npos);
    int details = 0;
    for (const std::string& line : linesof(log))
        details += categoryof(line) == 0 || (categoryof(line) >= 7 && categoryof(line) <= 10);
    std::cout << "journal lines " << journal.size() << ", file log lines " << linesof(log).size() << " (" << details
              << " of them details or requests)\n";
}

// Everything the FIFO holds now, read without waiting.
std::string drain(int fd)
{
    std::string text;
    char buffer[65536];
    for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// The journal as a FIFO that nobody reads while the time server answers
// more requests than its buffer holds lines of: the replies, the status
// file and SIGTERM go on as ever; once the FIFO is read again, the next
// line it gets is the count of the lines it missed.
TEST_F(E2eJournal, AJournalThatStopsReadingStopsOnlyTheCopy)
{
    const uint16_t port = freeport();
    ASSERT_NE(port, 0);
    writefile("valtorin.ini",
        "Server=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(port)
            + "\r\nIncomingLogLimit=0\r\nJournalFlags=-1\r\n");
    writefile("servers.ini", "");
    const fs::path fifo = folder.string() + ".journal";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct stat stream { };
    ASSERT_EQ(stat(fifo.c_str(), &stream), 0);
    setchildenvironment("JOURNAL_STREAM", std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino));
    const fs::path binary = folder / "valtorin";
    fs::copy_file(VALTORIN_BINARY, binary);
    const bool started = startchild(binary.string(), {"--dry-run"}, child, "", fifo.string());
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(started);
    ASSERT_TRUE(waitforlog("starting", 30));

    // Each request is a line of some 60 bytes, twice that with its copy: a
    // few thousand fill the FIFO's 64 KiB many times over.
    const int32_t asked = 3000;
    int32_t answered = 0;
    for (int32_t i = 0, unanswered = 0; i < asked && unanswered < 20; ++i) {
        const bool replied = askserver(port).length == 48;
        answered += replied ? 1 : 0;
        unanswered = replied ? 0 : unanswered + 1;
    }
    EXPECT_GE(answered, asked - 10) << "the server stopped answering";
    // The status file follows the answers, a tick at a time.
    bool statusfollows = false;
    for (int i = 0; i < 100 && !statusfollows; ++i) {
        const std::string status = readfile("valtorin_status.txt");
        const size_t at = status.find("\nrequests_answered: ");
        statusfollows = at != std::string::npos && std::atoi(status.c_str() + at + 20) >= answered;
        if (!statusfollows)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(statusfollows) << readfile("valtorin_status.txt");

    const std::string stalled = drain(reader);
    EXPECT_EQ(stalled.find(" log lines were not copied to the journal"), std::string::npos);
    ASSERT_EQ(askserver(port).length, 48);
    ASSERT_TRUE(waitforlog("incoming ", 10, answered + 1));
    std::string resumed;
    for (int i = 0; i < 50 && resumed.find("\n<7>") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        resumed += drain(reader);
    }
    const std::regex lostline("(^|\n)<4>valtorin: ([0-9]+) log lines were not copied to the journal while it was not "
                              "reading; valtorin.log holds them\n<[0-7]>");
    std::smatch lost;
    ASSERT_TRUE(std::regex_search(resumed, lost, lostline)) << resumed.substr(0, 2000);
    // What the FIFO got and what was counted as lost make up every line of
    // the log, read when the FIFO has nothing more.
    size_t logged = 0;
    for (std::string more = "x"; !more.empty(); resumed += more) {
        logged = log().size();
        more = drain(reader);
    }
    const auto copied
        = std::count(stalled.begin(), stalled.end(), '\n') + std::count(resumed.begin(), resumed.end(), '\n') - 1;
    EXPECT_EQ(copied + std::stoll(lost[2].str()), static_cast<int64_t>(logged)) << "lines lost or copied twice";

    kill(static_cast<pid_t>(child.id), SIGTERM);
    ASSERT_TRUE(waitchild(child, 10)) << "SIGTERM did not end the run";
    EXPECT_EQ(child.exitcode, 0);
    EXPECT_EQ(count("stopping"), 1);
    EXPECT_NE(drain(reader).find(" 3 - stopping\n"), std::string::npos);
    close(reader);
    fs::remove(fifo);
}

} // namespace
