// The time server against a real client (POSIX only): ntpsec's ntpdig, run
// without -S or -s so that it only reports and never sets a clock, asks the
// program once it has set its dry-run clock from the test peer. ntpdig asks
// port 123 only, so the servers listen on 127.0.0.77 and 127.0.0.78,
// addresses no other test uses; the test skips itself without ntpdig or without the right to
// listen on that port.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "base/numbertext.h"
#include "e2e/e2erun.h"

namespace {

// What a shell command printed, with its error output.
std::string output(const std::string& command)
{
    std::string text;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[512];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, count);
    pclose(pipe);
    return text;
}

// The text of a field of ntpdig's one-line JSON report, up to the next ","
// or "}"; empty when there is none.
std::string jsonfield(const std::string& report, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const size_t start = report.find(key);
    if (start == std::string::npos)
        return {};
    const size_t from = start + key.size();
    return report.substr(from, report.find_first_of(",}", from) - from);
}

using E2eNtpdig = te2erun;

TEST_F(E2eNtpdig, NtpdigTakesTheTimeWeServe)
{
    if (output("command -v ntpdig").empty())
        GTEST_SKIP() << "ntpdig is not installed (Debian package ntpsec-ntpdig)";
    tntppeer peer(0.0, 2);
    ASSERT_TRUE(peer.serving());
    writefile("valtorin.ini", "Server=1\r\nServerInterface=127.0.0.77\r\nServerPort=123\r\n");
    serveron({&peer});
    start({"--dry-run=+2.5"});
    ASSERT_TRUE(waitforlog("starting", 60));
    if (count("Failed to open listen port: ") > 0)
        GTEST_SKIP() << "cannot listen on 127.0.0.77#123 here: " << find("Failed to open listen port: ").message;
    ASSERT_TRUE(waitforlog("adjust ", 120));

    const std::string report = output("ntpdig -j -t 5 127.0.0.77");
    killchild(child);
    EXPECT_EQ(jsonfield(report, "stratum"), "3") << report;
    EXPECT_EQ(jsonfield(report, "leap"), "\"no-leap\"") << report;
    EXPECT_EQ(jsonfield(report, "ip"), "\"127.0.0.77\"") << report;
    // The dry-run clock was stepped to the peer, which serves the real clock.
    timefloat offset = 1;
    ASSERT_TRUE(parsefloat(jsonfield(report, "offset"), offset)) << report;
    EXPECT_LT(std::fabs(offset), 0.1) << report;
    EXPECT_EQ(count("incoming "), 1);
    EXPECT_EQ(peer.stop().size(), burstrequests);
}

// Before its clock has been set the server says it is unsynchronised in
// the words ntpdig knows, the alarm and stratum 16 (which ntpdig drops as
// "stratum too high"), and not with stratum 0, which it takes for a
// kiss-o'-death.
TEST_F(E2eNtpdig, NtpdigReadsAnUnsynchronisedServerAsStratum16)
{
    if (output("command -v ntpdig").empty())
        GTEST_SKIP() << "ntpdig is not installed (Debian package ntpsec-ntpdig)";
    writefile("valtorin.ini", "Server=1\r\nServerInterface=127.0.0.78\r\nServerPort=123\r\n");
    writefile("servers.ini", "");
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("starting", 60));
    if (count("Failed to open listen port: ") > 0)
        GTEST_SKIP() << "cannot listen on 127.0.0.78#123 here: " << find("Failed to open listen port: ").message;

    const std::string report = output("ntpdig -t 5 127.0.0.78");
    killchild(child);
    EXPECT_NE(report.find("127.0.0.78: Response dropped: stratum too high"), std::string::npos) << report;
    EXPECT_EQ(report.find("KOD"), std::string::npos) << report;
    EXPECT_EQ(count("incoming "), 1);
}

} // namespace
