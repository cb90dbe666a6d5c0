// The command line as a table: every known form with the road it takes, and
// the forms a user might guess (other letter cases, other spellings of the
// dry-run option, offsets that are not numbers) each a usage error; a
// command line far too long or holding binary bytes is one too.
#include <gtest/gtest.h>

#include "shell/commandline.h"

namespace {

// One row of the table. The members after road have defaults, so a row gives just what its form
// sets; a row that leaves them out still checks that autostart and dryrun stay off and the offset
// stays zero.
struct tcommandcase {
    std::vector<std::string> args;
    troad road;
    bool autostart = false;
    bool dryrun = false;
    timefloat offset = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// tcommandcase; otherwise a failing row prints as raw bytes. The quotes keep an empty argument
// apart from no argument: {""} prints as { "" } and {} as { }.
void PrintTo(const tcommandcase& c, std::ostream* out)
{
    *out << "{";
    for (const std::string& arg : c.args)
        *out << " \"" << arg << "\"";
    *out << " }";
}

// Both instantiations below run through this one fixture, so accepted and refused forms meet the
// same five expectations.
class CommandLineTable : public ::testing::TestWithParam<tcommandcase> { };

TEST_P(CommandLineTable, EachFormTakesItsRoadOrIsAUsageError)
{
    const tcommandcase& expected = GetParam();
    tcommandline commandline = parsecommandline(expected.args);
    EXPECT_EQ(commandline.road, expected.road);
    // A usage row expects false here as well, so a line that fails late must not leave behind what
    // was read before the failure: {"install", "auto", "more"} has passed "auto" by the time
    // "more" is refused, yet autostart must be false.
    EXPECT_EQ(commandline.autostart, expected.autostart);
    EXPECT_EQ(commandline.dryrun, expected.dryrun);
    // The comparison is exact, which is why the rows write fractions as long double literals: -0.3
    // has no exact binary form, and a plain double literal could differ from a value parsed at
    // higher precision.
    EXPECT_EQ(commandline.dryrunoffset, expected.offset);
    // Checks both directions: a usage error must give a reason, and an accepted line must leave
    // error empty.
    EXPECT_EQ(commandline.error.empty(), expected.road != troad::usage) << commandline.error;
}

// The rows for --servers, --no-firewall, --json, --verbose and the wait seconds check here just
// that the form is accepted; the values they set are checked in the separate tests below.
INSTANTIATE_TEST_SUITE_P(KnownForms, CommandLineTable,
    ::testing::Values(tcommandcase{{}, troad::run}, tcommandcase{{"--dry-run"}, troad::run, false, true, 0},
        tcommandcase{{"--dry-run=+2.5"}, troad::run, false, true, 2.5L},
        tcommandcase{{"--dry-run=-0.3"}, troad::run, false, true, -0.3L},
        tcommandcase{{"--dry-run=1e9"}, troad::run, false, true, 1e9L}, tcommandcase{{"install"}, troad::install},
        tcommandcase{{"install", "auto"}, troad::install, true},
        tcommandcase{{"install", "--dry-run"}, troad::install, false, true, 0},
        tcommandcase{{"install", "auto", "--dry-run=+2.5"}, troad::install, true, true, 2.5L},
        tcommandcase{
            {"install", "--servers=127.0.0.1,::1", "--no-firewall", "--dry-run"}, troad::install, false, true, 0},
        tcommandcase{{"install", "auto", "--no-firewall"}, troad::install, true},
        tcommandcase{{"uninstall"}, troad::uninstall}, tcommandcase{{"status"}, troad::status},
        tcommandcase{{"--help"}, troad::help}, tcommandcase{{"-h"}, troad::help}, tcommandcase{{"/?"}, troad::help},
        tcommandcase{{"--version"}, troad::version}, tcommandcase{{"status", "--json"}, troad::status},
        tcommandcase{{"resync"}, troad::resync}, tcommandcase{{"stop"}, troad::stop},
        tcommandcase{{"wait"}, troad::wait}, tcommandcase{{"wait", "30"}, troad::wait},
        tcommandcase{{"wait", "--verbose", "0"}, troad::wait}));

// Several rows sit just beyond an accepted neighbour in KnownForms: 1e9 is a valid offset but
// 1.5e9 is not, "auto" is valid directly after install but not after --dry-run, and wait takes 0
// but neither -1 nor 86401. When a limit or an order changes, both tables need a look.
INSTANTIATE_TEST_SUITE_P(UsageErrors, CommandLineTable,
    ::testing::Values(tcommandcase{{"--dryrun"}, troad::usage}, tcommandcase{{"--DRY-RUN"}, troad::usage},
        tcommandcase{{"-n"}, troad::usage}, tcommandcase{{"Install"}, troad::usage},
        tcommandcase{{"INSTALL", "auto"}, troad::usage}, tcommandcase{{"Uninstall"}, troad::usage},
        tcommandcase{{"--dry-run=abc"}, troad::usage}, tcommandcase{{"--dry-run=2,5"}, troad::usage},
        tcommandcase{{"--dry-run="}, troad::usage}, tcommandcase{{"--dry-run=inf"}, troad::usage},
        tcommandcase{{"--dry-run=1.5e9"}, troad::usage}, tcommandcase{{"--dry-runs"}, troad::usage},
        tcommandcase{{"--dry-run", "--dry-run"}, troad::usage}, tcommandcase{{"--dry-run", "install"}, troad::usage},
        tcommandcase{{"install", "AUTO"}, troad::usage}, tcommandcase{{"install", "demand"}, troad::usage},
        tcommandcase{{"install", "--dry-run", "auto"}, troad::usage},
        tcommandcase{{"install", "auto", "more"}, troad::usage},
        tcommandcase{{"install", "--servers=a", "--servers=b"}, troad::usage},
        tcommandcase{{"install", "--no-firewall", "--no-firewall"}, troad::usage},
        tcommandcase{{"install", "--servers"}, troad::usage}, tcommandcase{{"install", "--firewall"}, troad::usage},
        tcommandcase{{"uninstall", "auto"}, troad::usage}, tcommandcase{{"uninstall", "--dry-run"}, troad::usage},
        tcommandcase{{"status", "now"}, troad::usage}, tcommandcase{{"--help", "install"}, troad::usage},
        tcommandcase{{"auto", "install"}, troad::usage}, tcommandcase{{""}, troad::usage},
        tcommandcase{{"status", "--json", "--json"}, troad::usage}, tcommandcase{{"status", "--JSON"}, troad::usage},
        tcommandcase{{"Resync"}, troad::usage}, tcommandcase{{"resync", "now"}, troad::usage},
        tcommandcase{{"stop", "--dry-run"}, troad::usage}, tcommandcase{{"wait", "-1"}, troad::usage},
        tcommandcase{{"wait", "86401"}, troad::usage}, tcommandcase{{"wait", "1.5"}, troad::usage},
        tcommandcase{{"wait", "30", "30"}, troad::usage},
        tcommandcase{{"wait", "--verbose", "--verbose"}, troad::usage}));

TEST(CommandLine, WaitTakesItsSecondsAndVerboseInEitherOrder)
{
    // With no number given, wait falls back to 60 seconds.
    EXPECT_EQ(parsecommandline({"wait"}).waitseconds, 60);
    // The switch stands before the number here, so the parser cannot take the first argument after
    // "wait" for the seconds without looking at it.
    tcommandline both = parsecommandline({"wait", "--verbose", "30"});
    EXPECT_EQ(both.waitseconds, 30);
    EXPECT_TRUE(both.verbose);
    EXPECT_FALSE(parsecommandline({"wait", "30"}).verbose);
    EXPECT_TRUE(parsecommandline({"status", "--json"}).json);
    EXPECT_FALSE(parsecommandline({"status"}).json);
}

TEST(CommandLine, AnInstalledDryRunKeepsItsArgumentAsGiven)
{
    // The argument is kept as text and not rebuilt from the parsed offset, so the plus sign
    // survives; a bare --dry-run likewise stays without "=0". An empty string means that no dry
    // run was asked for.
    EXPECT_EQ(parsecommandline({"install", "--dry-run=+2.5"}).dryrunargument, "--dry-run=+2.5");
    EXPECT_EQ(parsecommandline({"install", "auto", "--dry-run"}).dryrunargument, "--dry-run");
    EXPECT_EQ(parsecommandline({"install"}).dryrunargument, "");
}

TEST(CommandLine, HugeAndBinaryCommandLinesAreUsageErrorsWithAShortPrintableReason)
{
    std::string binary;
    // The count runs in an int because a char cannot reach 256. It starts at 1, so the string
    // holds each byte value but NUL, control characters and bytes above 126 included.
    for (int c = 1; c < 256; ++c)
        binary += static_cast<char>(c);
    // The bad input comes in different places: one option repeated 10000 times, a single word of 1
    // MiB, and the binary bytes as the first word, as a dry-run offset and as an argument of
    // install.
    const std::vector<std::vector<std::string>> lines = {std::vector<std::string>(10000, "--dry-run"),
        {std::string(1 << 20, 'x')}, {binary}, {"--dry-run=" + binary}, {"install", binary}};
    for (const auto& args : lines) {
        tcommandline commandline = parsecommandline(args);
        EXPECT_EQ(commandline.road, troad::usage);
        // With a limit of 120 bytes the reason cannot quote a huge argument in full.
        EXPECT_LT(commandline.error.size(), 120u) << commandline.error;
        // The test holds whether char is signed or not: a byte such as 200 is negative and fails
        // the lower bound, or stays 200 and fails the upper one. The cast through unsigned char
        // makes the failure message show it as 200 either way.
        for (char c : commandline.error)
            EXPECT_TRUE(c >= 32 && c <= 126) << static_cast<int>(static_cast<unsigned char>(c));
    }
}

TEST(CommandLine, InstallKeepsTheServerListAndTheFirewallChoice)
{
    tcommandline commandline = parsecommandline({"install", "--servers= a, b 123", "--no-firewall"});
    // The parser hands the list on untouched, with the leading blank and the blank inside "b 123";
    // it neither trims nor splits it.
    EXPECT_EQ(commandline.servers, " a, b 123");
    EXPECT_FALSE(commandline.firewall);
    // The firewall choice is on unless --no-firewall turns it off.
    EXPECT_TRUE(parsecommandline({"install"}).firewall);
}

TEST(CommandLine, TheUsageTextListsEveryWordAndExitCode)
{
    std::string text = usagetext();
    for (const char* word : {"install [auto] [--dry-run[=OFFSET]] [--servers=LIST] [--no-firewall]", "uninstall",
             "status", "--help", "-h", "/?", "--version"})
        EXPECT_NE(text.find(word), std::string::npos) << word;
    // The blanks on both sides tie the match to a column of the exit code list, so a digit
    // elsewhere in the text does not satisfy it.
    for (const char* code : {"  0  ", "  1  ", "  2  ", "  3  "})
        EXPECT_NE(text.find(code), std::string::npos) << code;
}

} // namespace
