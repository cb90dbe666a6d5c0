// The journal's copy of the log line: the priority each category gets, the
// prefixed text.
#include "config/journal.h"

#include <gtest/gtest.h>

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

} // namespace
