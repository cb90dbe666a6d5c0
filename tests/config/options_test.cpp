// The settings file valtorin.ini and the option table: defaults, how each
// line sets its option, and what a damaged or odd file leaves alone.
#include "config/options.h"

#include <string>

#include <gtest/gtest.h>

#include "config/decimalcomma.h"
#include "support/tempfolder.h"

namespace {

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
    o.MaxLagDifference = 0.001L;
    return o;
}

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
}

// Each test runs in a fresh temporary folder as the current directory.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override { options = toptions{}; }
    void TearDown() override { options = toptions{}; }
    void writesettings(const std::string& text) const { folder.write("valtorin.ini", text); }
    ttempfolder folder;
};

} // namespace

TEST_F(SettingsTest, NoFileGivesTheDefaults)
{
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
    struct {
        const char* line;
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
        {"timeout=-7", [](toptions& o) { o.TimeOut = -7; }},
        {"UpdateFrequency=2147483647", [](toptions& o) { o.UpdateFrequency = 2147483647; }},
        {"UpdateFrequency=2147483648", [](toptions&) {}},
        {"UpdateFrequency=", [](toptions&) {}},
        {"ServerInterface=", [](toptions& o) { o.ServerInterface = ""; }},
        {"ServerPort= 123 ", [](toptions& o) { o.ServerPort = " 123 "; }},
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
    writesettings("ServerInterface=" + longvalue + "\nServerPort=" + std::string(100, 'y') + "\n");
    readsettings();
    EXPECT_EQ(options.ServerInterface, std::string(100, 'x'));
    EXPECT_EQ(options.ServerPort, std::string(100, 'y'));
}

TEST_F(SettingsTest, LastLineOfANameWins)
{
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
    text += '\0';
    text += "=1\n";
    text += std::string(100000, '=') + "\n";
    text += "ServerPort=" + std::string(5000, '\xff') + "\n";
    text += "TimeOut=";
    text += '\0';
    text += "\nMaxLag=1e999999\nMaxAdjustment=-1e-999999\nKeepReplies=7\n";
    writesettings(text);
    readsettings();
    toptions expected = defaults();
    expected.ServerPort = std::string(100, '\xff');
    expected.KeepReplies = 7;
    expected.MaxAdjustment = options.MaxAdjustment;
    expectsame(options, expected, "odd bytes");
    EXPECT_LE(options.MaxAdjustment, 0);
    EXPECT_GT(options.MaxAdjustment, -1e-300L);
}

TEST(Options, FindOptionComparesLettersWithoutCase)
{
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
    toptions saved = options;
    EXPECT_FALSE(parseoption(findoption("MaxLag"), "x"));
    EXPECT_TRUE(parseoption(findoption("TimeOut"), "x"));
    EXPECT_TRUE(parseoption(findoption("Server"), "x"));
    EXPECT_TRUE(parseoption(findoption("MaxLag"), "0.125"));
    EXPECT_EQ(options.MaxLag, 0.125L);
    options = saved;
}

TEST(Options, TableHoldsTheFifteenOptionsInOrder)
{
    const char* names[optioncount] = {"ServerInterface", "ServerPort", "Server", "AdjustDrift", "ApplyDrift",
        "UpdateFrequency", "TimeOut", "LogFlags", "UpdateOnce", "MaxLag", "MaxAdjustment", "MaxDriftWeight",
        "DriftLearnDuration", "KeepReplies", "MaxLagDifference"};
    const int32_t types[optioncount] = {3, 3, 2, 2, 2, 1, 1, 1, 2, 4, 4, 1, 1, 1, 4};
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
    const toptions underc = options;
    EXPECT_EQ(underc.MaxLag, 0.3L);
    EXPECT_EQ(underc.MaxAdjustment, 1.0L);
    if (!usedecimalcommalocale())
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    readsettings();
    std::setlocale(LC_NUMERIC, "C");
    expectsame(options, underc, "decimal-comma locale");
}
