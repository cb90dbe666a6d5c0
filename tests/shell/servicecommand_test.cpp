// The command lines a service manager starts the program with: the Windows
// binary path read back by the C runtime's argv rules, the words of a
// systemd command line with its specifiers and variables escaped, and the
// unit that runs the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/install/servicecommand.h"

namespace {

struct tcommandcase {
    std::string program;
    std::vector<std::string> arguments;
    std::string line;
};

TEST(ServiceCommand, TheWindowsBinaryPathQuotesTheProgramAndEachArgumentThatNeedsIt)
{
    const std::vector<tcommandcase> cases = {
        {"C:\\Program Files\\Valtorin\\valtorin.exe", {}, "\"C:\\Program Files\\Valtorin\\valtorin.exe\""},
        {"C:\\V\\valtorin.exe", {"--dry-run=+1.5"}, "\"C:\\V\\valtorin.exe\" --dry-run=+1.5"},
        {"C:\\100% sure\\Zeitgeber ä\\valtorin.exe", {"--dry-run"},
            "\"C:\\100% sure\\Zeitgeber ä\\valtorin.exe\" --dry-run"},
        {"C:\\v.exe", {"a b", "", "say \"hi\"", "end\\", "x\\\"y"},
            "\"C:\\v.exe\" \"a b\" \"\" \"say \\\"hi\\\"\" end\\ \"x\\\\\\\"y\""},
        {"C:\\v.exe", {"tab\there\\"}, "\"C:\\v.exe\" \"tab\there\\\\\""},
    };
    for (const tcommandcase& testcase : cases)
        EXPECT_EQ(windowscommandline(testcase.program, testcase.arguments), testcase.line);
}

TEST(ServiceCommand, SystemdWordsEscapeQuotesBackslashesSpecifiersAndArgumentVariables)
{
    EXPECT_EQ(systemdword("/opt/valtorin/valtorin", false), "\"/opt/valtorin/valtorin\"");
    EXPECT_EQ(systemdword("/opt/a b/100%/$HOME/ä", false), "\"/opt/a b/100%%/$HOME/ä\"");
    EXPECT_EQ(systemdword("--dry-run=+1.5", true), "\"--dry-run=+1.5\"");
    EXPECT_EQ(systemdword("$x %n \"q\" \\", true), "\"$$x %%n \\\"q\\\" \\\\\"");
}

TEST(ServiceCommand, SystemdStartsNoProgramWhoseNameHoldsAQuoteABackslashOrAControlCharacter)
{
    for (const std::string name : {"/opt/a b/v", "/opt/100%/v", "/opt/$x/v", "/opt/Zeitgeber ä/v"})
        EXPECT_TRUE(systemdcanstart(name)) << name;
    for (const std::string name : {"/opt/\"q\"/v", "/opt/it's/v", "/opt/a\\b/v", "/opt/a\nb/v", ""})
        EXPECT_FALSE(systemdcanstart(name)) << name;
}

TEST(ServiceCommand, ValidUtf8)
{
    for (const std::string text : {"", "/opt/valtorin", "/opt/Zeitgeber \xc3\xa4", "\xe2\x82\xac", "\xf0\x9f\x95\x90",
             "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"})
        EXPECT_TRUE(validutf8(text)) << text;
    // A Latin-1 letter, a cut sequence, a stray continuation, overlong
    // forms, a surrogate, beyond U+10FFFF.
    for (const std::string text : {"/opt/Zeitgeber \xe4", "\xc3", "\xe2\x82", "\x80", "\xc0\xaf", "\xe0\x80\xaf",
             "\xf0\x80\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
             "a\xff"
             "b"})
        EXPECT_FALSE(validutf8(text)) << text;
}

// The lines of the unit that matter: how it starts, as whom, where it runs
// and writes, what it may do and what it replaces.
TEST(ServiceCommand, TheUnitRunsTheProgramFromItsFolderAsTheServiceUserWithExactlyItsCapabilities)
{
    std::string unit = unitfiletext("/opt/Val torin 100%/valtorin", {});
    for (const std::string line : {"Type=notify\n", "ExecStart=\"/opt/Val torin 100%%/valtorin\"\n",
             "WorkingDirectory=/opt/Val torin 100%%\n", "User=_valtorin\n", "StateDirectory=valtorin\n",
             "Restart=on-failure\n", "CapabilityBoundingSet=CAP_SYS_TIME CAP_SYS_NICE CAP_NET_BIND_SERVICE\n",
             "AmbientCapabilities=CAP_SYS_TIME CAP_SYS_NICE CAP_NET_BIND_SERVICE\n", "ProtectSystem=strict\n",
             "PrivateTmp=yes\n", "NoNewPrivileges=yes\n", "Wants=time-sync.target\n", "After=network-online.target\n",
             "Before=time-sync.target\n", "TimeoutStopSec=30\n", "ConditionCapability=CAP_SYS_TIME\n",
             "ConditionVirtualization=!container\n",
             "Conflicts=chrony.service systemd-timesyncd.service ntpsec.service ntp.service openntpd.service\n",
             "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
    EXPECT_NE(unit.find("\nDescription=Valtorin: " + std::string(servicedescription) + "\n"), std::string::npos)
        << unit;
    EXPECT_TRUE(unit.starts_with("[Unit]\n")) << unit;
    EXPECT_EQ(unit.find("@VALTORIN_"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("ReadWritePaths"), std::string::npos) << unit;
}

// A dry run sets no clock, so it stops no other time service and runs in a
// container too; all else is the real unit's.
TEST(ServiceCommand, TheDryRunUnitHasNoConflictsAndNoConditions)
{
    std::string real = unitfiletext("/opt/valtorin/valtorin", {});
    std::string dryrun = unitfiletext("/opt/valtorin/valtorin", {"--dry-run=+1.5"});
    EXPECT_EQ(dryrun.find("Conflicts="), std::string::npos) << dryrun;
    EXPECT_EQ(dryrun.find("\nCondition"), std::string::npos) << dryrun;
    EXPECT_NE(dryrun.find("ExecStart=\"/opt/valtorin/valtorin\" \"--dry-run=+1.5\"\n"), std::string::npos) << dryrun;
    for (const char* setting : {"Conflicts=", "ConditionCapability=", "ConditionVirtualization="}) {
        size_t at = real.find(setting);
        real.erase(at, real.find('\n', at) + 1 - at);
    }
    std::string plain = dryrun;
    plain.replace(plain.find(" \"--dry-run=+1.5\""), 17, "");
    EXPECT_EQ(plain, real);
}

} // namespace
