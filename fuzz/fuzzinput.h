// What every fuzz target shares: a reader that takes the fuzzer's bytes
// apart into small choices and texts, and the check of a property. The
// working folder of the targets that read or write files is in
// fuzzfolder.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The fuzzer's bytes read from the front; past the end every read gives 0 or
// an empty text, so a short input is still a whole case.
class tfuzzinput {
public:
    tfuzzinput(const uint8_t* data, size_t size)
        : data(data)
        , size(size)
    {
    }

    uint8_t byte() { return at < size ? data[at++] : 0; }

    // A text of up to `most` bytes, its length taken from the next byte.
    std::string text(size_t most)
    {
        size_t length = byte() % (most + 1);
        std::string result(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
        at += result.size();
        return result;
    }

    // Everything not read yet.
    std::string_view rest() const { return {reinterpret_cast<const char*>(data + at), size - at}; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

// Stops the process with a message when a property does not hold, so that
// the fuzzer records the input.
void fuzzcheck(bool holds, const char* what);
