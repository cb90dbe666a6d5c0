// What the fuzz targets share: a reader that takes the fuzzer's bytes apart
// into small choices and texts, and the working folder every target that
// reads or writes files by bare name runs in.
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

// Makes a fresh temporary folder the current directory for the rest of the
// process, installs the simulated clock with every clock unit reset, and
// sets the options to their defaults (no valtorin.ini is there), so that
// the units log as the program does.
// Called from LLVMFuzzerInitialize: the corpus folders and the artifact
// prefix given to such a target must be absolute paths (fuzz/run gives them so).
void enterfuzzfolder();

// Writes content as the whole file name in the current directory.
void writefuzzfile(const char* name, std::string_view content);

// Closes valtorin.log and removes it, so that the next input starts with
// an empty log and the file never grows over a long run.
void clearfuzzlog();

// Stops the process with a message when a property does not hold, so that
// the fuzzer records the input.
void fuzzcheck(bool holds, const char* what);
