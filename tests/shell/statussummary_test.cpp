// The summary for people: what a synchronised run, one that is not and a
// file left by no running instance say, and that no byte of the file reaches
// the terminal unescaped.
#include "shell/run/statussummary.h"

#include <gtest/gtest.h>

#include "shell/run/statusvalue.h"

namespace {

// Turns status texts into the summary for people and compares it whole or by its telling lines.
// This sample serves the first two tests: one expects every line made from it, the other changes
// its synchronised state or presents it as left behind. Its times are chosen to give round
// distances from written_unix: the last sync lies 1798065600 - 1798065558 = 42 seconds before it,
// the next 1020 after.
const std::string synchronised = "version: 1.0\npid: 42\nstate: running\nwritten: 2026-12-23T22:40:00Z\n"
                                 "written_unix: 1798065600\ndry_run: no\ndry_run_offset: -\nsynchronised: yes\n"
                                 "reason: -\nlast_sync: 2026-12-23T22:39:18Z\nlast_sync_unix: 1798065558\n"
                                 "last_offset: 0.012345\nlast_step: 0.012345\nlast_correction: slew\n"
                                 "next_cycle: 2026-12-23T22:57:00Z\nnext_cycle_unix: 1798066620\n"
                                 "drift_weight: 3600\ndrift_ppm: -12.345\nclock_state: locked\n"
                                 "frequency_ppm: -12.345\noffset_now: 0.000002\n"
                                 "time_server: 0.0.0.0#123\nrequests_answered: 17\nstratum: 3\n"
                                 "reference: 127.0.0.1\nroot_delay: 0.002000\nroot_dispersion: 0.000500\n"
                                 "servers_used: 1\nfalsetickers: 1\nservers: 3\n"
                                 "server: host=127.0.0.1 port=123 address=127.0.0.1 outcome=reply offset=0.012345 "
                                 "lag=0.000400 stratum=2 mean=used\n"
                                 "server: host=127.0.0.2 port=123 address=127.0.0.2 outcome=reply offset=2.000000 "
                                 "lag=0.000300 stratum=2 mean=falseticker\n"
                                 "server: host=127.0.0.3 port=123 address=127.0.0.3 outcome=timeout\n";

TEST(StatusSummary, ASynchronisedRunSaysWhatAnAdministratorAsks)
{
    // The sync distances count from the time of writing, so the age of 5 seconds appears only in
    // the last line. The root distance is half the root delay plus the dispersion: 0.002 / 2 +
    // 0.0005 = 0.0015. The server that timed out is among the 3 but neither used nor a
    // falseticker.
    EXPECT_EQ(statussummary(true, 5, synchronised),
        "Valtorin 1.0, process 42: running\n"
        "  Synchronised: yes\n"
        "   Last offset: +0.012345 s, slewed by +0.012345 s\n"
        "     Frequency: -12.345 ppm (learnt over 3600 s)\n"
        "         Clock: locked, correcting -12.345 ppm, offset now +0.000002 s\n"
        "     Last sync: 2026-12-23 22:39:18 UTC (42 s ago)\n"
        "     Next sync: 2026-12-23 22:57:00 UTC (in 1020 s)\n"
        "     Reference: 127.0.0.1, stratum 3, root distance 0.001500 s\n"
        "       Servers: 1 used of 3, 1 left out as falsetickers\n"
        "                127.0.0.1 port 123: stratum 2, offset +0.012345 s, delay 0.000400 s, used\n"
        "                127.0.0.2 port 123: stratum 2, offset +2.000000 s, delay 0.000300 s, falseticker\n"
        "                127.0.0.3 port 123: timeout\n"
        "   Time server: 0.0.0.0#123, 17 requests answered\n"
        "        Status: written 5 s ago\n");
}

TEST(StatusSummary, NotSynchronisedSaysWhyAndALeftFileSaysNoInstanceRuns)
{
    std::string text = synchronised;
    // 27 is the length of the text replaced: 17 characters, a line end and 9 more. A different
    // count would leave a remnant or eat into the next line.
    text.replace(text.find("synchronised: yes\nreason: -"), 27, "synchronised: no\nreason: servers disagree");
    const std::string running = statussummary(true, 5, text);
    EXPECT_NE(running.find("\n  Synchronised: no (servers disagree)\n"), std::string::npos) << running;
    const std::string left = statussummary(false, 900, synchronised);
    EXPECT_TRUE(left.starts_with("Valtorin 1.0: no instance runs here; the status below is left from process 42 "
                                 "(running)\n"))
        << left;
    // The file itself still says "synchronised: yes", but with no instance running the answer is
    // no, and its reason "-" adds no brackets.
    EXPECT_NE(left.find("\n  Synchronised: no\n"), std::string::npos) << left;
}

TEST(StatusSummary, NoByteOfTheFileReachesTheTerminalUnescaped)
{
    // Escape sequences, a bell and a byte above 127 stand in two different fields, so escaping
    // only the first line would not pass.
    const std::string text = "version: \x1b[2J\x07\xff\npid: 1\nstate: running\nreference: 127.0.0.1\x1b]0;x\n";
    const std::string summary = statussummary(true, -1, text);
    for (char c : summary)
        EXPECT_TRUE((c >= 32 && c < 127) || c == '\n') << static_cast<int>(static_cast<unsigned char>(c));
    EXPECT_TRUE(summary.starts_with("Valtorin \\x1b[2J\\x07\\xff, process 1")) << summary;
    // The length of 6 keeps the null byte inside the string. The tab and the null are escaped, the
    // line end stays.
    EXPECT_EQ(escapedtext(std::string("a\tb\0c\n", 6)), "a\\x09b\\x00c\n");
}

} // namespace
