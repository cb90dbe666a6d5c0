// The server list: how servers.ini's lines become hosts and ports (comments,
// blank lines, separators, the ports taken and the lines refused with their
// numbers), the bounds of the list readers, and the bounded reply records of
// an entry.
#include "sync/servers.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "config/options.h"
#include "synctest.h"

namespace {

using ServerListTest = synctest;

struct linecase {
    const char* content;
    std::vector<tservername> expected;
};

TEST_F(ServerListTest, ReadsLinesIntoHostAndPort)
{
    const linecase cases[] = {
        {"  127.0.0.1  \r\n", {{"127.0.0.1", "123"}}},
        {"127.0.0.1 10123\r\n", {{"127.0.0.1", "10123"}}},
        {"127.0.0.1  123\r\n", {{"127.0.0.1", "123"}}},
        {"127.0.0.1\t\t65535", {{"127.0.0.1", "65535"}}},
        {"127.0.0.1 0123", {{"127.0.0.1", "123"}}},
        {"\t127.0.0.2\t\x01\r\n", {{"127.0.0.2", "123"}}},
        {"a\n\n   \r\n\t\nb 1\rc\n", {{"a", "123"}, {"b", "1"}, {"c", "123"}}},
        {"localhost\nlocalhost\n", {{"localhost", "123"}, {"localhost", "123"}}},
        {"", {}},
        {"  \r\n \t \r\n", {}},
    };
    for (const linecase& c : cases) {
        folder.write("servers.ini", c.content);
        readserverlist();
        EXPECT_EQ(serverlist.servernames, c.expected) << testing::PrintToString(std::string(c.content));
        EXPECT_TRUE(logmessages(folder, 6).empty()) << testing::PrintToString(std::string(c.content));
    }
}

TEST_F(ServerListTest, SkipsCommentsAndBlankLinesSilently)
{
    folder.write("servers.ini",
        "# servers of the site\r\n\r\n; the spare\r\n   # indented\r\n\t;\r\n127.0.0.1 10123\r\n#127.0.0.9\r\n"
        "127.0.0.2\r\n");
    readserverlist();
    EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.1", "10123"}, {"127.0.0.2", "123"}}));
    EXPECT_TRUE(loglines(folder).empty());
}

// A line ends at CR LF, a lone CR or a lone LF; the number counts each once.
TEST_F(ServerListTest, LogsALineWithMoreThanAHostAndAPortByItsNumber)
{
    folder.write("servers.ini", "127.0.0.1\r\n\r\n127.0.0.2 123 # the second\n127.0.0.3\r127.0.0.1\ttab 99\n");
    readserverlist();
    EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.1", "123"}, {"127.0.0.3", "123"}}));
    EXPECT_EQ(logmessages(folder, 6),
        (std::vector<std::string>{"servers.ini line 3 ignored: more than a host and a port",
            "servers.ini line 5 ignored: more than a host and a port"}));
}

// Leading zeros add nothing to a port, however many there are.
TEST_F(ServerListTest, TakesAPortWithAnyNumberOfLeadingZeros)
{
    const std::pair<std::string, const char*> cases[] = {{"1", "1"}, {"01", "1"}, {"00242", "242"}, {"024001", "24001"},
        {"0000000123", "123"}, {"065535", "65535"}, {std::string(200, '0') + "10123", "10123"}};
    for (const auto& [text, port] : cases) {
        restart();
        folder.write("servers.ini", "127.0.0.1 " + text + "\n");
        readserverlist();
        EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.1", port}})) << text;
        EXPECT_TRUE(logmessages(folder, 6).empty()) << text;
    }
}

TEST_F(ServerListTest, SkipsALineWhosePortIsNotANumberFrom1To65535)
{
    for (const char* port :
        {"0", "00000", "65536", "0065536", "99999", "123456789012345", "abc", "12a", "-1", "+5", "1.5", "0x7b"}) {
        restart();
        folder.write("servers.ini", std::string("127.0.0.9\n127.0.0.1 ") + port + "\n");
        readserverlist();
        EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.9", "123"}})) << port;
        EXPECT_EQ(logmessages(folder, 6),
            std::vector<std::string>{"servers.ini line 2 ignored: the port is not a number from 1 to 65535"})
            << port;
    }
}

// servers.ini as any editor saves it reads as valtorin.ini does: plain or
// UTF-8 with its byte-order mark, UTF-16 LE or BE with theirs, any line end.
TEST_F(ServerListTest, EveryEncodingAndLineEndGivesTheSameServers)
{
    const std::string lines[] = {"# the site's servers", "127.0.0.1 10123", "", "time.example.net", "::1 0123"};
    const std::vector<tservername> expected = {{"127.0.0.1", "10123"}, {"time.example.net", "123"}, {"::1", "123"}};
    for (const char* encoding : {"plain", "utf8", "utf16le", "utf16be"})
        for (const std::string end : {"\r\n", "\n", "\r"}) {
            std::string text;
            for (const std::string& line : lines)
                text += line + end;
            std::string bytes;
            if (encoding == std::string("plain"))
                bytes = text;
            else if (encoding == std::string("utf8"))
                bytes = "\xEF\xBB\xBF" + text;
            else {
                const bool little = encoding == std::string("utf16le");
                bytes = little ? "\xFF\xFE" : "\xFE\xFF";
                for (char c : text)
                    bytes += little ? std::string{c, '\0'} : std::string{'\0', c};
            }
            restart();
            folder.write("servers.ini", bytes);
            readserverlist();
            EXPECT_EQ(serverlist.servernames, expected) << encoding << " " << testing::PrintToString(end);
            EXPECT_TRUE(logmessages(folder, 6).empty()) << encoding << " " << testing::PrintToString(end);
        }
}

// Cut anywhere, inside a UTF-16 character or its mark too, the file still
// reads: its whole lines are the servers they name.
TEST_F(ServerListTest, AFileCutInsideACharacterStillReads)
{
    std::string bytes = "\xFF\xFE";
    for (char c : std::string("127.0.0.1 10123\r\n127.0.0.2\r\n"))
        bytes += std::string{c, '\0'};
    for (size_t length = 0; length <= bytes.size(); ++length) {
        restart();
        folder.write("servers.ini", bytes.substr(0, length));
        readserverlist();
        // The mark and a first whole character give a line.
        if (length < 4)
            continue;
        ASSERT_FALSE(serverlist.servernames.empty()) << length;
        EXPECT_EQ(serverlist.servernames[0].host.substr(0, 1), "1") << length;
        if (length >= 2 + 2 * 17) {
            EXPECT_EQ(serverlist.servernames[0], (tservername{"127.0.0.1", "10123"})) << length;
        }
    }
}

// A list of junk logs its first 20 lines and one that counts the rest, at
// every reading.
TEST_F(ServerListTest, OnlyTheFirstTwentyIgnoredLinesAreLogged)
{
    std::string text = "127.0.0.1\r\n";
    for (int i = 0; i < 25; ++i)
        text += "127.0.0.2 1 2\r\n";
    folder.write("servers.ini", text + "127.0.0.3\r\n");
    readserverlist();
    EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.1", "123"}, {"127.0.0.3", "123"}}));
    const std::vector<std::string> warnings = logmessages(folder, 6);
    ASSERT_EQ(warnings.size(), 21u);
    EXPECT_EQ(warnings[0], "servers.ini line 2 ignored: more than a host and a port");
    EXPECT_EQ(warnings[19], "servers.ini line 21 ignored: more than a host and a port");
    EXPECT_EQ(warnings[20], "servers.ini: 5 more warnings not logged");
}

// Only the first 4 MiB are read: a 3 GB file (sparse) gives the servers of
// its first part, and says so.
TEST_F(ServerListTest, AHugeFileIsReadOnlyToItsFirstFourMebibytes)
{
    folder.write("servers.ini", "127.0.0.1 10123\r\n");
    std::filesystem::resize_file(folder.path() / "servers.ini", uintmax_t{3} << 30);
    readserverlist();
    EXPECT_EQ(serverlist.servernames, (std::vector<tservername>{{"127.0.0.1", "10123"}}));
    EXPECT_EQ(logmessages(folder, 6),
        std::vector<std::string>{"servers.ini is longer than 4194304 bytes: only its first 4194304 are read"});
}

TEST_F(ServerListTest, MissingFileLeavesTheListEmpty)
{
    folder.write("servers.ini", "127.0.0.1\n");
    readserverlist();
    ASSERT_EQ(serverlist.servernames.size(), 1u);
    std::filesystem::remove("servers.ini");
    readserverlist();
    EXPECT_TRUE(serverlist.servernames.empty());
}

TEST_F(ServerListTest, GetsEntriesOnlyWithinTheLists)
{
    folder.write("servers.ini", "127.0.0.1\n127.0.0.2 1234\n");
    readserverlist();
    ASSERT_NE(getservername(1), nullptr);
    EXPECT_EQ(getservername(1)->port, "1234");
    EXPECT_EQ(getservername(2), nullptr);
    EXPECT_EQ(getservername(-1), nullptr);
    EXPECT_EQ(getserver(0), nullptr);
    serverlist.servers.emplace_back();
    EXPECT_EQ(getserver(0), &serverlist.servers[0]);
    EXPECT_EQ(getserver(1), nullptr);
}

TEST_F(ServerListTest, HostPortTextShowsOnlyAnotherPort)
{
    EXPECT_EQ(hostporttext("127.0.0.1", "123"), "127.0.0.1");
    EXPECT_EQ(hostporttext("127.0.0.1", "10123"), "127.0.0.1:10123");
    EXPECT_EQ(hostporttext("127.0.0.1", "0123"), "127.0.0.1:0123");
    EXPECT_EQ(hostporttext("127.0.0.1", " 123"), "127.0.0.1: 123");
}

TEST_F(ServerListTest, KeepsTheNewestRepliesUpToKeepReplies)
{
    options.KeepReplies = 3;
    tserver entry;
    for (int i = 1; i <= 5; ++i)
        entry.addreply(i, i / 10.0L, i / 100.0L);
    ASSERT_EQ(entry.replies.size(), 3u);
    EXPECT_EQ(entry.replies.front().time, 3);
    EXPECT_EQ(entry.replies.back().time, 5);
    EXPECT_EQ(entry.replies.back().lag, 0.5L);
    EXPECT_EQ(entry.replies.back().diff, 0.05L);
}

TEST_F(ServerListTest, KeepsAtLeastOneReply)
{
    for (int32_t keep : {0, -5}) {
        options.KeepReplies = keep;
        tserver entry;
        entry.addreply(1, 0, 0);
        entry.addreply(2, 0, 0);
        ASSERT_EQ(entry.replies.size(), 1u) << keep;
        EXPECT_EQ(entry.replies.back().time, 2) << keep;
    }
}

// Whether an entry has a new record, and which record is its newest, must be
// the same with a bounded list as with an unbounded one, whatever the order
// of recording and taking into account.
TEST_F(ServerListTest, BoundedListsDecideLikeUnboundedOnes)
{
    std::mt19937 steps(7);
    for (int32_t keep : {1, 2, 5}) {
        tserver bounded, unbounded;
        for (int step = 0; step < 400; ++step) {
            if (steps() % 3 != 0) {
                options.KeepReplies = keep;
                bounded.addreply(step, 0, step);
                options.KeepReplies = 1000000;
                unbounded.addreply(step, 0, step);
                ASSERT_LE(bounded.replies.size(), static_cast<size_t>(keep));
            } else {
                bool boundednew = static_cast<int32_t>(bounded.replies.size()) > bounded.usedcount;
                bool unboundednew = static_cast<int32_t>(unbounded.replies.size()) > unbounded.usedcount;
                ASSERT_EQ(boundednew, unboundednew) << keep << " " << step;
                if (boundednew) {
                    ASSERT_EQ(bounded.replies.back().diff, unbounded.replies.back().diff);
                }
                bounded.usedcount = static_cast<int32_t>(bounded.replies.size());
                unbounded.usedcount = static_cast<int32_t>(unbounded.replies.size());
            }
        }
    }
}

} // namespace
