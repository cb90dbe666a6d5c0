// Name lookups off the loop, in a whole run: the resolver the program may
// ask is a loopback address of the test's own that takes every query and
// never answers (a black hole), in a mount namespace of the program's own.
// While the lookup hangs the time server keeps answering and the ticks keep
// counting: the line is given up TimeOut and a few ticks after it was
// taken, long before the resolver would have given up, and the next line is
// served. A resolver that stalls for good (it truncates every UDP answer and
// never answers over TCP) holds a bounded number of lookups, and so of
// threads and descriptors, however many cycles ask it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "e2e/e2erun.h"
#include "e2e/nameserver.h"
#include "e2e/peersocket.h"
#include "nexio/ipaddress.h"
#include "ntp/ntppacket.h"

namespace {

namespace fs = std::filesystem;

using E2eResolve = te2erun;

// A UDP socket bound to port 53 of the black-hole address, which never
// answers; none where no such address is arranged.
struct tblackhole {
    tblackhole()
    {
        for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
            text = blackholenameserver();
            if (text.empty())
                return;
            address = tpeeraddr{false, nexio::parseipv4(text), 53};
            fd = peeropen(address, 100);
        }
    }
    ~tblackhole() { peerclose(fd); }
    // Waits at most ms for a query for name (one label of it) to arrive;
    // true when one did. Queries for other names (Wine asks for some of its
    // own at start) are passed over.
    bool queried(const std::string& name, int32_t ms)
    {
        uint8_t buffer[512];
        tpeeraddr source;
        for (int32_t waited = 0; waited < ms; waited += 100) {
            const int32_t length = peerreceive(fd, buffer, sizeof buffer, source);
            if (length > 0 && std::string(buffer, buffer + length).find(name) != std::string::npos)
                return true;
        }
        return false;
    }
    std::string text;
    tpeeraddr address;
    tpeerfd fd = -1;
};

// A time-server request; true when a 48-byte answer came.
bool answered(uint16_t port)
{
    tpeerfd fd = peeropen(tpeeraddr{}, 2000);
    uint8_t packet[64] = {makelivnmode(leapnone, 4, modeclient)};
    peersend(fd, packet, 48, tpeeraddr{false, 0x7f000001, port});
    tpeeraddr source;
    const int32_t length = peerreceive(fd, packet, sizeof packet, source);
    peerclose(fd);
    return length == 48;
}

TEST_F(E2eResolve, ALookupThatNeverAnswersHoldsUpNeitherTheServerNorTheTick)
{
    tblackhole blackhole;
    if (blackhole.text.empty())
        GTEST_SKIP() << "no black-hole name server here: the ctest entry ending in .BlackholeResolver arranges one";
    ASSERT_GE(blackhole.fd, 0) << "cannot listen on " << blackhole.text << "#53";
    const uint16_t serverport = freeport();
    ASSERT_NE(serverport, 0);
    tntppeer good(0, 2);
    ASSERT_TRUE(good.serving());
    writefile("valtorin.ini",
        "UpdateOnce=1\r\nServer=1\r\nServerInterface=127.0.0.1\r\nServerPort=" + std::to_string(serverport) + "\r\n");
    writefile("servers.ini", "valtorin-blackhole.invalid\r\n" + good.addresstext() + " " + porttext(good) + "\r\n");
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    // The resolver would wait 30 s for an answer before giving up.
    const std::string resolvconf
        = "nameserver " + peeraddresstext(blackhole.address) + "\noptions timeout:30 attempts:1\n";
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason, resolvconf))
        GTEST_SKIP() << reason;

    ASSERT_TRUE(blackhole.queried("valtorin-blackhole", 60000)) << "the name was never looked up";
    const double lookupstarted = realnow();
    // An answer counts when the lookup was still hanging after it came; on a
    // busy machine a request may take long enough for the line to be given
    // up meanwhile, but not all three.
    int32_t whilehanging = 0;
    for (int i = 0; i < 3; ++i)
        if (answered(serverport) && count("Warning: unable to resolve ") == 0)
            ++whilehanging;
    EXPECT_GE(whilehanging, 1) << "the time server answered only after the lookup was given up";
    ASSERT_TRUE(waitforlog("Warning: unable to resolve valtorin-blackhole.invalid", 25));
    const double givenup = realnow();
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(child.exitcode, 0);

    // TimeOut 3 and the five ticks of grace: eight ticks after the line was
    // taken, and the query left at some moment after that (a busy machine
    // may start the lookup's worker late); far less than the 30 s the
    // resolver would have taken.
    const tlogline warning = find("Warning: unable to resolve ");
    EXPECT_EQ(warning.category, 6);
    EXPECT_LT(givenup - lookupstarted, 20);
    expectinorder(messages(),
        {"Warning: unable to resolve valtorin-blackhole.invalid", "resolve " + good.addresstext(),
            "response host=", "-", "stopping"});
    EXPECT_EQ(count("timeout "), 0);
    EXPECT_GE(count("incoming "), 3);
}

// The program's threads and open descriptors, from /proc.
struct tholdings {
    int32_t threads = 0;
    int32_t descriptors = 0;
};

tholdings holdings(const tchild& child)
{
    tholdings held;
    const fs::path process = fs::path("/proc") / std::to_string(child.id);
    std::error_code ignored;
    for (auto it = fs::directory_iterator(process / "task", ignored); it != fs::directory_iterator(); ++it)
        ++held.threads;
    for (auto it = fs::directory_iterator(process / "fd", ignored); it != fs::directory_iterator(); ++it)
        ++held.descriptors;
    return held;
}

TEST_F(E2eResolve, AResolverThatStallsForGoodHoldsABoundedNumberOfLookups)
{
    if (windowsbuild)
        GTEST_SKIP() << "the threads and descriptors of the program are read from /proc, which Wine's processes do not "
                        "show as Windows ones";
    tnameserver names(tnamemode::truncating);
    if (names.text.empty())
        GTEST_SKIP() << "no name server of the test's own here";
    ASSERT_TRUE(names.serving()) << "cannot listen on " << names.text << "#53";
    tntppeer good(0, 2);
    ASSERT_TRUE(good.serving());
    writefile("valtorin.ini", "UpdateFrequency=64\r\nTimeOut=1\r\n");
    std::string lines = good.addresstext() + " " + porttext(good) + "\r\n";
    for (int i = 0; i < 10; ++i)
        lines += "valtorin-stall" + std::to_string(i) + ".invalid\r\n";
    writefile("servers.ini", lines);
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    const std::string resolvconf = "nameserver " + names.text + "\noptions timeout:2 attempts:1\n";
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason, resolvconf))
        GTEST_SKIP() << reason;

    ASSERT_TRUE(waitforlog("-", 120)) << "the first cycle did not end";
    const tholdings first = holdings(child);
    ASSERT_TRUE(waitforlog("-", 150, 2)) << "the second cycle did not end";
    const tholdings second = holdings(child);
    const std::string status = readfile("valtorin_status.txt");
    killchild(child);
    std::cout << "threads " << first.threads << " then " << second.threads << ", descriptors " << first.descriptors
              << " then " << second.descriptors << "\n";
    EXPECT_GE(names.connections(), 1) << "the resolver never asked over TCP";
    // The loop's thread, the lookups still waiting, and what the runtime keeps.
    EXPECT_LE(first.threads, 1 + 8 + 2);
    EXPECT_LE(second.threads, first.threads);
    EXPECT_LE(second.descriptors, first.descriptors + 1);
    EXPECT_EQ(count("the name resolver is not answering: "), 1);
    EXPECT_EQ(find("the name resolver is not answering: ").category, 6);
    EXPECT_EQ(count("Warning: unable to resolve valtorin-stall"), 20);
    EXPECT_EQ(count("response host=" + good.addresstext() + ":" + porttext(good) + " diff="),
        static_cast<int>(2 * burstrequests));
    EXPECT_NE(status.find("synchronised: yes\n"), std::string::npos) << status;
}

} // namespace
