// The intrusive list node: head handling, unlinking from any position, and
// the refusal of a second insertion.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "nexio/linklist.h"

using nexio::listinsert;
using nexio::listunlink;
using nexio::tlinklist;

// Builds short lists from nodes on the stack and checks the head pointer and the neighbours' links
// after the steps. Nodes carry their own links, so the caller owns them and a list is no more than
// pointers between them.
TEST(LinkList, InsertPutsTheNodeAtHead)
{
    tlinklist* head = nullptr;
    tlinklist a, b;
    listinsert(head, &a);
    listinsert(head, &b);
    EXPECT_EQ(head, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.prev, &b);
    EXPECT_EQ(b.prev, nullptr);
}

TEST(LinkList, UnlinkJoinsNeighboursAndClearsLinks)
{
    tlinklist* head = nullptr;
    tlinklist a, b, c;
    listinsert(head, &a);
    listinsert(head, &b);
    listinsert(head, &c); // c b a
    // The three unlinks cover the middle, the head and the last remaining node, each of which
    // changes a different set of pointers.
    listunlink(head, &b);
    EXPECT_EQ(head, &c);
    EXPECT_EQ(c.next, &a);
    EXPECT_EQ(a.prev, &c);
    EXPECT_EQ(b.next, nullptr);
    EXPECT_EQ(b.prev, nullptr);
    listunlink(head, &c);
    EXPECT_EQ(head, &a);
    EXPECT_EQ(a.prev, nullptr);
    listunlink(head, &a);
    EXPECT_EQ(head, nullptr);
}

TEST(LinkList, DoubleInsertionRaisesAndLeavesTheListUnchanged)
{
    tlinklist* head = nullptr;
    tlinklist a, b;
    listinsert(head, &a);
    listinsert(head, &b);
    // One node is the tail with no next, the other the head with no prev, so a check of only one
    // link would miss one of them.
    for (tlinklist* node : {&a, &b}) {
        try {
            listinsert(head, node);
            FAIL() << "second insertion accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "linklist double insertion detected");
        }
    }
    EXPECT_EQ(head, &b);
    EXPECT_EQ(b.next, &a);
    EXPECT_EQ(a.prev, &b);
    EXPECT_EQ(a.next, nullptr);
}

TEST(LinkList, UnlinkedNodeMayBeInsertedAgain)
{
    tlinklist* head = nullptr;
    tlinklist a;
    listinsert(head, &a);
    listunlink(head, &a);
    EXPECT_NO_THROW(listinsert(head, &a));
    EXPECT_EQ(head, &a);
}
