// Entropy sources on POSIX: the kernel's random bytes stand in for both the
// system random function and the GUID; the cursor has no equivalent and stays
// zero; the allocator's figures come from mallinfo2 and the program break.
#include "nexio/entropy.h"

#include <malloc.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace nexio {

namespace {

void put(uint8_t* record, int offset, const void* data, size_t length)
{
    std::memcpy(record + offset, data, length);
}

void put32(uint8_t* record, int offset, uint64_t value)
{
    uint32_t word = static_cast<uint32_t>(value);
    put(record, offset, &word, 4);
}

// Failures leave the bytes as they were: they are one source among several.
void kernelrandom(uint8_t* bytes)
{
    ssize_t got = getrandom(bytes, 16, GRND_NONBLOCK);
    (void)got;
}

uint64_t timestampcounter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

} // namespace

void readentropy(uint8_t* record)
{
    put32(record, 64, static_cast<uint64_t>(getpid()));
    put32(record, 68, static_cast<uint64_t>(gettid()));
    kernelrandom(record + 16);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t counter = int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
    put(record, 32, &counter, 8);
    uint64_t tsc = timestampcounter();
    put32(record, 40, tsc >> 32);
    put32(record, 44, tsc);
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t systemtime[2] = {now.tv_sec, now.tv_nsec};
    put(record, 48, systemtime, 16);
    std::memset(record + 72, 0, 8);
    struct mallinfo2 heap = mallinfo2();
    const size_t figures[11] = {heap.arena, heap.ordblks, heap.smblks, heap.hblks, heap.hblkhd, heap.usmblks,
        heap.fsmblks, heap.uordblks, heap.fordblks, heap.keepcost, reinterpret_cast<size_t>(sbrk(0))};
    for (int i = 0; i < 11; ++i)
        put32(record, 80 + 4 * i, figures[i]);
}

tsystemrandom lookupsystemrandom()
{
    return kernelrandom;
}

} // namespace nexio
