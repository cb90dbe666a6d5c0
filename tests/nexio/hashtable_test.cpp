// The descriptor hash tables: the bucket function's constants and the
// add, find and remove rules (newest entry first, exact keys, missing keys).
#include <gtest/gtest.h>

#include <memory>

#include "nexio/hashtable.h"

using namespace nexio;

// Pins the bucket numbers; EntryLivesInTheBucketOfItsKey relies on the one for "1".
TEST(HashTable, BucketsOfKnownKeys)
{
    EXPECT_EQ(hashkey("1"), 9617);
    EXPECT_EQ(hashkey("1234"), 13214);
    EXPECT_EQ(hashkey(""), 762);
}

// The table is an array with a list head for each bucket, large enough to be kept on the heap. Its
// entries are allocated by hashadd, so TearDown frees those a test left behind.
class HashTableTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (tlinklist*& head : *table) {
            while (head != nullptr) {
                tlinklist* node = head;
                // Unlinking moves head to the next entry, so it has to come before the delete.
                listunlink(head, node);
                delete node;
            }
        }
    }
    std::unique_ptr<thashtable> table = std::make_unique<thashtable>();
};

TEST_F(HashTableTest, FindReturnsValueOrZero)
{
    hashadd(*table, "1234", 77);
    EXPECT_EQ(hashfind(*table, "1234"), 77);
    // 0 means not found, so a stored 0 would look like a missing key. Shorter and longer keys do
    // not match.
    EXPECT_EQ(hashfind(*table, "123"), 0);
    EXPECT_EQ(hashfind(*table, "12345"), 0);
}

TEST_F(HashTableTest, EntryLivesInTheBucketOfItsKey)
{
    hashadd(*table, "1", 5);
    const auto* item = static_cast<const thashitem*>((*table)[9617]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->bucket, 9617);
    EXPECT_EQ(item->key, "1");
    EXPECT_EQ(item->value, 5);
}

// Entries with equal keys stack: each remove takes one away and uncovers the older value, 2 and
// then 1.
TEST_F(HashTableTest, SameKeyTwiceFindsTheNewerAndRemovesItFirst)
{
    hashadd(*table, "7", 1);
    hashadd(*table, "7", 2);
    EXPECT_EQ(hashfind(*table, "7"), 2);
    hashremove(*table, "7");
    EXPECT_EQ(hashfind(*table, "7"), 1);
    hashremove(*table, "7");
    EXPECT_EQ(hashfind(*table, "7"), 0);
}

TEST_F(HashTableTest, RemoveOfMissingKeyChangesNothing)
{
    hashadd(*table, "10", 3);
    hashremove(*table, "11");
    // "1" is only the beginning of the stored "10" and must not remove it.
    hashremove(*table, "1");
    EXPECT_EQ(hashfind(*table, "10"), 3);
}

TEST_F(HashTableTest, KeysAreComparedExactly)
{
    hashadd(*table, "a", 1);
    EXPECT_EQ(hashfind(*table, "A"), 0);
    hashremove(*table, "A");
    EXPECT_EQ(hashfind(*table, "a"), 1);
}
