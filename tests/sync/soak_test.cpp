// Ten thousand synchronisation cycles in virtual time against three peers:
// one that answers well, one that answers badly in a different way each
// cycle, and one that never answers. The reply lists stay at KeepReplies,
// the server list at one entry per address, the cycles follow each other
// within UpdateFrequency +-15 % once the clock is synchronised, and the log
// holds only the lines such a run should write.
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock/systemclock.h"
#include "clock/timesources.h"
#include "config/log.h"
#include "config/options.h"
#include "nexio/sockettest.h"
#include "nexio/wineventcore.h"
#include "ntp/ntppacket.h"
#include "support/logreader.h"
#include "sync/cycle.h"
#include "sync/replies.h"
#include "sync/selection.h"
#include "sync/servers.h"
#include "synctest.h"

namespace {

constexpr int cycles = 10000;
constexpr int32_t updatefrequency = 64;
constexpr int32_t keepreplies = 4;
// Our clock starts this far ahead of the peers' true time.
constexpr timefloat starterror = 0.25L;

const char* const goodpeer = "127.0.0.1";
const char* const badpeer = "127.0.0.2";
const char* const silentpeer = "127.0.0.3";

// The ways the bad peer answers, one per cycle in turn.
enum class tfault { wrongorigin, shortpacket, wrongport, alarm, kisscode, longlag, notransmit, wrongaddress, count };

// An exact timestamp of x: seconds and fraction, no random bits.
void puttimestamp(uint8_t* ts, timefloat x)
{
    const timefloat seconds = std::floor(x);
    const uint32_t words[2] = {floattouint32(seconds), floattouint32((x - seconds) * 4294967296.0L)};
    for (int w = 0; w < 2; ++w)
        for (int b = 0; b < 4; ++b)
            ts[w * 4 + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
}

class SoakTest : public synctest {
protected:
    void SetUp() override
    {
        synctest::SetUp();
        nexio::initeventcore();
        startsmoothclock();
        std::string lines;
        // The peers' ports stay taken, so that the requests to them reach no
        // one else; their datagrams are never read.
        for (const char* address : {goodpeer, badpeer, silentpeer}) {
            peers.push_back(std::make_unique<sockettest::tpeer>(address, nexio::sockdgram));
            ports[address] = sockettest::decimal(peers.back()->port());
            lines += std::string(address) + " " + ports[address] + "\r\n";
        }
        folder.write("servers.ini", lines);
        folder.write("valtorin.ini",
            "UpdateFrequency=" + std::to_string(updatefrequency) + "\r\nKeepReplies=" + std::to_string(keepreplies)
                + "\r\nTimeOut=2\r\n");
        readsettings();
        truthstart = gettimefloat() - starterror;
        bootstart = clock.boottime();
    }
    void TearDown() override
    {
        cycle.querysocket.reset();
        peers.clear();
        synctest::TearDown();
    }

    // The peers' time: the virtual time that has passed since the start,
    // from where our clock stood then less its error.
    timefloat truth() const { return truthstart + static_cast<timefloat>(clock.boottime() - bootstart) / 1e9L; }

    // The reply of a good peer to the pending request: the request takes
    // 2 ms to arrive, the peer 1 ms to answer, and the reply 2 ms to return.
    void goodreply(uint8_t* packet)
    {
        std::memset(packet, 0, 48);
        packet[0] = 0x1C; // LI 0, version 3, server
        packet[1] = 2;
        packet[3] = 0xEC;
        packet[12] = 192, packet[13] = 0, packet[14] = 2, packet[15] = 1;
        puttimestamp(packet + 16, truth() - 60);
        putwire(packet + 24, cycle.sentts);
        clock.advance(0.002L);
        puttimestamp(packet + 32, truth());
        clock.advance(0.001L);
        puttimestamp(packet + 40, truth());
        clock.advance(0.002L);
    }

    void answerwell()
    {
        uint8_t packet[48];
        goodreply(packet);
        handlereply(packet, 48, goodpeer, ports.at(goodpeer));
    }

    void answerbadly(tfault fault)
    {
        uint8_t packet[48];
        goodreply(packet);
        int32_t length = 48;
        std::string address = badpeer, port = ports.at(badpeer);
        switch (fault) {
        case tfault::wrongorigin:
            packet[31] ^= 1;
            break;
        case tfault::shortpacket:
            length = 47;
            break;
        case tfault::wrongport:
            port = "1";
            break;
        case tfault::alarm:
            packet[0] |= 0xC0;
            break;
        case tfault::kisscode:
            packet[1] = 0;
            std::memcpy(packet + 12, "RATE", 4);
            break;
        case tfault::longlag:
            puttimestamp(packet + 32, truth() + 0.8L);
            break;
        case tfault::notransmit:
            std::memset(packet + 40, 0, 8);
            break;
        case tfault::wrongaddress:
            address = "127.0.0.9";
            break;
        case tfault::count:
            break;
        }
        handlereply(packet, length, address, port);
    }

    // One second passes, the engine ticks, and the peer of a request sent in
    // this tick answers at once (or not at all).
    void tick(int round)
    {
        clock.advance(1);
        tickstart = schedulenow();
        const bool wasactive = cycle.cycleactive;
        synctick();
        if (!wasactive && cycle.cycleactive)
            ++started;
        if (!cycle.waitingreply || cycle.sentts == answered)
            return;
        answered = cycle.sentts;
        if (cycle.sentaddr == goodpeer)
            answerwell();
        else if (cycle.sentaddr == badpeer)
            answerbadly(static_cast<tfault>(round % static_cast<int>(tfault::count)));
    }

    std::vector<std::unique_ptr<sockettest::tpeer>> peers;
    std::map<std::string, std::string> ports;
    timefloat truthstart = 0;
    int64_t bootstart = 0;
    int started = 0;
    int64_t tickstart = 0; // schedulenow as the last tick began
    ntptimestamp answered = 0;
};

// The beginning of every line the run may write, as "category - message":
// the steps of the clock and their checks (the system clock moves in ticks
// of 15.625 ms, so a step is checked and corrected), the drift learnt, the
// lookups, the replies and their verdicts, the time-outs of the silent peer,
// the bad peer's wrong answers, and its time-outs after a datagram that was
// not its reply, and the cycles that skip it while its RATE kiss holds it.
// A bind that finds its random port taken by another program on this busy
// machine tries another, then one the system picks (category 0), so that
// however many ports other programs hold, every line is queried.
const char* const expectedlines[] = {
    "0 - test adjust1 ",
    "0 - test adjust2 ",
    "0 - test adjust3 ",
    "0 - correction ",
    "0 - bind on 0.0.0.0:",
    "1 - adjust ",
    "2 - debug: creating new server entry 127.0.0.",
    "2 - debug: reusing existing server entry 127.0.0.",
    "2 - info: response ignored, lag > maxlag",
    "2 - Rate limited earlier by 127.0.0.2, not trying for ",
    "4 - difference ",
    "5 - drift: ",
    "6 - timeout 127.0.0.2:",
    "6 - timeout 127.0.0.3:",
    "7 - resolve 127.0.0.",
    "8 - response host=127.0.0.",
    "8 - burst host=127.0.0.",
    "9 - response LI=",
    "11 - TS1 in received packet differs: ",
    "11 - Received reply from the wrong IP or port while waiting for a reply: ",
};

bool expected(const std::string& line)
{
    if (line == "2 - -")
        return true;
    for (const char* start : expectedlines)
        if (line.starts_with(start))
            return true;
    return false;
}

// The lines of a log that are not expected.
std::vector<std::string> unexpectedlines(const std::vector<std::string>& lines)
{
    std::vector<std::string> unexpected;
    for (const std::string& line : lines)
        if (!expected(line))
            unexpected.push_back(line);
    return unexpected;
}

// Once synchronised, every time the next cycle is scheduled (at a cycle's
// start, or anew from a step of the clock) it lies UpdateFrequency +-15 %
// ahead, and the cycle starts in the second it is due. The schedule was set
// somewhere in the tick, so it is bounded by the readings taken as the tick
// began and after it.
TEST_F(SoakTest, TenThousandCyclesKeepMemoryScheduleAndLogInBounds)
{
    int64_t scheduled = 0;
    int32_t shortest = INT32_MAX, longest = 0, latest = 0;
    std::map<std::string, int> unexpected;
    while (started < cycles) {
        const int before = started;
        tick(started);
        if (cycle.nextsync != scheduled && !serverstate.unsynchronised) {
            const int64_t after = schedulenow();
            if (started > before)
                latest = std::max<int32_t>(latest, static_cast<int32_t>(tickstart - scheduled));
            shortest = std::min(shortest, static_cast<int32_t>(cycle.nextsync - tickstart));
            longest = std::max(longest, static_cast<int32_t>(cycle.nextsync - after));
        }
        scheduled = cycle.nextsync;
        if (started == before)
            continue;
        ASSERT_EQ(serverlist.servernames.size(), 3u);
        ASSERT_LE(serverlist.servers.size(), 3u);
        for (const tserver& server : serverlist.servers)
            ASSERT_LE(server.replies.size(), static_cast<size_t>(keepreplies)) << server.addrtext;
        // The log is read and emptied every hundred cycles, so that it stays small.
        if (started % 100 == 0 || started == cycles) {
            for (const std::string& line : unexpectedlines(loglines(folder)))
                ++unexpected[line.substr(0, 60)];
            closelog();
            std::filesystem::remove(logfilename);
        }
    }
    EXPECT_FALSE(serverstate.unsynchronised);
    EXPECT_GE(shortest, updatefrequency * 85 / 100);
    EXPECT_LE(longest, (updatefrequency * 115 + 99) / 100);
    EXPECT_LE(latest, 1);
    EXPECT_NEAR(static_cast<double>(gettimefloat() - truth()), 0, 0.002);
    for (const auto& [line, count] : unexpected)
        ADD_FAILURE() << count << " x " << line;
}

} // namespace
