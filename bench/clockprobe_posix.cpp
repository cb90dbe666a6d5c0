// The clock probe's clocks on POSIX: CLOCK_MONOTONIC as the reference,
// CLOCK_REALTIME as the system clock, and the two clocks the platform clock
// reads for the tick counter and the performance counter.
#include "clockprobe.h"

#include <time.h>

namespace {

timefloat seconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<timefloat>(ts.tv_sec) + static_cast<timefloat>(ts.tv_nsec) / 1000000000;
}

std::string resolution(const char* name, clockid_t id)
{
    timespec ts{};
    clock_getres(id, &ts);
    return std::string(name) + " resolution " + std::to_string(ts.tv_nsec) + " ns";
}

} // namespace

std::vector<tprobeclock> probeclocks()
{
    return {
        {"CLOCK_MONOTONIC", [] { return seconds(CLOCK_MONOTONIC); }},
        {"CLOCK_REALTIME", [] { return seconds(CLOCK_REALTIME); }, true},
        {"CLOCK_MONOTONIC_RAW", [] { return seconds(CLOCK_MONOTONIC_RAW); }},
        {"CLOCK_BOOTTIME", [] { return seconds(CLOCK_BOOTTIME); }},
    };
}

std::vector<std::string> platformfacts()
{
    return {resolution("CLOCK_REALTIME", CLOCK_REALTIME), resolution("CLOCK_MONOTONIC", CLOCK_MONOTONIC)};
}
