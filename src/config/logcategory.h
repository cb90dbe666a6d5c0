// The log's categories, by what they hold. Every line of valtorin.log is
// written under one of them; LogFlags and JournalFlags select them by these
// numbers, so the numbers are part of the settings and never change.
#pragma once

#include <cstdint>

namespace logcat {
inline constexpr int32_t detail = 0; // details of clock stepping and socket retries
inline constexpr int32_t step = 1; // a clock adjustment made
inline constexpr int32_t cycle = 2; // notices and warnings of the synchronisation cycle
inline constexpr int32_t startstop = 3; // start and stop
inline constexpr int32_t offset = 4; // offset decisions
inline constexpr int32_t drift = 5; // drift learning
inline constexpr int32_t failure = 6; // failures
inline constexpr int32_t resolve = 7; // name resolution results
inline constexpr int32_t reply = 8; // one line per accepted reply
inline constexpr int32_t header = 9; // header fields of a reply
inline constexpr int32_t incoming = 10; // requests received by the time server
inline constexpr int32_t anomaly = 11; // protocol anomalies and time-server failures
} // namespace logcat
