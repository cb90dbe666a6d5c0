// The replies to the client's requests: which datagrams are taken, how a
// reply is judged and logged, and what is read from its fields.
#include "sync/replies.h"

#include <cmath>
#include <cstring>

#include "base/numbertext.h"
#include "clock/systemclock.h"
#include "config/options.h"
#include "ntp/ntppacket.h"
#include "sync/cycle.h"
#include "sync/outcome.h"
#include "sync/selection.h"
#include "sync/servers.h"
#include "synctest.h"

namespace {

// An exact timestamp of x: seconds and fraction, no random bits.
ntptimestamp exacttimestamp(timefloat x)
{
    // The upper 32 bits hold the whole seconds and the lower 32 bits the fraction scaled by 2^32,
    // so 10.5 becomes 0x0000000A80000000.
    timefloat seconds = std::floor(x);
    // The seconds are widened to ntptimestamp before the shift, since shifting a 32-bit value by
    // 32 places is undefined. The shift binds tighter than the |, so no further brackets are
    // needed.
    return ntptimestamp{floattouint32(seconds)} << 32 | floattouint32((x - seconds) * 4294967296.0L);
}

// Fills the eight bytes from field on. The fixture uses it for the packet's timestamps at offsets
// 16, 32 and 40.
void puttimestamp(uint8_t* field, timefloat x)
{
    putwire(field, exacttimestamp(x));
}

// Copies as many bytes as the list holds, without a check against the packet's end, so the caller
// picks a list that fits the field: four bytes for a root field or the reference ID, eight for a
// timestamp. It is a free function so that the captureless lambdas in the case tables can call it.
void putbytes(uint8_t* field, std::initializer_list<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), field);
}

// A query to 127.0.0.1 is pending, and reply() answers it as a good server
// would: sent 0.3 s ago (T1), received 0.6 s later by the server's clock
// (T2) and answered 0.1 s after that (T3): lag 0.2 s, offset +0.5 s.
class ReplyTest : public synctest {
protected:
    // Builds the state that the tests then change in one or two places. The tests that loop over
    // cases call restart() first and count on getting this state back: in JudgesTheReply the case
    // after "no transmit time" must pass although the transmit field was zeroed just before. A
    // packet field that a new case changes therefore has to be filled here too.
    void SetUp() override
    {
        synctest::SetUp();
        tserver entry;
        entry.host = "127.0.0.1";
        entry.port = "123";
        entry.addrtext = "127.0.0.1";
        nexio::ipstrtobin("127.0.0.1", entry.address);
        serverlist.servers.push_back(entry);
        serverlist.serverindex = 0;
        // These two must agree with the entry above and with the source that reply() names by
        // default, or the good reply would be refused as coming from elsewhere.
        cycle.sentaddr = "127.0.0.1";
        cycle.sentport = "123";
        cycle.waitingreply = true;
        // The request and all timestamps of the packet are set relative to this one reading, so
        // the expected lag and offset do not depend on when the test runs.
        now = gettimefloat();
        // sentts is the value that the server echoes and that identifies the reply, while senttime
        // is the moment T1 from which lag and offset are computed. They agree here; one test moves
        // them apart.
        cycle.sentts = exacttimestamp(now - 0.3L);
        cycle.senttime = now - 0.3L;
        // Kept apart because a reply that is taken clears cycle.sentts. The refusal test compares
        // against this copy to show that the pending query is untouched.
        sent = cycle.sentts;

        packet[0] = 0x1C; // LI 0, version 3, server
        packet[1] = 2;
        packet[3] = 0xEC; // precision -20
        // Both root fields are signed numbers with 16 fraction bits: 0x00018000 / 65536 = 1.5 s of
        // delay, and 0x00008000 / 65536 = 0.5 s of dispersion below. The root distance is half the
        // delay plus the dispersion, here 0.75 + 0.5 = 1.25 s, which stays under the limit of 1.5
        // s.
        putbytes(packet + 4, {0x00, 0x01, 0x80, 0x00});
        putbytes(packet + 8, {0x00, 0x00, 0x80, 0x00});
        putbytes(packet + 12, {192, 0, 2, 1});
        // Any time but zero will do for the reference time, since a zero field is a reason to
        // refuse the reply.
        puttimestamp(packet + 16, now - 60);
        // The originate field has to repeat cycle.sentts bit for bit. A test that changes one must
        // change the other, unless it wants a refusal.
        putwire(packet + 24, cycle.sentts);
        puttimestamp(packet + 32, now + 0.3L);
        puttimestamp(packet + 40, now + 0.4L);
    }

    // The length is passed apart from the content, so a test can present a short datagram (47) or
    // a failed read (-1) while the packet itself stays good. No time of receipt is given here; a
    // test that needs an exact one calls handlereply directly with a fifth argument.
    void reply(int32_t length = 48, const std::string& srcaddr = "127.0.0.1", const std::string& srcport = "123")
    {
        handlereply(packet, length, srcaddr, srcport);
    }

    // Looks up the first entry afresh on each call, whatever serverindex says. This keeps it valid
    // after a push_back has moved the vector's elements, and lets tests with another current entry
    // check that the first one was left alone.
    tserver& entry() { return serverlist.servers[0]; }

    timefloat now = 0;
    ntptimestamp sent = 0;
    uint8_t packet[1024] = {};
};

TEST_F(ReplyTest, TakesAGoodReply)
{
    reply();
    EXPECT_FALSE(cycle.waitingreply);
    EXPECT_TRUE(entry().replied);
    EXPECT_FALSE(entry().rejected);
    EXPECT_FALSE(entry().denied);
    EXPECT_EQ(entry().stratum, 2);
    EXPECT_EQ(entry().rootdelay, 1.5L);
    EXPECT_EQ(entry().rootdispersion, 0.5L);
    ASSERT_EQ(entry().replies.size(), 1u);
    const treply& recorded = entry().replies.back();
    // With the receipt at about now, the lag is (T4 - T1) - (T3 - T2) = 0.3 - 0.1 = 0.2 s, and the
    // offset is (T3 - T4) + lag / 2 = 0.4 + 0.1 = 0.5 s.
    EXPECT_NEAR(static_cast<double>(recorded.lag), 0.2, 1e-5);
    EXPECT_NEAR(static_cast<double>(recorded.diff), 0.5, 1e-5);
    EXPECT_NEAR(static_cast<double>(recorded.time - now), 0, 0.05);
    // The expected line is built from the recorded values instead of from fixed text, because the
    // last decimals may vary within the tolerances above.
    EXPECT_EQ(logmessages(folder, 8),
        std::vector<std::string>{
            "response host=127.0.0.1 diff=" + signedtext(recorded.diff) + " lag=" + formatfixed(recorded.lag, 6)});
    EXPECT_EQ(signedtext(recorded.diff), "+" + formatfixed(recorded.diff, 6));
    EXPECT_EQ(logmessages(folder, 9),
        std::vector<std::string>{"response LI=0 Stratum=2 RootID=192.0.2.1 RootDelay=1.500000 "
                                 "RootDispersion=0.500000 Precision=-20"});
    EXPECT_TRUE(logmessages(folder, 11).empty());
    // The query is complete: nothing of it is pending any more.
    EXPECT_EQ(cycle.sentts, 0u);
    EXPECT_EQ(cycle.sentaddr, "");
    EXPECT_EQ(cycle.sentport, "");
}

// The offset is computed from the time the request left, not from the
// echoed timestamp, whose low bits are random: here they stand 15 us off.
TEST_F(ReplyTest, ComputesTheOffsetFromTheSendTimeNotTheEchoedField)
{
    // Only the echoed value moves; cycle.senttime stays at now - 0.3 s. Were T1 taken from the
    // echo, the lag would come out 15 us and the offset 7.5 us too small, far outside the
    // tolerance of 1e-9 s below.
    cycle.sentts = exacttimestamp(now - 0.3L + 0.000015L);
    // The packet must carry the changed timestamp too, or the reply would be refused before
    // anything is computed.
    putwire(packet + 24, cycle.sentts);
    puttimestamp(packet + 32, now + 0.3L);
    puttimestamp(packet + 40, now + 0.4L);
    // A given time of receipt takes the clock out of the calculation, which is what makes a
    // comparison to a nanosecond possible.
    const timefloat received = now + 0.0000004L;
    handlereply(packet, 48, "127.0.0.1", "123", received);
    ASSERT_EQ(entry().replies.size(), 1u);
    const timefloat t1 = now - 0.3L;
    // A timestamp field resolves 2^-32 s, about 0.23 ns. The expected T2 and T3 are cut to the
    // same steps before they are used.
    const timefloat t2 = std::ldexp(std::floor(std::ldexp(now + 0.3L, 32)), -32);
    const timefloat t3 = std::ldexp(std::floor(std::ldexp(now + 0.4L, 32)), -32);
    const timefloat lag = (received - t1) - (t3 - t2);
    EXPECT_NEAR(static_cast<double>(entry().replies[0].lag - lag), 0, 1e-9);
    // (T3 - T4) + lag / 2 is the usual offset ((T2 - T1) + (T3 - T4)) / 2 written another way.
    EXPECT_NEAR(static_cast<double>(entry().replies[0].diff - ((t3 - received) + lag / 2)), 0, 1e-9);
}

TEST_F(ReplyTest, NamesTheHostWithItsPort)
{
    // The entry, the pending request and the datagram's source must all name the new port,
    // otherwise the reply is refused. With port 123 the log line shows the address alone, as the
    // other tests expect.
    entry().port = "10123";
    cycle.sentport = "10123";
    reply(48, "127.0.0.1", "10123");
    ASSERT_EQ(logmessages(folder, 8).size(), 1u);
    // The first 35 characters end just after "diff=", so the measured values do not take part in
    // the comparison.
    EXPECT_EQ(logmessages(folder, 8)[0].substr(0, 35), "response host=127.0.0.1:10123 diff=");
}

TEST_F(ReplyTest, ReleasesTheQuerySocket)
{
    cycle.querysocket.reset();
    reply();
    EXPECT_EQ(cycle.querysocket, nullptr);
}

// One datagram that must be refused. The fields that are not the point of a case keep the values
// of the good reply, so that a single property causes the refusal.
struct refusedcase {
    const char* name;
    int32_t length;
    const char* srcaddr;
    const char* srcport;
    bool otherorigin;
    // SetUp makes one entry, so index 1 points past the end of the list and there is no current
    // server.
    int32_t serverindex;
    std::vector<std::string> category11;
};

// A refused datagram does not end the wait and changes neither the entry
// nor the pending query, so that a right reply that follows is still taken.
TEST_F(ReplyTest, RefusesDatagramsThatAreNotTheAwaitedReply)
{
    // "no source" also has an address that differs from the request's, yet expects no line under
    // category 11: a read that brought nothing is not reported as a reply from the wrong place. 47
    // bytes is one short of the 48-byte header.
    const refusedcase cases[] = {
        {"wrong port", 48, "127.0.0.1", "124", false, 0,
            {"Received reply from the wrong IP or port while waiting for a reply: sent to 127.0.0.1#123 received from "
             "127.0.0.1#124"}},
        {"wrong address", 48, "127.0.0.2", "123", false, 0,
            {"Received reply from the wrong IP or port while waiting for a reply: sent to 127.0.0.1#123 received from "
             "127.0.0.2#123"}},
        {"no source", -1, "", "0", false, 0, {}},
        {"47 bytes", 47, "127.0.0.1", "123", false, 0, {}},
        {"failed read", -1, "127.0.0.1", "123", false, 0, {}},
        {"other originate", 48, "127.0.0.1", "123", true, 0, {}},
        {"no entry", 48, "127.0.0.1", "123", false, 1, {}},
    };
    for (const refusedcase& c : cases) {
        restart();
        serverlist.serverindex = c.serverindex;
        if (c.otherorigin)
            putbytes(packet + 24, {1, 2, 3, 4, 5, 6, 7, 8});
        reply(c.length, c.srcaddr, c.srcport);
        EXPECT_TRUE(cycle.waitingreply) << c.name;
        EXPECT_FALSE(entry().replied) << c.name;
        EXPECT_TRUE(entry().replies.empty()) << c.name;
        EXPECT_EQ(cycle.sentts, sent) << c.name;
        EXPECT_EQ(cycle.sentaddr, "127.0.0.1") << c.name;
        // A differing originate timestamp does log a line, but its text quotes the sent timestamp,
        // which depends on the clock. ShowsBothOriginateTimestampsReadLittleEndian checks that
        // text with fixed values.
        if (!c.otherorigin) {
            EXPECT_EQ(logmessages(folder, 11), c.category11) << c.name;
        }
        EXPECT_TRUE(logmessages(folder, 8).empty()) << c.name;
    }
}

// The current entry is not the one the request went to (here one that
// refused service earlier, on another address or on another port of the
// same one): a late answer to the request must not make it valid.
TEST_F(ReplyTest, LeavesAServerThatWasSentNothingAlone)
{
    // Each round differs from the request's target in one part: port 123 goes with another
    // address, port 124 with the same address. A comparison of the address alone would pass the
    // first round and fail the second.
    for (const char* port : {"123", "124"}) {
        restart();
        tserver denied = entry();
        // The std::string makes this a comparison of the text; two const char* would be compared
        // as pointers.
        denied.host = port == std::string("123") ? "127.0.0.2" : "127.0.0.1";
        denied.addrtext = denied.host;
        denied.port = port;
        nexio::ipstrtobin(denied.host, denied.address);
        denied.denied = true;
        denied.rejected = true;
        serverlist.servers.push_back(denied);
        // The request's address, port and timestamp stay those of the first entry, and the
        // datagram matches them all. What must stop it is that the current entry is not the one
        // the request was sent to.
        serverlist.serverindex = 1;
        reply();
        EXPECT_FALSE(serverlist.servers[1].replied) << port;
        EXPECT_TRUE(serverlist.servers[1].rejected) << port;
        EXPECT_TRUE(serverlist.servers[1].replies.empty()) << port;
        EXPECT_TRUE(entry().replies.empty()) << port;
        EXPECT_TRUE(logmessages(folder, 8).empty()) << port;
    }
}

// Once the wait is over (a reply, a time-out, a denied server) nothing is
// awaited, and no datagram is taken for a reply.
TEST_F(ReplyTest, TakesNothingOnceTheWaitIsOver)
{
    // The second way of ending the wait is tried first: with just the flag cleared, the address,
    // port and timestamp still match the datagram, so the flag alone has to keep it out.
    for (bool forgotten : {false, true}) {
        restart();
        if (forgotten)
            forgetrequest();
        else
            cycle.waitingreply = false;
        reply();
        EXPECT_FALSE(entry().replied) << forgotten;
        EXPECT_TRUE(entry().replies.empty()) << forgotten;
        EXPECT_TRUE(logmessages(folder, 8).empty()) << forgotten;
        EXPECT_TRUE(logmessages(folder, 11).empty()) << forgotten;
    }
}

// Each half of a timestamp is shown as a 32-bit number with its bytes reversed: 01 02 03 04 on the
// wire appears as 04030201, and A0 B0 C0 D0 as D0C0B0A0.
TEST_F(ReplyTest, ShowsBothOriginateTimestampsReadLittleEndian)
{
    putbytes(packet + 24, {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0});
    // The bytes 10 20 30 40 0A 0B 0C 0D on the wire.
    cycle.sentts = 0x102030400A0B0C0Du;
    reply();
    EXPECT_EQ(logmessages(folder, 11),
        std::vector<std::string>{"TS1 in received packet differs: received 04030201.D0C0B0A0, sent 40302010.0D0C0B0A"});
    EXPECT_TRUE(entry().replies.empty());
}

// The packet's content is good all along; the first call fails on the port and the second on the
// length. The third can succeed only if neither has cleared the pending request.
TEST_F(ReplyTest, TakesARightReplyAfterAWrongOne)
{
    reply(48, "127.0.0.1", "124");
    reply(47);
    EXPECT_TRUE(cycle.waitingreply);
    reply();
    EXPECT_FALSE(cycle.waitingreply);
    EXPECT_TRUE(entry().replied);
    EXPECT_EQ(entry().replies.size(), 1u);
}

// One header and the verdict expected for it. rejected keeps the reply out of the mean, while
// denied is set in addition for the kiss codes by which a server refuses service.
struct judgedcase {
    const char* name;
    uint8_t byte0;
    uint8_t stratum;
    std::initializer_list<uint8_t> refid;
    bool zerotransmit;
    bool rejected;
    bool denied;
    const char* refidtext;
    const char* notused; // the reasons of the "not used: " line
};

// Unusable replies are recorded all the same; the flags keep them out of the mean.
TEST_F(ReplyTest, JudgesTheReply)
{
    const judgedcase cases[] = {
        {"good", 0x1C, 2, {192, 0, 2, 1}, false, false, false, "192.0.2.1", ""},
        {"alarm", 0xDC, 2, {192, 0, 2, 1}, false, true, false, "192.0.2.1", "alarm (leap indicator 3)"},
        {"leap second", 0x5C, 2, {192, 0, 2, 1}, false, false, false, "192.0.2.1", ""},
        {"no transmit time", 0x1C, 2, {192, 0, 2, 1}, true, true, false, "192.0.2.1", "no transmit time"},
        {"stratum 1", 0x1C, 1, {'G', 'P', 'S', 0}, false, false, false, "GPS", ""},
        {"rate", 0x1C, 0, {'R', 'A', 'T', 'E'}, false, true, false, "RATE", "kiss code RATE"},
        {"rate with the alarm", 0xDC, 0, {'R', 'A', 'T', 'E'}, false, true, false, "RATE",
            "alarm (leap indicator 3), kiss code RATE"},
        {"deny", 0x1C, 0, {'D', 'E', 'N', 'Y'}, false, true, true, "DENY", "kiss code DENY"},
        {"rstr", 0x1C, 0, {'R', 'S', 'T', 'R'}, false, true, true, "RSTR", "kiss code RSTR"},
        {"auth", 0x1C, 0, {'A', 'U', 'T', 'H'}, false, true, true, "AUTH", "kiss code AUTH"},
        {"cryp", 0x1C, 0, {'C', 'R', 'Y', 'P'}, false, true, true, "CRYP", "kiss code CRYP"},
        {"unprintable", 0x1C, 0, {'D', 1, 'E', 0x80}, false, true, false, "DE", "kiss code DE"},
        {"stratum 16", 0x1C, 16, {'D', 'E', 'N', 'Y'}, false, true, false, "68.69.78.89", "stratum 16 is not 1 to 15"},
    };
    for (const judgedcase& c : cases) {
        restart();
        packet[0] = c.byte0;
        packet[1] = c.stratum;
        putbytes(packet + 12, c.refid);
        if (c.zerotransmit)
            std::memset(packet + 40, 0, 8);
        reply();
        EXPECT_TRUE(entry().replied) << c.name;
        EXPECT_EQ(entry().rejected, c.rejected) << c.name;
        EXPECT_EQ(entry().denied, c.denied) << c.name;
        EXPECT_EQ(entry().stratum, c.stratum) << c.name;
        EXPECT_EQ(entry().replies.size(), 1u) << c.name;
        ASSERT_EQ(logmessages(folder, 9).size(), 1u) << c.name;
        std::string expected = "response LI=" + std::to_string(leapof(c.byte0))
            + " Stratum=" + std::to_string(c.stratum) + " RootID=" + c.refidtext + " RootDelay=";
        EXPECT_EQ(logmessages(folder, 9)[0].substr(0, expected.size()), expected) << c.name;
        // Without a transmit time the lag comes out huge as well, but means
        // nothing: the reply is refused for what it lacks, not for its lag.
        EXPECT_TRUE(logmessages(folder, 2).empty()) << c.name;
        // Every refusal has its line, with its reason.
        const std::vector<std::string> lines = logmessages(folder, 8);
        // The response line with diff and lag is logged for a refused reply as well, and the line
        // with the reasons follows it.
        ASSERT_EQ(lines.size(), c.rejected ? 2u : 1u) << c.name;
        if (c.rejected) {
            EXPECT_EQ(lines[1], std::string("response host=127.0.0.1 not used: ") + c.notused) << c.name;
        }
    }
}

struct headercase {
    const char* name;
    // Receives the good packet and spoils or varies it. As a plain function pointer it takes only
    // lambdas without captures, hence the packet as a parameter.
    void (*change)(uint8_t* packet);
    const char* reason; // nullptr: the reply is used
};

// Leaves the leap indicator at leapnone, so that a case about version or mode does not pick up the
// alarm as a second reason.
void setbyte0(uint8_t* p, int version, int mode)
{
    p[0] = makelivnmode(leapnone, version, mode);
}

// The checks RFC 4330 asks of a client: a reply that fails one is recorded,
// logged with the reason under category 8, and steps nothing.
TEST_F(ReplyTest, UsesOnlyRepliesThatPassTheHeaderChecks)
{
    // The cases stand on both sides of each limit: versions 0, 1, 4 and 5, strata 15 and 16, and a
    // root distance at and just below 1.5 s. The last case fails two checks and fixes the order in
    // which the reasons are joined.
    const headercase cases[] = {
        {"mode 4 version 3", [](uint8_t*) {}, nullptr},
        {"version 1", [](uint8_t* p) { setbyte0(p, 1, modeserver); }, nullptr},
        {"version 2", [](uint8_t* p) { setbyte0(p, 2, modeserver); }, nullptr},
        {"version 4", [](uint8_t* p) { setbyte0(p, 4, modeserver); }, nullptr},
        {"mode 1", [](uint8_t* p) { setbyte0(p, 3, 1); }, "mode 1 is not 4 (server)"},
        {"mode 3", [](uint8_t* p) { setbyte0(p, 3, 3); }, "mode 3 is not 4 (server)"},
        {"mode 5", [](uint8_t* p) { setbyte0(p, 3, 5); }, "mode 5 is not 4 (server)"},
        {"mode 0", [](uint8_t* p) { setbyte0(p, 3, 0); }, "mode 0 is not 4 (server)"},
        {"version 0", [](uint8_t* p) { setbyte0(p, 0, modeserver); }, "version 0 is not 1 to 4"},
        {"version 5", [](uint8_t* p) { setbyte0(p, 5, modeserver); }, "version 5 is not 1 to 4"},
        {"version 7", [](uint8_t* p) { setbyte0(p, 7, modeserver); }, "version 7 is not 1 to 4"},
        {"stratum 1", [](uint8_t* p) { p[1] = 1; }, nullptr},
        {"stratum 15", [](uint8_t* p) { p[1] = 15; }, nullptr},
        {"stratum 16", [](uint8_t* p) { p[1] = 16; }, "stratum 16 is not 1 to 15"},
        {"stratum 200", [](uint8_t* p) { p[1] = 200; }, "stratum 200 is not 1 to 15"},
        {"no reference time", [](uint8_t* p) { std::memset(p + 16, 0, 8); }, "no reference time"},
        {"root dispersion 100 s",
            [](uint8_t* p) {
                // 0x0064 in the upper half is 100 s. With the delay of 1.5 s from SetUp the
                // distance is 0.75 + 100 = 100.75 s.
                putbytes(p + 8, {0x00, 0x64, 0x00, 0x00});
            },
            "root distance 100.750000 s is not below 1.5 s"},
        {"root delay 100 s",
            [](uint8_t* p) {
                // The delay counts by half: 100 / 2 + 0.5 = 50.5 s.
                putbytes(p + 4, {0x00, 0x64, 0x00, 0x00});
            },
            "root distance 50.500000 s is not below 1.5 s"},
        {"root distance 1.5 s",
            [](uint8_t* p) {
                // 2 / 2 + 0.5 gives exactly 1.5 s, which is already refused: the limit itself is
                // outside the allowed range.
                putbytes(p + 4, {0x00, 0x02, 0x00, 0x00});
            },
            "root distance 1.500000 s is not below 1.5 s"},
        {"root distance just below 1.5 s",
            [](uint8_t* p) {
                putbytes(p + 4, {0x00, 0x02, 0x00, 0x00});
                // 0x7FFF / 65536 is about 0.499985, one step less than 0.5, which brings the
                // distance to about 1.499985 s.
                putbytes(p + 8, {0x00, 0x00, 0x7F, 0xFF});
            },
            nullptr},
        {"negative root dispersion",
            [](uint8_t* p) {
                // The smallest signed value, -32768 s. It needs a check of its own, since the
                // distance computed from it, 0.75 - 32768, would lie far below the limit and pass.
                putbytes(p + 8, {0x80, 0x00, 0x00, 0x00});
            },
            "root dispersion -32768.000000 s is negative"},
        {"mode and stratum", [](uint8_t* p) { setbyte0(p, 3, 3), p[1] = 16; },
            "mode 3 is not 4 (server), stratum 16 is not 1 to 15"},
    };
    for (const headercase& c : cases) {
        restart();
        // Sets up the query report that is read as queries[0] below, and nameindex ties the reply
        // to it. Both must come after restart() and before reply().
        beginqueries({tservername{"127.0.0.1", "123"}});
        serverlist.nameindex = 0;
        c.change(packet);
        reply();
        EXPECT_TRUE(entry().replied) << c.name;
        EXPECT_EQ(entry().replies.size(), 1u) << c.name;
        EXPECT_EQ(entry().rejected, c.reason != nullptr) << c.name;
        const std::vector<std::string> lines = logmessages(folder, 8);
        ASSERT_EQ(lines.size(), c.reason ? 2u : 1u) << c.name;
        EXPECT_TRUE(lines[0].starts_with("response host=127.0.0.1 diff=")) << c.name;
        const tqueryreport& report = syncoutcome.queries[0];
        if (c.reason) {
            EXPECT_EQ(lines[1], std::string("response host=127.0.0.1 not used: ") + c.reason) << c.name;
            EXPECT_EQ(report.outcome, tqueryoutcome::refused) << c.name;
            EXPECT_EQ(report.reason, c.reason) << c.name;
        } else {
            EXPECT_EQ(report.outcome, tqueryoutcome::reply) << c.name;
        }
        // Follows the verdict through to its effect. The list holds a single server, so a refused
        // reply leaves nothing to evaluate: no line under category 1, and the state is
        // unsynchronised.
        evaluatecycle();
        EXPECT_EQ(logmessages(folder, 1).empty(), c.reason != nullptr) << c.name;
        EXPECT_EQ(serverstate.unsynchronised, c.reason != nullptr) << c.name;
    }
}

// A kiss-o'-death leaves its reference time and root fields empty; it is
// judged by its code alone.
TEST_F(ReplyTest, AKissIsJudgedByItsCodeAlone)
{
    beginqueries({tservername{"127.0.0.1", "123"}});
    serverlist.nameindex = 0;
    packet[1] = 0;
    putbytes(packet + 12, {'R', 'A', 'T', 'E'});
    // Eight bytes from offset 4 cover both the root delay and the root dispersion; the next call
    // clears the reference time. In an ordinary reply the zero reference time, like the stratum of
    // 0, would be a reason of its own. The exact text expected below shows that neither is added
    // to the kiss code.
    std::memset(packet + 4, 0, 8);
    std::memset(packet + 16, 0, 8);
    reply();
    EXPECT_TRUE(entry().rejected);
    const std::vector<std::string> lines = logmessages(folder, 8);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "response host=127.0.0.1 not used: kiss code RATE");
    EXPECT_EQ(syncoutcome.queries[0].reason, "kiss code RATE");
}

TEST_F(ReplyTest, IgnoresALagOverMaxLag)
{
    // Half of the reply's lag of 0.2 s. The measurement is still recorded, and the rejected flag
    // is what keeps it from being used.
    options.MaxLag = 0.1L;
    reply();
    EXPECT_EQ(logmessages(folder, 2), std::vector<std::string>{"info: response ignored, lag > maxlag"});
    EXPECT_TRUE(entry().rejected);
    EXPECT_TRUE(entry().replied);
    EXPECT_EQ(entry().replies.size(), 1u);
}

TEST_F(ReplyTest, AcceptsALagWithinMaxLagAndANegativeLag)
{
    // Leaves 0.1 ms above the nominal lag of 0.2 s.
    options.MaxLag = 0.2001L;
    reply();
    EXPECT_FALSE(entry().rejected);

    restart();
    // (T4 - T1) - (T3 - T2) is now 0.3 - 1.0. A negative lag is below any positive limit and is no
    // reason to refuse the reply.
    puttimestamp(packet + 40, now + 1.3L); // the server took 1 s: lag -0.7 s
    reply();
    EXPECT_FALSE(entry().rejected);
    ASSERT_EQ(entry().replies.size(), 1u);
    EXPECT_NEAR(static_cast<double>(entry().replies.back().lag), -0.7, 1e-5);
    EXPECT_TRUE(logmessages(folder, 2).empty());
}

TEST_F(ReplyTest, ReadsRootDelayAndDispersionAsSigned)
{
    // 0xFFFF8000 is -32768 as a signed 32-bit number, and divided by 65536 it gives -0.5 s. Read
    // as unsigned it would be almost 65536 s.
    putbytes(packet + 4, {0xFF, 0xFF, 0x80, 0x00});
    putbytes(packet + 8, {0x80, 0x00, 0x00, 0x00});
    // The largest signed byte, 127. The precision is signed as well: SetUp's 0xEC is 236 - 256 =
    // -20.
    packet[3] = 0x7F;
    reply();
    EXPECT_EQ(entry().rootdelay, -0.5L);
    EXPECT_EQ(entry().rootdispersion, -32768.0L);
    ASSERT_EQ(logmessages(folder, 9).size(), 1u);
    EXPECT_EQ(logmessages(folder, 9)[0],
        "response LI=0 Stratum=2 RootID=192.0.2.1 RootDelay=-0.500000 "
        "RootDispersion=-32768.000000 Precision=127");
}

TEST(SignedText, ShowsTheSignOfPositiveNumbers)
{
    // Zero gets no sign, not even negative zero, which ordinary formatting would show as
    // -0.000000. Two values check the rounding to six decimals: 0.0000004 is dropped, while
    // 0.0000005001 rounds up to 0.000001.
    const std::pair<timefloat, const char*> cases[] = {
        {0, "0.000000"},
        {-0.0L, "0.000000"},
        {0.5L, "+0.500000"},
        {-0.25L, "-0.250000"},
        {0.015L, "+0.015000"},
        {-2.5L, "-2.500000"},
        {12345.0000004L, "+12345.000000"},
        {0.0000005001L, "+0.000001"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(signedtext(value), text) << static_cast<double>(value);
}

} // namespace

namespace {

// A change to the good packet and the report expected for it. The name becomes part of the test's
// name, where GoogleTest accepts only letters, digits and underscores; this is why it has no
// spaces, unlike the names in the tables above.
struct toutcomecase {
    const char* name;
    void (*change)(uint8_t* packet);
    tqueryoutcome outcome;
    std::string reason;
};

// Adds a parameter to the fixture. Each case runs as a test of its own with a fresh SetUp, so no
// restart() is needed.
class ReplyOutcomes : public ReplyTest, public ::testing::WithParamInterface<toutcomecase> { };

// The query's report of the line says whether the reply was taken, and why not.
TEST_P(ReplyOutcomes, TheLinesReportSaysWhyAReplyWasNotTaken)
{
    beginqueries({tservername{"127.0.0.1", "123"}});
    serverlist.nameindex = 0;
    GetParam().change(packet);
    reply();
    const tqueryreport& report = syncoutcome.queries[0];
    EXPECT_EQ(report.outcome, GetParam().outcome);
    EXPECT_EQ(report.reason, GetParam().reason);
    // The offset and lag are reported for a refused reply too, so these three checks hold for each
    // case whatever its outcome.
    EXPECT_TRUE(report.measured);
    EXPECT_NEAR(static_cast<double>(report.offset), 0.5, 1e-5);
    EXPECT_NEAR(static_cast<double>(report.lag), 0.2, 1e-5);
}

// p[0] |= 0xC0 sets both leap bits and keeps version and mode: 0x1C becomes 0xDC. In the last case
// 0x7F and 0x01 are control characters and are dropped from the kiss code, which leaves XY.
INSTANTIATE_TEST_SUITE_P(Replies, ReplyOutcomes,
    ::testing::Values(toutcomecase{"taken", [](uint8_t*) {}, tqueryoutcome::reply, ""},
        toutcomecase{"alarm", [](uint8_t* p) { p[0] |= 0xC0; }, tqueryoutcome::refused, "alarm (leap indicator 3)"},
        toutcomecase{"kiss",
            [](uint8_t* p) {
                p[1] = 0;
                putbytes(p + 12, {'R', 'A', 'T', 'E'});
            },
            tqueryoutcome::refused, "kiss code RATE"},
        toutcomecase{"kissofrawbytes",
            [](uint8_t* p) {
                p[1] = 0;
                putbytes(p + 12, {'X', 0x7F, 0x01, 'Y'});
            },
            tqueryoutcome::refused, "kiss code XY"}),
    [](const auto& info) { return std::string(info.param.name); });

// The report words this reason differently from the log, where IgnoresALagOverMaxLag expects "lag
// > maxlag" under category 2. A change to one text does not carry over to the other.
TEST_F(ReplyTest, ALagAboveMaxLagIsTheReasonOfTheRefusal)
{
    beginqueries({tservername{"127.0.0.1", "123"}});
    serverlist.nameindex = 0;
    options.MaxLag = 0.1L;
    reply();
    EXPECT_EQ(syncoutcome.queries[0].outcome, tqueryoutcome::refused);
    EXPECT_EQ(syncoutcome.queries[0].reason, "lag above MaxLag");
}

TEST_F(ReplyTest, TheRootIdOfAStratumOneServerKeepsOnlyPrintableCharacters)
{
    packet[1] = 1;
    // 127 and 1 are both control characters, so nothing remains of the ID and RootID= is followed
    // directly by the space. From stratum 2 on the same bytes would be shown as numbers.
    putbytes(packet + 12, {127, 127, 1, 1});
    reply();
    ASSERT_EQ(logmessages(folder, 9).size(), 1u);
    EXPECT_NE(logmessages(folder, 9)[0].find("Stratum=1 RootID= RootDelay="), std::string::npos)
        << logmessages(folder, 9)[0];
}

} // namespace
