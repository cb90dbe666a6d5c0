// The paged byte queue behind the in-queue and out-queue of every
// asynchronous handle. Bytes live in 1420-byte pages on an intrusive list, so
// appending never moves queued bytes and the front can be handed to a write
// call as a pointer into a page.
#pragma once

#include <cstdint>

#include "nexio/linklist.h"

namespace nexio {

constexpr int32_t fifopagesize = 1420;

// A list node carrying one page.
struct tplinklist : tlinklist {
    char* block = nullptr;
};

class tfifo {
public:
    tfifo() = default;
    ~tfifo();
    tfifo(const tfifo&) = delete;
    tfifo& operator=(const tfifo&) = delete;

    // Adds length bytes at the end; a length of 0 or less adds nothing.
    void append(const void* data, int32_t length);
    // Sets data to the front and returns how many bytes follow it in one page,
    // at most most; returns 0 and sets data to none when nothing can be read.
    int32_t peek(const char*& data, int32_t most) const;
    // Removes up to length bytes from the front.
    void consume(int32_t length);

    tlinklist* newest = nullptr; // head of the page list: the end of the queue
    tplinklist* oldest = nullptr; // the front page; its prev is the next newer page
    int32_t tailpos = fifopagesize;
    int32_t headpos = 0;
    int32_t size = 0;

private:
    void freepage(tplinklist* page);
};

} // namespace nexio
