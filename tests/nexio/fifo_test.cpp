// The paged byte queue: page boundaries, partial reads, and the freeing of
// pages as they are read.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "nexio/fifo.h"

using nexio::tfifo;

// Counts up from 0 and wraps every 256 bytes. Page starts still differ: byte 1420 has the value
// 140 modulo 256, byte 0 has 0.
static std::vector<char> bytes(int count)
{
    std::vector<char> data(count);
    std::iota(data.begin(), data.end(), char(0));
    return data;
}

// Walks from the newest page along next, towards the older ones.
static int pages(const tfifo& queue)
{
    int count = 0;
    for (const nexio::tlinklist* node = queue.newest; node != nullptr; node = node->next)
        ++count;
    return count;
}

TEST(Fifo, NonPositiveAppendChangesNothing)
{
    tfifo queue;
    const char byte = 1;
    queue.append(&byte, 0);
    queue.append(&byte, -5);
    EXPECT_EQ(queue.size, 0);
    // 1420 is a full page, so an empty queue counts as having no room and the first byte appended
    // makes a page.
    EXPECT_EQ(queue.tailpos, 1420);
    EXPECT_EQ(queue.newest, nullptr);
}

// 3000 bytes fill two pages of 1420 and put 160 into a third. A peek for 2864 still gives 1420, as
// it stops at the end of the oldest page.
TEST(Fifo, ThreeThousandBytesMakeThreePages)
{
    tfifo queue;
    const auto data = bytes(3000);
    queue.append(data.data(), 3000);
    EXPECT_EQ(pages(queue), 3);
    EXPECT_EQ(queue.tailpos, 160);
    const char* front = nullptr;
    EXPECT_EQ(queue.peek(front, 2864), 1420);
    EXPECT_EQ(front[0], data[0]);
    queue.consume(1420);
    EXPECT_EQ(pages(queue), 2);
    EXPECT_EQ(queue.peek(front, 2864), 1420);
    EXPECT_EQ(front[0], data[1420]);
    EXPECT_EQ(queue.size, 1580);
}

TEST(Fifo, FullPageThenOneByteStartsASecondPage)
{
    tfifo queue;
    const auto data = bytes(1421);
    queue.append(data.data(), 1420);
    EXPECT_EQ(pages(queue), 1);
    // A page filled exactly gets no successor until another byte arrives.
    EXPECT_EQ(queue.tailpos, 1420);
    queue.append(data.data() + 1420, 1);
    EXPECT_EQ(pages(queue), 2);
    EXPECT_EQ(queue.tailpos, 1);
    EXPECT_EQ(queue.size, 1421);
}

TEST(Fifo, PartialConsumeLeavesTheRest)
{
    tfifo queue;
    const auto data = bytes(10);
    queue.append(data.data(), 10);
    queue.consume(4);
    const char* front = nullptr;
    EXPECT_EQ(queue.peek(front, 100), 6);
    EXPECT_EQ(front[0], data[4]);
}

// The count is cut to what is there. Afterwards the positions are those of a new queue, so the
// next append starts at the beginning of a fresh page.
TEST(Fifo, ConsumingMoreThanSizeEmptiesAndFreesEveryPage)
{
    tfifo queue;
    const auto data = bytes(3000);
    queue.append(data.data(), 3000);
    queue.consume(5000);
    EXPECT_EQ(queue.size, 0);
    EXPECT_EQ(queue.newest, nullptr);
    EXPECT_EQ(queue.oldest, nullptr);
    EXPECT_EQ(queue.tailpos, 1420);
    EXPECT_EQ(queue.headpos, 0);
    queue.append(data.data(), 5);
    EXPECT_EQ(pages(queue), 1);
    const char* front = nullptr;
    EXPECT_EQ(queue.peek(front, 100), 5);
    EXPECT_EQ(front, queue.oldest->block);
}

TEST(Fifo, PeekOnEmptyQueueGivesNothing)
{
    tfifo queue;
    // Any non-null pointer will do; peek must overwrite it with null.
    const char* front = reinterpret_cast<const char*>(&queue);
    EXPECT_EQ(queue.peek(front, 100), 0);
    EXPECT_EQ(front, nullptr);
}

TEST(Fifo, NonPositiveConsumeChangesNothing)
{
    tfifo queue;
    const auto data = bytes(10);
    queue.append(data.data(), 10);
    queue.consume(0);
    queue.consume(-3);
    EXPECT_EQ(queue.size, 10);
    EXPECT_EQ(queue.headpos, 0);
}

TEST(Fifo, ReadingInPiecesNeverCrossesAPage)
{
    tfifo queue;
    const auto data = bytes(3000);
    queue.append(data.data(), 3000);
    std::vector<char> read;
    const char* front = nullptr;
    // The pieces are 1000, 420, 1000, 420 and 160 bytes. Consuming exactly what peek gave moves on
    // to the next page, and the 0 from the empty queue ends the loop.
    while (const int32_t count = queue.peek(front, 1000)) {
        EXPECT_LE(count, 1000);
        read.insert(read.end(), front, front + count);
        queue.consume(count);
    }
    EXPECT_EQ(read, data);
    EXPECT_EQ(queue.newest, nullptr);
}
