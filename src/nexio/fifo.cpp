// Page handling of the byte queue: pages are made on demand at the head of the
// list and freed as soon as they have been read; an emptied queue keeps none.
#include "nexio/fifo.h"

#include <algorithm>
#include <cstring>

namespace nexio {

// Queues bytes in a chain of fixed-size pages: append fills the newest page from tailpos, while
// peek and consume work on the oldest from headpos. A reader alternates the two, since peek
// removes nothing and stops at a page end. Consuming the whole size here frees every page left.
tfifo::~tfifo()
{
    consume(size);
}

void tfifo::append(const void* data, int32_t length)
{
    if (length <= 0)
        return;
    size += length;
    const char* source = static_cast<const char*>(data);
    while (length > 0) {
        // A full tailpos means there is no room or no page at all. Appending 3000 bytes to an
        // empty queue makes three pages, holding 1420, 1420 and 160 bytes.
        if (tailpos == fifopagesize) {
            auto* page = new tplinklist;
            page->block = new char[fifopagesize];
            if (oldest == nullptr)
                oldest = page;
            listinsert(newest, page);
            tailpos = 0;
        }
        const int32_t count = std::min(fifopagesize - tailpos, length);
        std::memcpy(static_cast<tplinklist*>(newest)->block + tailpos, source, count);
        tailpos += count;
        source += count;
        length -= count;
    }
}

int32_t tfifo::peek(const char*& data, int32_t most) const
{
    const int32_t n = std::min(most, size);
    if (n <= 0) {
        data = nullptr;
        return 0;
    }
    data = oldest->block + headpos;
    // With headpos 80, size 1500 and most 2864 this gives 1340; the other 160 bytes need a further
    // peek after consume.
    return std::min(n, fifopagesize - headpos);
}

void tfifo::consume(int32_t length)
{
    if (length < 1)
        return;
    length = std::min(length, size);
    size -= length;
    if (length == 0)
        return;
    while (length > 0) {
        const int32_t count = std::min(length, fifopagesize - headpos);
        headpos += count;
        length -= count;
        if (headpos == fifopagesize) {
            // The link must be read before freepage deletes the node.
            tplinklist* newer = static_cast<tplinklist*>(oldest->prev);
            freepage(oldest);
            oldest = newer;
            headpos = 0;
        }
    }
    if (size == 0) {
        if (newest != nullptr)
            freepage(static_cast<tplinklist*>(newest));
        oldest = nullptr;
        // Makes the next append start a new page.
        tailpos = fifopagesize;
        headpos = 0;
    }
}

void tfifo::freepage(tplinklist* page)
{
    delete[] page->block;
    listunlink(newest, page);
    delete page;
}

} // namespace nexio
