// Datagrams on the query socket that are not the awaited reply: a datagram
// from another port of the server before the real reply, or two of them and
// no reply. Only the awaited reply ends a line's wait, so such a datagram
// neither cuts a line short nor reaches the line after it, here a name whose
// lookup takes 3 s: each line gets its own reply, or its time-out, the name
// is resolved for its own line, the program runs on after the cycle, and the
// status file lists every line with its own address and outcome.
#include <string>

#include "e2e/e2erun.h"
#include "e2e/nameserver.h"

namespace {

namespace fs = std::filesystem;

using E2eAwaited = te2erun;

std::string hostof(const tntppeer& peer)
{
    return peer.addresstext() + ":" + porttext(peer);
}

// The status file's line for a server line of host and port.
std::string serverline(const std::string& host, const tntppeer& peer, const std::string& outcome)
{
    return "server: host=" + host + " port=" + porttext(peer) + " address=" + peer.addresstext()
        + " outcome=" + outcome;
}

TEST_F(E2eAwaited, ADatagramBeforeTheReplyLeavesEachLineItsOwnReplyAndItsOwnName)
{
    tnameserver names(tnamemode::slow, 3);
    if (names.text.empty())
        GTEST_SKIP() << "no name server of the test's own here: the ctest entry ending in .TestNameServer arranges one";
    ASSERT_TRUE(names.serving()) << "cannot listen on " << names.text << "#53";
    tntppeer junky(0, 2, {{tpeerfault::junkfirst, "RATE", 1.5}});
    tntppeer named(0, 2);
    ASSERT_TRUE(junky.serving());
    ASSERT_TRUE(named.serving());
    writefile("valtorin.ini", "");
    writefile("servers.ini", "127.0.0.1 " + porttext(junky) + "\r\nvaltorin-slow.invalid " + porttext(named) + "\r\n");
    fs::path binary = folder / fs::path(VALTORIN_BINARY).filename();
    fs::copy_file(VALTORIN_BINARY, binary);
    const std::string resolvconf = "nameserver " + names.text + "\noptions timeout:30 attempts:1\n";
    std::string reason;
    if (!startwithloopbackresolver(binary.string(), {"--dry-run"}, folder.string(), child, reason, resolvconf))
        GTEST_SKIP() << reason;

    ASSERT_TRUE(waitforlog("-", 90)) << "the first cycle did not end";
    // Any answer left over from the cycle would have come by now.
    EXPECT_FALSE(waitchild(child, 5)) << "the program ended, with " << child.exitcode;
    const std::string status = readfile("valtorin_status.txt");
    killchild(child);
    EXPECT_NE(status.find(serverline("127.0.0.1", junky, "reply")), std::string::npos) << status;
    EXPECT_NE(status.find(serverline("valtorin-slow.invalid", named, "reply")), std::string::npos) << status;
    EXPECT_GE(names.queries("valtorin-slow"), 1);
    EXPECT_EQ(find("Received reply from the wrong IP or port").category, 11);
    EXPECT_EQ(count("Received reply from the wrong IP or port"), static_cast<int>(burstrequests));
    EXPECT_EQ(count("response host=" + hostof(junky) + " diff="), static_cast<int>(burstrequests));
    EXPECT_EQ(
        count("response host=valtorin-slow.invalid:" + porttext(named) + " diff="), static_cast<int>(burstrequests));
    expectinorder(messages(),
        {"Received reply from the wrong IP or port", "response host=" + hostof(junky),
            "resolve valtorin-slow.invalid 127.0.0.1", "response host=valtorin-slow.invalid:", "-"});
    EXPECT_EQ(count("timeout "), 0);
    EXPECT_EQ(count("Warning: unable to resolve "), 0);
}

TEST_F(E2eAwaited, TwoDatagramsAndNoReplyTimeTheLineOutAndTheProgramRunsOn)
{
    tntppeer junky(0, 2, {{tpeerfault::junktwice}}), good(0, 2, {}, "::1");
    ASSERT_TRUE(junky.serving());
    ASSERT_TRUE(good.serving());
    writefile("valtorin.ini", "");
    serveron({&junky, &good});
    start({"--dry-run"});
    ASSERT_TRUE(waitforlog("-", 90)) << "the first cycle did not end";
    EXPECT_FALSE(waitchild(child, 3)) << "the program ended, with " << child.exitcode;
    const std::string status = readfile("valtorin_status.txt");
    killchild(child);
    EXPECT_NE(status.find(serverline(junky.addresstext(), junky, "timeout")), std::string::npos) << status;
    EXPECT_NE(status.find(serverline(good.addresstext(), good, "reply")), std::string::npos) << status;
    EXPECT_EQ(count("Received reply from the wrong IP or port"), 2);
    EXPECT_EQ(count("timeout " + hostof(junky)), 1);
    EXPECT_EQ(count("timeout "), 1);
    EXPECT_EQ(count("response host=" + hostof(junky)), 0);
    expectinorder(messages(),
        {"Received reply from the wrong IP or port", "timeout " + hostof(junky), "response host=" + hostof(good), "-"});
}

} // namespace
