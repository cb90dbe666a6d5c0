// The system sources of the random generator's entropy record, one
// implementation per platform (entropy_win32.cpp, entropy_posix.cpp). The
// record is 128 bytes; the generator hashes its first 120.
#pragma once

#include <cstdint>

namespace nexio {

// Fills bytes 16 to 123 of an entropy record: a fresh GUID or 16 random
// bytes, the performance counter, the time-stamp counter (high word first),
// the system time, process and thread ids, the cursor position and eleven
// 32-bit counters of the process's memory state.
void readentropy(uint8_t* record);

// Fills 16 bytes from the system's own random source.
using tsystemrandom = void (*)(uint8_t* bytes);

// Looks the system's random source up; nullptr when the system has none.
tsystemrandom lookupsystemrandom();

} // namespace nexio
