// The settings file valtorin.ini and the option table: defaults, how each
// line sets its option, and what a damaged or odd file leaves alone.
#include "config/options.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/decimalcomma.h"
#include "config/settingstext.h"
#include "support/tempfolder.h"

namespace {

// Drives readsettings and the option table, and checks what they leave in the globals options and
// settingsstate. A typical test writes valtorin.ini into the temporary current folder, calls
// readsettings, and has expectsame compare options with a defaults() value that was changed the
// way the text should change it. The defaults are spelled out by hand here, so a default changed
// elsewhere shows as a failure. Fields not set here keep the initial values of toptions. Since the
// globals outlive a test, the fixture resets options before and after each one, and the tests
// without the fixture must put back what they change.
toptions defaults()
{
    toptions o;
    o.ApplyDrift = false;
    o.AdjustDrift = true;
    o.ServerInterface = "0.0.0.0";
    o.ServerPort = "123";
    o.Server = false;
    o.UpdateFrequency = 1024;
    o.TimeOut = 3;
    o.LogFlags = -1;
    o.UpdateOnce = false;
    o.MaxLag = 0.5L;
    o.MaxAdjustment = 1.0L;
    o.MaxDriftWeight = 10800;
    o.DriftLearnDuration = 1800;
    o.KeepReplies = 100;
    // The L suffix matters for values with no exact binary form: where long double is wider than
    // double, a plain 0.001 is rounded differently and would fail the exact comparison in
    // expectsame.
    o.MaxLagDifference = 0.001L;
    o.LogMaxSize = 16 * 1024 * 1024;
    o.FineSteps = true;
    o.JournalFlags = 2174;
    return o;
}

// Uses EXPECT rather than ASSERT, so one run reports every field that differs. The context names
// the case, because failures from the looping tests would otherwise all point at the same lines
// here. A field missing from this list can change without a test that relies on it noticing.
void expectsame(const toptions& actual, const toptions& expected, const std::string& context)
{
    EXPECT_EQ(actual.ApplyDrift, expected.ApplyDrift) << context;
    EXPECT_EQ(actual.AdjustDrift, expected.AdjustDrift) << context;
    EXPECT_EQ(actual.ServerInterface, expected.ServerInterface) << context;
    EXPECT_EQ(actual.ServerPort, expected.ServerPort) << context;
    EXPECT_EQ(actual.Server, expected.Server) << context;
    EXPECT_EQ(actual.UpdateFrequency, expected.UpdateFrequency) << context;
    EXPECT_EQ(actual.TimeOut, expected.TimeOut) << context;
    EXPECT_EQ(actual.LogFlags, expected.LogFlags) << context;
    EXPECT_EQ(actual.UpdateOnce, expected.UpdateOnce) << context;
    EXPECT_EQ(actual.MaxLag, expected.MaxLag) << context;
    EXPECT_EQ(actual.MaxAdjustment, expected.MaxAdjustment) << context;
    EXPECT_EQ(actual.MaxDriftWeight, expected.MaxDriftWeight) << context;
    EXPECT_EQ(actual.DriftLearnDuration, expected.DriftLearnDuration) << context;
    EXPECT_EQ(actual.KeepReplies, expected.KeepReplies) << context;
    EXPECT_EQ(actual.MaxLagDifference, expected.MaxLagDifference) << context;
    EXPECT_EQ(actual.LogMaxSize, expected.LogMaxSize) << context;
    EXPECT_EQ(actual.FineSteps, expected.FineSteps) << context;
    // defaults() does not set this field, TrackingLog or MetricsFile, so for them the expected
    // value is the initial one of toptions unless a case changes it.
    EXPECT_EQ(actual.ServerRateLimit, expected.ServerRateLimit) << context;
    EXPECT_EQ(actual.JournalFlags, expected.JournalFlags) << context;
    EXPECT_EQ(actual.TrackingLog, expected.TrackingLog) << context;
    EXPECT_EQ(actual.MetricsFile, expected.MetricsFile) << context;
}

// Each test runs in a fresh temporary folder as the current directory.
class SettingsTest : public testing::Test {
protected:
    // options is a global, so a value left by an earlier test would otherwise still be there when
    // this one starts.
    void SetUp() override { options = toptions{}; }
    void TearDown() override { options = toptions{}; }
    // The looping tests call this again and again in one folder and count on each write replacing
    // the previous content.
    void writesettings(const std::string& text) const { folder.write("valtorin.ini", text); }
    ttempfolder folder;
};

} // namespace

TEST_F(SettingsTest, NoFileGivesTheDefaults)
{
    // Spoils two options first, so the test passes only if readsettings puts the defaults back
    // itself when there is no file.
    options.Server = true;
    options.ServerInterface = "127.0.0.1";
    readsettings();
    expectsame(options, defaults(), "no file");
}

TEST_F(SettingsTest, EmptyFileGivesTheDefaults)
{
    writesettings("");
    readsettings();
    expectsame(options, defaults(), "empty file");
}

TEST_F(SettingsTest, EachLineActsAsTheTableSays)
{
    // Names match in either letter case, but a space beside the equals sign spoils the line. The
    // value starts after the first equals sign, so ServerInterface may contain another one, while
    // 5=6 is no number for TimeOut. A number that fits 32 bits but is out of range is moved to the
    // bound, so 2147483647 gives 604800, whereas 2147483648 does not fit and is ignored. Leading
    // zeros of a port are dropped: 0123 becomes 123.
    struct {
        const char* line;
        // Applied to a copy of the defaults to give the expected result; an empty body means the
        // line must change nothing.
        void (*effect)(toptions&);
    } cases[] = {
        {"server=1", [](toptions& o) { o.Server = true; }},
        {"SERVER=1", [](toptions& o) { o.Server = true; }},
        {"Server =1", [](toptions&) {}},
        {"Server= 1", [](toptions&) {}},
        {"Server=true", [](toptions&) {}},
        {"Server=1 ", [](toptions&) {}},
        {"LogFlags=-1", [](toptions& o) { o.LogFlags = -1; }},
        {"LogFlags=8", [](toptions& o) { o.LogFlags = 8; }},
        {"LogFlags=abc", [](toptions&) {}},
        {"MaxLag=0,3", [](toptions&) {}},
        {"MaxLag=0.3", [](toptions& o) { o.MaxLag = 0.3L; }},
        {"MaxLag=0.3 ", [](toptions&) {}},
        {"MaxAdjustment=2.5e-1", [](toptions& o) { o.MaxAdjustment = 0.25L; }},
        {"TimeOut=5=6", [](toptions&) {}},
        {"timeout=-7", [](toptions& o) { o.TimeOut = 1; }},
        {"UpdateFrequency=2147483647", [](toptions& o) { o.UpdateFrequency = 604800; }},
        {"UpdateFrequency=2147483648", [](toptions&) {}},
        {"UpdateFrequency=", [](toptions&) {}},
        {"ServerInterface=", [](toptions& o) { o.ServerInterface = ""; }},
        {"ServerPort= 123 ", [](toptions&) {}},
        {"ServerPort=0123", [](toptions& o) { o.ServerPort = "123"; }},
        {"ServerPort=10123", [](toptions& o) { o.ServerPort = "10123"; }},
        {"ServerInterface=127.0.0.1=x", [](toptions& o) { o.ServerInterface = "127.0.0.1=x"; }},
        {"adjustdrift=0", [](toptions& o) { o.AdjustDrift = false; }},
        {"ApplyDrift=1", [](toptions& o) { o.ApplyDrift = true; }},
        {"UpdateOnce=1", [](toptions& o) { o.UpdateOnce = true; }},
        {"MaxLagDifference=0.25", [](toptions& o) { o.MaxLagDifference = 0.25L; }},
        {"MaxDriftWeight=86400", [](toptions& o) { o.MaxDriftWeight = 86400; }},
        {"DriftLearnDuration=60", [](toptions& o) { o.DriftLearnDuration = 60; }},
        {"KeepReplies=5", [](toptions& o) { o.KeepReplies = 5; }},
        {"# Server=1", [](toptions&) {}},
        {"Server", [](toptions&) {}},
        {"=1", [](toptions&) {}},
        {"", [](toptions&) {}},
        {"Server=1\r", [](toptions& o) { o.Server = true; }},
    };
    for (const auto& c : cases) {
        // Each case holds one line, and the cases share the global options. Server=1 followed by a
        // case that expects the default false also proves that every read starts again from the
        // defaults.
        writesettings(std::string(c.line) + "\n");
        readsettings();
        toptions expected = defaults();
        c.effect(expected);
        expectsame(options, expected, c.line);
    }
}

TEST_F(SettingsTest, ValuesAreCutTo100Characters)
{
    const std::string longvalue(150, 'x');
    // The port value is 99 zeros and 123, 102 characters in all. The cut to 100 leaves 99 zeros
    // and a 1, and dropping the leading zeros then gives 1. Dropping the zeros before the cut
    // would give 123 instead.
    writesettings("ServerInterface=" + longvalue + "\nServerPort=" + std::string(99, '0') + "123\n");
    readsettings();
    EXPECT_EQ(options.ServerInterface, std::string(100, 'x'));
    // The port's last two digits are cut off.
    EXPECT_EQ(options.ServerPort, "1");
}

TEST_F(SettingsTest, LastLineOfANameWins)
{
    // A bad later line does not count as the last one: LogFlags stays 8 after abc and MaxLag stays
    // 0.25 after 0,3, rather than falling back to the defaults. The two spellings of server set
    // the same option, so the 0 wins.
    writesettings("TimeOut=5\nLogFlags=8\nTimeOut=9\nLogFlags=abc\nMaxLag=0.25\nMaxLag=0,3\nserver=1\nSERVER=0\n");
    readsettings();
    toptions expected = defaults();
    expected.TimeOut = 9;
    expected.LogFlags = 8;
    expected.MaxLag = 0.25L;
    expected.Server = false;
    expectsame(options, expected, "names given twice");
}

TEST_F(SettingsTest, LastLineWithoutNewlineAndCrlf)
{
    writesettings("Server=1\r\nTimeOut=7");
    readsettings();
    EXPECT_TRUE(options.Server);
    EXPECT_EQ(options.TimeOut, 7);
}

TEST_F(SettingsTest, OddBytesDoNotStopTheReading)
{
    std::string text = "Server";
    // Appended as a single character, because a zero byte inside a literal would end the text when
    // it is converted to a string. With that byte in it, the name no longer matches Server, which
    // stays false.
    text += '\0';
    text += "=1\n";
    text += std::string(100000, '=') + "\n";
    text += "ServerPort=" + std::string(5000, '\xff') + "\n";
    text += "TimeOut=";
    text += '\0';
    // The first number is too large for a long double and is ignored, so MaxLag keeps its default.
    // The second is too close to zero to be held, yet it still counts as a number below the range
    // and is raised to 0.001. KeepReplies comes last to prove that the reading got past everything
    // before it.
    text += "\nMaxLag=1e999999\nMaxAdjustment=-1e-999999\nKeepReplies=7\n";
    writesettings(text);
    readsettings();
    toptions expected = defaults();
    expected.KeepReplies = 7;
    expected.MaxAdjustment = 0.001L;
    expectsame(options, expected, "odd bytes");
}

TEST(Options, FindOptionComparesLettersWithoutCase)
{
    // The result is the index in optiontable, or -1 for no match. The whole name has to match:
    // MAXLAG finds 9 and not the longer name at 14, and a name one letter short finds nothing.
    EXPECT_EQ(findoption("ServerInterface"), 0);
    EXPECT_EQ(findoption("serverport"), 1);
    EXPECT_EQ(findoption("maxlagdifference"), 14);
    EXPECT_EQ(findoption("MAXLAG"), 9);
    EXPECT_EQ(findoption("MaxLagDifferenc"), -1);
    EXPECT_EQ(findoption(" Server"), -1);
    EXPECT_EQ(findoption(""), -1);
}

TEST(Options, ParseOptionFailsOnlyForFloats)
{
    // parseoption writes straight into the global options, and this test has no fixture to reset
    // it, so the old value is saved here and put back at the end.
    toptions saved = options;
    EXPECT_FALSE(parseoption(findoption("MaxLag"), "x"));
    // True does not mean that the text was a valid value: bad text for a whole number or a switch
    // also returns true. A caller cannot use the result to detect those.
    EXPECT_TRUE(parseoption(findoption("TimeOut"), "x"));
    EXPECT_TRUE(parseoption(findoption("Server"), "x"));
    EXPECT_TRUE(parseoption(findoption("MaxLag"), "0.125"));
    EXPECT_EQ(options.MaxLag, 0.125L);
    options = saved;
}

TEST(Options, TableHoldsTheOptionsInOrder)
{
    // The order is part of the contract, since findoption returns positions in this table. Both
    // arrays are sized by optioncount, so a new option needs an entry in each at the same place; a
    // forgotten one leaves a null name or a zero type, which fails the comparison.
    const char* names[optioncount] = {"ServerInterface", "ServerPort", "Server", "AdjustDrift", "ApplyDrift",
        "UpdateFrequency", "TimeOut", "LogFlags", "UpdateOnce", "MaxLag", "MaxAdjustment", "MaxDriftWeight",
        "DriftLearnDuration", "KeepReplies", "MaxLagDifference", "LogMaxSize", "ServerRateLimit", "DataFolder",
        "IncomingLogLimit", "FineSteps", "JournalFlags", "TrackingLog", "MetricsFile"};
    // Read against the names above, 1 marks whole numbers, 2 switches of 0 or 1, 3 free text, 4
    // decimal numbers and 5 the port.
    const int32_t types[optioncount] = {3, 5, 2, 2, 2, 1, 1, 1, 2, 4, 4, 1, 1, 1, 4, 1, 1, 3, 1, 2, 1, 2, 3};
    for (int i = 0; i < optioncount; ++i) {
        EXPECT_STREQ(optiontable[i].name, names[i]);
        EXPECT_EQ(optiontable[i].typecode, types[i]) << names[i];
    }
}

TEST_F(SettingsTest, DecimalCommaLocaleChangesNothing)
{
    const std::string text = "MaxLag=0.3\nMaxAdjustment=0,25\nMaxLagDifference=1.5e-3\nTimeOut=12\n";
    writesettings(text);
    readsettings();
    // The result under the normal locale is the reference. Its values are checked first, so that
    // two equally wrong reads cannot pass as equal: the point is accepted in 0.3, and 0,25 is
    // ignored, leaving 1.0.
    const toptions underc = options;
    EXPECT_EQ(underc.MaxLag, 0.3L);
    EXPECT_EQ(underc.MaxAdjustment, 1.0L);
    if (!usedecimalcommalocale())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    readsettings();
    // The locale belongs to the whole process, so it is set back before the comparison and before
    // later tests run.
    std::setlocale(LC_NUMERIC, "C");
    expectsame(options, underc, "decimal-comma locale");
}

namespace {

struct twarningcase {
    const char* text; // the whole file
    // The complete list in file order; an empty one means that the file must be read without a
    // warning.
    std::vector<std::string> warnings;
};

// Joins the fixture, with its folder and reset, to the parameter, so a test can use both
// writesettings and GetParam.
class SettingsWarnings : public SettingsTest, public testing::WithParamInterface<twarningcase> { };

TEST_P(SettingsWarnings, EachIgnoredBoundedOrCutValueLeavesOneWarning)
{
    writesettings(GetParam().text);
    readsettings();
    EXPECT_EQ(settingsstate.warnings, GetParam().warnings) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Options, SettingsWarnings,
    testing::Values(twarningcase{"Server=1\r\nTimeOut=5\r\n", {}},
        twarningcase{"\r\n   \r\n# Server=1\r\n ; comment\r\n\tServer=1 # x\r\n",
            {"valtorin.ini line 5: \"?Server=1 # x\" names no option, ignored"}},
        twarningcase{"Server =1\n", {"valtorin.ini line 1: \"Server =1\" names no option, ignored"}},
        twarningcase{"Server\n", {"valtorin.ini line 1: \"Server\" names no option, ignored"}},
        twarningcase{"Server= 1\n", {"valtorin.ini line 1: Server value \" 1\" is not 0 or 1, ignored"}},
        twarningcase{"UpdateOnce=yes\n", {"valtorin.ini line 1: UpdateOnce value \"yes\" is not 0 or 1, ignored"}},
        twarningcase{"MaxLag=0,3\n", {"valtorin.ini line 1: MaxLag value \"0,3\" is not a decimal number, ignored"}},
        twarningcase{"TimeOut=5=6\n", {"valtorin.ini line 1: TimeOut value \"5=6\" is not a whole number, ignored"}},
        twarningcase{"UpdateFrequency=10\n", {"valtorin.ini line 1: UpdateFrequency=10 raised to 64"}},
        twarningcase{"TimeOut=0\nKeepReplies=-3\nLogMaxSize=-1\nMaxDriftWeight=-5\n",
            {"valtorin.ini line 1: TimeOut=0 raised to 1", "valtorin.ini line 2: KeepReplies=-3 raised to 1",
                "valtorin.ini line 3: LogMaxSize=-1 raised to 0",
                "valtorin.ini line 4: MaxDriftWeight=-5 raised to 0"}},
        twarningcase{"MaxAdjustment=0\nMaxLag=-1\nTimeOut=2147483647\n",
            {"valtorin.ini line 1: MaxAdjustment=0 raised to 0.001", "valtorin.ini line 2: MaxLag=-1 raised to 0.001",
                "valtorin.ini line 3: TimeOut=2147483647 lowered to 60"}},
        twarningcase{"ServerPort=70000\n",
            {"valtorin.ini line 1: ServerPort value \"70000\" is not a port from 0 to 65535, ignored"}},
        twarningcase{"Server=\x01\xff\n", {"valtorin.ini line 1: Server value \"??\" is not 0 or 1, ignored"}},
        twarningcase{"ServerInterface=127.0.0.1,127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6,127.0.0.7,127.0.0.8,"
                     "127.0.0.9,127.0.0.10,127.0.0.11\n",
            {"valtorin.ini line 1: ServerInterface cut to its first 100 characters"}},
        twarningcase{"A=1\rB=2\r\rC=3\r\n",
            {"valtorin.ini line 1: \"A=1\" names no option, ignored",
                "valtorin.ini line 2: \"B=2\" names no option, ignored",
                "valtorin.ini line 4: \"C=3\" names no option, ignored"}}));

struct tboundcase {
    const char* line;
    void (*effect)(toptions&);
    // Given without the file name and line number, which the loop puts in front.
    const char* warning; // nullptr: none
};

// Every option's range: a value at a bound is taken as it is, one beyond it
// is moved to that bound with its warning, and a port outside 1 to 65535
// is ignored.
TEST_F(SettingsTest, ValuesBeyondTheirBoundsAreMovedToTheBound)
{
    // Warnings quote the value as written but print the bound as a plain number, so 1e10 is
    // lowered to 1000000000. LogFlags, DriftLearnDuration and MaxLagDifference take even extreme
    // negative values unchanged. A port is never moved to a bound: 0 is taken, 65536 is ignored,
    // and 000065535 is judged by its number and stored without the zeros.
    const tboundcase cases[] = {
        {"UpdateFrequency=64", [](toptions& o) { o.UpdateFrequency = 64; }, nullptr},
        {"UpdateFrequency=63", [](toptions& o) { o.UpdateFrequency = 64; }, "UpdateFrequency=63 raised to 64"},
        {"UpdateFrequency=604800", [](toptions& o) { o.UpdateFrequency = 604800; }, nullptr},
        {"UpdateFrequency=604801", [](toptions& o) { o.UpdateFrequency = 604800; },
            "UpdateFrequency=604801 lowered to 604800"},
        {"TimeOut=1", [](toptions& o) { o.TimeOut = 1; }, nullptr},
        {"TimeOut=0", [](toptions& o) { o.TimeOut = 1; }, "TimeOut=0 raised to 1"},
        {"TimeOut=60", [](toptions& o) { o.TimeOut = 60; }, nullptr},
        {"TimeOut=61", [](toptions& o) { o.TimeOut = 60; }, "TimeOut=61 lowered to 60"},
        {"TimeOut=2147483647", [](toptions& o) { o.TimeOut = 60; }, "TimeOut=2147483647 lowered to 60"},
        {"MaxLag=0.001", [](toptions& o) { o.MaxLag = 0.001L; }, nullptr},
        {"MaxLag=0.0009", [](toptions& o) { o.MaxLag = 0.001L; }, "MaxLag=0.0009 raised to 0.001"},
        {"MaxLag=0", [](toptions& o) { o.MaxLag = 0.001L; }, "MaxLag=0 raised to 0.001"},
        {"MaxLag=-1", [](toptions& o) { o.MaxLag = 0.001L; }, "MaxLag=-1 raised to 0.001"},
        {"MaxLag=10", [](toptions& o) { o.MaxLag = 10; }, nullptr},
        {"MaxLag=10.5", [](toptions& o) { o.MaxLag = 10; }, "MaxLag=10.5 lowered to 10"},
        {"MaxAdjustment=0.001", [](toptions& o) { o.MaxAdjustment = 0.001L; }, nullptr},
        {"MaxAdjustment=0", [](toptions& o) { o.MaxAdjustment = 0.001L; }, "MaxAdjustment=0 raised to 0.001"},
        {"MaxAdjustment=0.0004", [](toptions& o) { o.MaxAdjustment = 0.001L; }, "MaxAdjustment=0.0004 raised to 0.001"},
        {"MaxAdjustment=-5", [](toptions& o) { o.MaxAdjustment = 0.001L; }, "MaxAdjustment=-5 raised to 0.001"},
        {"MaxAdjustment=1e9", [](toptions& o) { o.MaxAdjustment = 1e9L; }, nullptr},
        {"MaxAdjustment=1e10", [](toptions& o) { o.MaxAdjustment = 1e9L; }, "MaxAdjustment=1e10 lowered to 1000000000"},
        {"MaxDriftWeight=0", [](toptions& o) { o.MaxDriftWeight = 0; }, nullptr},
        {"MaxDriftWeight=-1", [](toptions& o) { o.MaxDriftWeight = 0; }, "MaxDriftWeight=-1 raised to 0"},
        {"MaxDriftWeight=31536000", [](toptions& o) { o.MaxDriftWeight = 31536000; }, nullptr},
        {"MaxDriftWeight=2147483647", [](toptions& o) { o.MaxDriftWeight = 31536000; },
            "MaxDriftWeight=2147483647 lowered to 31536000"},
        {"KeepReplies=1", [](toptions& o) { o.KeepReplies = 1; }, nullptr},
        {"KeepReplies=0", [](toptions& o) { o.KeepReplies = 1; }, "KeepReplies=0 raised to 1"},
        {"KeepReplies=10000", [](toptions& o) { o.KeepReplies = 10000; }, nullptr},
        {"KeepReplies=10001", [](toptions& o) { o.KeepReplies = 10000; }, "KeepReplies=10001 lowered to 10000"},
        {"LogMaxSize=0", [](toptions& o) { o.LogMaxSize = 0; }, nullptr},
        {"LogMaxSize=-1", [](toptions& o) { o.LogMaxSize = 0; }, "LogMaxSize=-1 raised to 0"},
        {"LogMaxSize=2147483647", [](toptions& o) { o.LogMaxSize = 2147483647; }, nullptr},
        {"ServerRateLimit=-1", [](toptions& o) { o.ServerRateLimit = 0; }, "ServerRateLimit=-1 raised to 0"},
        {"LogFlags=-2147483648", [](toptions& o) { o.LogFlags = INT32_MIN; }, nullptr},
        {"DriftLearnDuration=-2147483648", [](toptions& o) { o.DriftLearnDuration = INT32_MIN; }, nullptr},
        {"MaxLagDifference=-1e300", [](toptions& o) { o.MaxLagDifference = -1e300L; }, nullptr},
        {"ServerPort=1", [](toptions& o) { o.ServerPort = "1"; }, nullptr},
        {"ServerPort=65535", [](toptions& o) { o.ServerPort = "65535"; }, nullptr},
        {"ServerPort=000065535", [](toptions& o) { o.ServerPort = "65535"; }, nullptr},
        {"ServerPort=0", [](toptions& o) { o.ServerPort = "0"; }, nullptr},
        {"ServerPort=65536", [](toptions&) {}, "ServerPort value \"65536\" is not a port from 0 to 65535, ignored"},
        {"ServerPort=-123", [](toptions&) {}, "ServerPort value \"-123\" is not a port from 0 to 65535, ignored"},
        {"ServerPort=ntp", [](toptions&) {}, "ServerPort value \"ntp\" is not a port from 0 to 65535, ignored"},
    };
    for (const tboundcase& c : cases) {
        writesettings(std::string(c.line) + "\n");
        readsettings();
        toptions expected = defaults();
        c.effect(expected);
        expectsame(options, expected, c.line);
        // Stays empty when the case has no warning, so the comparison also proves that
        // readsettings clears the warnings of the read before.
        std::vector<std::string> warnings;
        if (c.warning)
            warnings.push_back(std::string("valtorin.ini line 1: ") + c.warning);
        EXPECT_EQ(settingsstate.warnings, warnings) << c.line;
    }
}

// A file of junk leaves its first 20 warnings and one that counts the rest.
TEST_F(SettingsTest, OnlyTheFirstTwentyWarningsAreKept)
{
    std::string text;
    for (int i = 0; i < 50; ++i)
        text += "junk" + std::to_string(i) + "\r\n";
    // The valid line comes after all 50 junk lines, to show that the limit stops only the
    // recording of warnings and not the reading.
    writesettings(text + "TimeOut=7\r\n");
    readsettings();
    // An ASSERT, because the indexes below would be out of range in a shorter list. Of the 50
    // warnings 20 are kept, and the last entry counts the other 30.
    ASSERT_EQ(settingsstate.warnings.size(), 21u);
    EXPECT_EQ(settingsstate.warnings[0], "valtorin.ini line 1: \"junk0\" names no option, ignored");
    EXPECT_EQ(settingsstate.warnings[19], "valtorin.ini line 20: \"junk19\" names no option, ignored");
    EXPECT_EQ(settingsstate.warnings[20], "valtorin.ini: 30 more warnings not logged");
    EXPECT_EQ(options.TimeOut, 7);
}

// Only the first MiB is read: a 3 GB file (sparse) is applied as far as its
// last whole line within it, and that is said.
TEST_F(SettingsTest, AHugeFileIsReadOnlyToItsFirstMebibyte)
{
    std::string text = "TimeOut=7\r\n";
    // The padding brings the text to 5 bytes short of the bound. The line end takes 2 of them, and
    // the last 3 hold only the start of Server=1, so the bound falls inside that line. The padding
    // is made of semicolons so that it reads as a comment and adds no warning.
    text += std::string(maxsettingsbytes - text.size() - 5, ';') + "\r\nServer=1\r\nTimeOut=9\r\n";
    writesettings(text);
    // Grows the file to 3 GiB, with zero bytes after the text. The wide type keeps the shift from
    // overflowing a 32-bit int.
    std::filesystem::resize_file(folder.path() / "valtorin.ini", uintmax_t{3} << 30);
    readsettings();
    EXPECT_EQ(options.TimeOut, 7);
    EXPECT_FALSE(options.Server) << "a line cut by the bound is left out";
    // Exactly one warning: neither the cut line nor the bytes after the bound may add another.
    EXPECT_EQ(settingsstate.warnings,
        std::vector<std::string>{"valtorin.ini is longer than 1048576 bytes: only its first 1048576 are read"});
}

TEST_F(SettingsTest, ALongUnknownLineIsShownCut)
{
    writesettings(std::string(300, 'z') + "\n");
    readsettings();
    ASSERT_EQ(settingsstate.warnings.size(), 1u);
    EXPECT_EQ(settingsstate.warnings[0],
        "valtorin.ini line 1: \"" + std::string(100, 'z') + "...\" names no option, ignored");
}

// The file as Windows Notepad saves it: UTF-8 with its byte-order mark, or
// UTF-16 LE with its mark; and lines ended by CR alone. Each reads as the
// same text in plain ASCII.
TEST_F(SettingsTest, NotepadEncodingsAndLineEndsReadLikeAscii)
{
    const std::string ascii = "Server=1\r\nTimeOut=7\r\nMaxLag=0.25\r\n";
    // The mark for little-endian order, so each ASCII character below is followed by its zero high
    // byte.
    std::string utf16 = "\xFF\xFE";
    for (char c : ascii) {
        utf16 += c;
        utf16 += '\0';
    }
    std::string cronly = ascii;
    std::erase(cronly, '\n');
    // The four texts are 34, 37, 70 and 31 bytes long, so the size in the failure message tells
    // which encoding failed.
    for (const std::string& text : {ascii, "\xEF\xBB\xBF" + ascii, utf16, cronly}) {
        writesettings(text);
        readsettings();
        toptions expected = defaults();
        expected.Server = true;
        expected.TimeOut = 7;
        expected.MaxLag = 0.25L;
        expectsame(options, expected, "encoding of " + std::to_string(text.size()) + " bytes");
        // A mark left in the text would become part of the first name and cause a warning here.
        EXPECT_TRUE(settingsstate.warnings.empty());
    }
}

TEST_F(SettingsTest, AUtf16CharacterOutsideAsciiReadsAsAQuestionMark)
{
    // The length is passed because the zero bytes would otherwise end the string early: 2 bytes of
    // mark and five characters of 2 bytes make 12. The E9 character is outside ASCII and becomes
    // the question mark in the warning.
    writesettings(std::string("\xFF\xFE"
                              "S\0=\0\xE9\0\r\0\n\0",
        12));
    readsettings();
    EXPECT_EQ(
        settingsstate.warnings, std::vector<std::string>{"valtorin.ini line 1: \"S=?\" names no option, ignored"});
}

} // namespace
