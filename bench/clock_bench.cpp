// The cost of the program's clock readings between measurements, as a ratio
// to one raw read of the platform's clock (the performance counter). Runs on
// a dry-run clock at offset 0: real readings, nothing set, no priority change.
// Each cost is the fastest of many short bursts, so the bursts in which the
// smooth clock measured its rate or offset (a wait for a clock edge) drop out.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "clock/platformclock.h"
#include "clock/systemclock.h"
#include "clock/timesources.h"

namespace {

constexpr int bursts = 200;
constexpr int callsperburst = 20000;

volatile long double sink;

template <typename tread>
double nanosecondspercall(tread read)
{
    double best = 1e30;
    for (int burst = 0; burst < bursts; ++burst) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < callsperburst; ++i)
            sink = read();
        std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / callsperburst);
    }
    return best;
}

} // namespace

int main()
{
    tdryrunclock clock;
    setplatformclock(clock);
    timesourcesstate.calibrationoffset = 0;
    precisetimefloat();
    systemclockstate.initialcalibrationoffset = timesourcesstate.calibrationoffset;

    double raw = nanosecondspercall([] { return static_cast<long double>(realplatformclock().performancecounter()); });
    double gettime = nanosecondspercall([] { return gettimefloat(); });
    double precise = nanosecondspercall([] { return precisetimefloat(); });
    std::printf("raw platform clock read: %8.1f ns\n", raw);
    std::printf("gettimefloat:            %8.1f ns  %5.2fx\n", gettime, gettime / raw);
    std::printf("precisetimefloat:        %8.1f ns  %5.2fx\n", precise, precise / raw);
    return 0;
}
