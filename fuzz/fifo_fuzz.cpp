// Fuzzes the byte queue: a random sequence of appends, peeks and consumes,
// each checked against a plain string that holds the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzinput.h"
#include "nexio/fifo.h"

namespace {

// Lengths around the page size come up often: they are where pages are made
// and freed.
int32_t length(tfuzzinput& input)
{
    const uint8_t kind = input.byte();
    const int32_t small = input.byte();
    // The ranges are 0..255, a page less 128 up to a page plus 127, multiples of 64 up to 16320,
    // and -128..127, which brings in negative lengths: a byte of 0xFB gives -5.
    switch (kind % 4) {
    case 0:
        return small;
    case 1:
        return nexio::fifopagesize - 128 + small;
    case 2:
        return small * 64;
    default:
        return static_cast<int8_t>(small);
    }
}

void checkfront(const nexio::tfifo& fifo, const std::string& model, int32_t most)
{
    const char* front = nullptr;
    const int32_t n = fifo.peek(front, most);
    // A negative request counts as zero, so peek must then give nothing. A shorter piece than
    // expected passes, but an empty one does not.
    const int32_t expected = std::min<int64_t>(std::max(most, 0), static_cast<int64_t>(model.size()));
    fuzzcheck(n >= 0 && n <= expected, "peek gives at most what was asked and is queued");
    fuzzcheck(n > 0 || expected == 0, "peek gives something when something is queued and asked for");
    fuzzcheck((n == 0) == (front == nullptr), "peek points at data only when it gives some");
    if (n > 0)
        fuzzcheck(std::memcmp(front, model.data(), static_cast<size_t>(n)) == 0, "peek gives the front bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tfuzzinput input(data, size);
    nexio::tfifo fifo;
    std::string model;
    char next = 0;
    // Each step takes three bytes. If they run out midway the missing ones read as 0, so a last
    // lone byte of 1 is a peek of length 0.
    for (int step = 0; step < 256 && !input.rest().empty(); ++step) {
        const uint8_t operation = input.byte() % 3;
        const int32_t n = length(input);
        if (operation == 0) {
            std::string bytes;
            // The counter runs on across appends, so neighbouring bytes differ and misplaced ones
            // show. A negative n leaves bytes empty but still reaches append.
            for (int32_t i = 0; i < n; ++i)
                bytes += next++;
            fifo.append(bytes.data(), n);
            model += bytes;
        } else if (operation == 1) {
            checkfront(fifo, model, n);
        } else {
            fifo.consume(n);
            // Clamped because a negative n cast to size_t would erase the whole model; with 100
            // bytes queued, -5 erases none and 300 erases 100.
            model.erase(0, static_cast<size_t>(std::clamp<int32_t>(n, 0, static_cast<int32_t>(model.size()))));
        }
        fuzzcheck(fifo.size == static_cast<int32_t>(model.size()), "the queue holds as many bytes as the model");
        checkfront(fifo, model, 2 * nexio::fifopagesize);
    }
    return 0;
}
