// The journal's copy of the log line: the priority each category gets, the
// prefixed text, and a journal that stops reading: lines it cannot take at
// once are dropped, never waited for, and counted in one line once it
// reads again; a line it took in part is finished before the next.
#include "config/journal.h"
#include "config/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The two categories tried past 11, 12 and 31, both get priority 6, like the ordinary ones.
TEST(Journal, TheCategoryDecidesThePriority)
{
    const struct {
        int32_t category;
        int priority;
    } table[] = {{0, 7}, {1, 6}, {2, 6}, {3, 6}, {4, 6}, {5, 6}, {6, 3}, {7, 7}, {8, 7}, {9, 7}, {10, 7}, {11, 4},
        {12, 6}, {31, 6}};
    for (const auto& row : table)
        EXPECT_EQ(journalpriority(row.category), row.priority) << row.category;
}

TEST(Journal, TheLineKeepsItsTextBehindThePrefixWithOneLineEnd)
{
    // Category 6 has priority 3 in the table above, hence the prefix <3>; the carriage return is
    // dropped and one newline stays.
    EXPECT_EQ(journaltext(6, "100 Jan 1 00:01:40 1970 6 - timeout 127.0.0.1:123\r\n"),
        "<3>100 Jan 1 00:01:40 1970 6 - timeout 127.0.0.1:123\n");
    EXPECT_EQ(journaltext(3, "100 Jan 1 00:01:40 1970 3 - starting"), "<6>100 Jan 1 00:01:40 1970 3 - starting\n");
    // Empty text still gives a complete line.
    EXPECT_EQ(journaltext(11, ""), "<4>\n");
}

// A journal of the test's own: it takes at most room bytes of each write
// (room 0: it is full) and keeps what it took.
struct tfakejournal {
    std::string taken;
    size_t room = std::string::npos;
};

tfakejournal fakejournal;

class JournalStall : public ::testing::Test {
protected:
    JournalStall()
    {
        fakejournal = tfakejournal{};
        journalstate = tjournalstate{};
        journalstate.checked = true;
        journalstate.journal = true;
        options.JournalFlags = -1;
        journalwriter = [](std::string_view text) {
            const size_t count = std::min(text.size(), fakejournal.room);
            fakejournal.taken.append(text.substr(0, count));
            return count;
        };
    }
    ~JournalStall() override
    {
        journalwriter = systemjournalwrite;
        journalstate = tjournalstate{};
        options = toptions{};
    }
};

TEST_F(JournalStall, LinesAJournalCannotTakeAreCountedInOneLineOnceItReadsAgain)
{
    journalline(3, "1 starting");
    fakejournal.room = 0;
    for (int i = 0; i < 3; ++i)
        journalline(10, "2 incoming 127.0.0.1");
    EXPECT_EQ(journalstate.lost, 3);
    fakejournal.room = std::string::npos;
    journalline(6, "3 timeout");
    journalline(3, "4 stopping");
    EXPECT_EQ(fakejournal.taken, "<6>1 starting\n" + journallosttext(3) + "<3>3 timeout\n<6>4 stopping\n");
    EXPECT_EQ(journallosttext(3),
        "<4>valtorin: 3 log lines were not copied to the journal while it was not reading; valtorin.log holds them\n");
}

// A journal that takes part of a line and then stalls: the rest comes
// first when it reads again, so that no two lines run together.
TEST_F(JournalStall, ALineTakenInPartIsFinishedBeforeTheNext)
{
    fakejournal.room = 5;
    journalline(3, "1 starting");
    fakejournal.room = 0;
    journalline(3, "2 lost");
    fakejournal.room = std::string::npos;
    journalline(3, "3 stopping");
    EXPECT_EQ(fakejournal.taken, "<6>1 starting\n" + journallosttext(1) + "<6>3 stopping\n");
    EXPECT_TRUE(journalstate.pending.empty());
    EXPECT_EQ(journalstate.lost, 0);
}

} // namespace
