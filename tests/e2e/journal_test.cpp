// The journal's copy of the log (POSIX only): a run whose standard error is
// the stream JOURNAL_STREAM names, as under systemd, writes every log line
// there too, behind its priority, in the log's order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "e2e/e2erun.h"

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

// A settings line naming no option, a value that is refused and a cycle
// whose one server never answers.
TEST_F(E2eJournal, EveryLogLineReachesTheJournalWithItsPriorityInOrder)
{
    tntppeer silent(0, 2, {{tpeerfault::silent}});
    ASSERT_TRUE(silent.serving());
    writefile("valtorin.ini", "UpdateOnce=1\r\nTimeOut=1\r\nNoSuchOption=1\r\nMaxLag=abc\r\n");
    serveron({&silent});
    fs::path errfile = folder.string() + ".journal";
    // The file has to exist before stat can read the device and inode that JOURNAL_STREAM is built
    // from, and the child is given this same file for its error output.
    std::ofstream(errfile).close();
    struct stat stream { };
    ASSERT_EQ(stat(errfile.c_str(), &stream), 0);
    setchildenvironment("JOURNAL_STREAM", std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino));
    fs::path binary = folder / "valtorin";
    fs::copy_file(VALTORIN_BINARY, binary);
    tchild run;
    ASSERT_TRUE(startchild(binary.string(), {"--dry-run"}, run, "", errfile.string()));
    // Takes the variable out of this process again, so that children started later do not inherit
    // it.
    unsetenv("JOURNAL_STREAM");
    ASSERT_TRUE(waitchild(run, 120));
    std::ifstream in(errfile, std::ios::binary);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    fs::remove(errfile);

    std::vector<std::string> journal;
    for (const std::string& line : linesof(err))
        if (line.starts_with("<"))
            journal.push_back(line);
    std::vector<std::string> expected;
    for (const std::string& line : linesof(readfile("valtorin.log"))) {
        std::istringstream fields(line);
        std::string seconds, month, day, time, year;
        int category = -1;
        fields >> seconds >> month >> day >> time >> year >> category;
        // 6 gives 3, 11 gives 4, 0 and the rest from 7 up give 7, and 1 to 5 give 6. The test for
        // 11 must precede the one for 7 and up. A line too short to hold a category keeps -1 and
        // gives 6.
        const int priority = category == 6 ? 3 : category == 11 ? 4 : category == 0 || category >= 7 ? 7 : 6;
        std::string prefixed = "<";
        prefixed += std::to_string(priority);
        expected.push_back(prefixed + ">" + line);
    }
    EXPECT_EQ(journal, expected) << err;
    // Two empty lists would also compare equal above, so these patterns prove that certain
    // messages were really written, errors at priority 3 and ordinary ones at 6.
    for (const char* message : {"<3>.* 6 - valtorin.ini line 3: .*names no option",
             "<3>.* 6 - valtorin.ini line 4: MaxLag value", "<3>.* 6 - timeout 127.0.0.1:",
             "<3>.* 6 - got no valid response from any server", "<6>.* 3 - starting", "<6>.* 2 - -$"}) {
        bool found = false;
        for (const std::string& line : journal)
            found = found || std::regex_search(line, std::regex(message));
        EXPECT_TRUE(found) << message << "\n" << err;
    }
}

} // namespace
