// Name lookups off the loop, in a whole run: the resolver the program may
// ask is a loopback address of the test's own that takes every query and
// never answers (a black hole), in a mount namespace of the program's own.
// While the lookup hangs the time server keeps answering and the ticks keep
// counting: the line is given up TimeOut and a few ticks after it was
// taken, long before the resolver would have given up, and the next line is
// served.
#include <string>

#include "e2e/e2erun.h"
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
    tpeerfd probe = peeropen(tpeeraddr{}, 100);
    ASSERT_GE(probe, 0);
    const uint16_t serverport = peerport(probe);
    peerclose(probe);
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
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(answered(serverport)) << i;
        EXPECT_EQ(count("Warning: unable to resolve "), 0) << "answered only after the lookup was given up";
    }
    ASSERT_TRUE(waitforlog("Warning: unable to resolve valtorin-blackhole.invalid", 25));
    const double givenup = realnow();
    ASSERT_TRUE(finish(30));
    EXPECT_EQ(child.exitcode, 0);

    // TimeOut 3 and the five ticks of grace: eight ticks after the line was
    // taken, which was less than a second before the query arrived (the
    // stamp counts whole seconds); far less than the 30 s the resolver
    // would have taken.
    const tlogline warning = find("Warning: unable to resolve ");
    EXPECT_EQ(warning.category, 6);
    EXPECT_GE(static_cast<double>(warning.seconds), lookupstarted + 6);
    EXPECT_LT(givenup - lookupstarted, 20);
    expectinorder(messages(),
        {"Warning: unable to resolve valtorin-blackhole.invalid", "resolve " + good.addresstext(),
            "response host=", "-", "stopping"});
    EXPECT_EQ(count("timeout "), 0);
    EXPECT_GE(count("incoming "), 3);
}

} // namespace
