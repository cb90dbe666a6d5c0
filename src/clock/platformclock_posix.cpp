// The machine's clock on POSIX. The tick counter and the performance counter
// both come from CLOCK_BOOTTIME, which keeps counting through a suspension as
// Windows' counters do; the system clock is CLOCK_REALTIME. There is no tick
// adjustment to report, so the smooth clock does not quantise tick readings;
// both clocks read to the nanosecond, so the smooth clock takes the direct
// road, and a setting takes the full value.
// CLOCK_MONOTONIC, which stops during a suspension, beside CLOCK_BOOTTIME
// tells a sleep of the machine from a process that was merely held up.
// The rate correction is the kernel's (adjtimex): its frequency, and beyond
// the frequency's +-500 ppm the length of a tick; the monotonic and boot-time
// clocks run at the corrected rate as well, so the smooth clock follows it.
// Scheduling is per thread here: the "priority class" carries the calling
// thread's policy and priority, and the thread-priority calls have nothing
// left to change.
#include "clock/platformclock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <pthread.h>
#include <sched.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#include "base/stampframe.h"
#include "base/systemerror.h"

namespace {

uint64_t nanoseconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

// The kernel's frequency is in units of 2^-16 ppm, at most 500 ppm.
constexpr timefloat scaledppm = 65536.0L * 1000000;
constexpr timefloat maxkernelfrequency = 0.0005L;

// Microseconds of a tick at the nominal rate.
long nominaltick()
{
    const long hz = sysconf(_SC_CLK_TCK);
    return 1000000 / (hz > 0 ? hz : 100);
}

class tposixclock final : public tplatformclock {
public:
    uint32_t tickcount() override { return static_cast<uint32_t>(nanoseconds(CLOCK_BOOTTIME) / 1000000); }

    uint64_t performancefrequency() override { return 1000000000; }

    uint64_t performancecounter() override { return nanoseconds(CLOCK_BOOTTIME); }

    tclockfields systemtime() override { return filetimetofields(systemfiletime()); }

    uint64_t systemfiletime() override { return nanoseconds(CLOCK_REALTIME) / 100 + unixepochfiletime; }

    bool setsystemfiletime(uint64_t filetime, std::string& reason) override
    {
        uint64_t units = filetime - unixepochfiletime;
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(units / 10000000);
        ts.tv_nsec = static_cast<long>(units % 10000000 * 100);
        const int64_t before = static_cast<int64_t>(nanoseconds(CLOCK_REALTIME));
        if (clock_settime(CLOCK_REALTIME, &ts) == 0) {
            // Datagrams that wait in their sockets were stamped in the old frame.
            notewallstep(
                static_cast<int64_t>(nanoseconds(CLOCK_MONOTONIC)), static_cast<int64_t>(units) * 100 - before);
            return true;
        }
        reason = systemerrortext(errno);
        return false;
    }

    // ADJ_SETOFFSET moves the clock within the kernel, from its own reading;
    // a kernel without it says EINVAL, and the absolute setting takes over.
    bool shiftsystemfiletime(int64_t units, std::string& reason) override
    {
        const int64_t ns = units * 100;
        timex tx{};
        tx.modes = ADJ_SETOFFSET | ADJ_NANO;
        tx.time.tv_sec = static_cast<time_t>(ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000));
        tx.time.tv_usec = static_cast<suseconds_t>(ns - static_cast<int64_t>(tx.time.tv_sec) * 1000000000);
        if (adjtimex(&tx) >= 0) {
            notewallstep(static_cast<int64_t>(nanoseconds(CLOCK_MONOTONIC)), ns);
            return true;
        }
        if (errno == EINVAL)
            reason.clear();
        else
            reason = systemerrortext(errno);
        return false;
    }

    // The system clock reads to the nanosecond already, and CLOCK_BOOTTIME
    // is the time since start with suspensions.
    bool precisesystemfiletime(uint64_t& filetime) override
    {
        filetime = systemfiletime();
        return true;
    }

    bool preciseinterrupttime(uint64_t& units) override
    {
        units = nanoseconds(CLOCK_BOOTTIME) / 100;
        return true;
    }

    // clock_settime takes the full value, so nothing is left to slew.
    bool timeadjustment(ttimeadjustment&) override { return false; }

    bool settimeadjustment(const ttimeadjustment&, std::string& reason) override
    {
        reason = "no clock adjustment on this system";
        return false;
    }

    uint64_t settingunits() override { return 1; }

    tclockfields localtime() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);
        tclockfields f;
        f.year = static_cast<uint16_t>(local.tm_year + 1900);
        f.month = static_cast<uint16_t>(local.tm_mon + 1);
        f.dayofweek = static_cast<uint16_t>(local.tm_wday);
        f.day = static_cast<uint16_t>(local.tm_mday);
        f.hour = static_cast<uint16_t>(local.tm_hour);
        f.minute = static_cast<uint16_t>(local.tm_min);
        f.second = static_cast<uint16_t>(local.tm_sec);
        f.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
        return f;
    }

    // The policy in the high bits, the priority within it in the low 8.
    uint32_t getpriorityclass() override
    {
        int policy = SCHED_OTHER;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        return static_cast<uint32_t>(policy) << 8 | static_cast<uint32_t>(param.sched_priority & 0xFF);
    }

    // Real time means SCHED_FIFO at its lowest priority: above every
    // ordinary thread, below every real-time one of the system.
    bool setpriorityclass(uint32_t priorityclass) override
    {
        int policy = SCHED_FIFO;
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        if (priorityclass != realtimepriorityclass) {
            policy = static_cast<int>(priorityclass >> 8);
            param.sched_priority = static_cast<int>(priorityclass & 0xFF);
        }
        return pthread_setschedparam(pthread_self(), policy, &param) == 0;
    }

    int32_t getthreadpriority() override { return 0; }

    bool setthreadpriority(int32_t) override { return true; }

    bool frequency(timefloat& rate) override
    {
        timex tx{};
        if (adjtimex(&tx) < 0)
            return false;
        const long nominal = nominaltick();
        rate = static_cast<timefloat>(tx.freq) / scaledppm
            + static_cast<timefloat>(tx.tick - nominal) / static_cast<timefloat>(nominal);
        return true;
    }

    // Within +-500 ppm the tick stays nominal, so that other tools read the
    // rate where they expect it; beyond, whole ticks take the rest.
    bool setfrequency(timefloat rate, std::string& reason) override
    {
        const long nominal = nominaltick();
        timex tx{};
        tx.modes = ADJ_FREQUENCY | ADJ_TICK;
        tx.tick = nominal;
        if (rate > maxkernelfrequency || rate < -maxkernelfrequency)
            tx.tick = nominal + static_cast<long>(std::nearbyint(rate * static_cast<timefloat>(nominal)));
        const timefloat rest = rate - static_cast<timefloat>(tx.tick - nominal) / static_cast<timefloat>(nominal);
        tx.freq = static_cast<long>(std::nearbyint(rest * scaledppm));
        if (adjtimex(&tx) >= 0)
            return true;
        reason = systemerrortext(errno);
        return false;
    }

    timefloat frequencyresolution() override { return 1 / scaledppm; }

    timefloat followedfrequency() override
    {
        timefloat rate = 0;
        return frequency(rate) ? rate : 0;
    }

    // Synchronised: STA_UNSYNC cleared, and the error bounds the kernel
    // reports (and grows by itself) set; read back, so that only a status
    // the kernel took counts.
    bool setsyncstatus(bool synchronised, timefloat maxerror, timefloat esterror) override
    {
        timex tx{};
        if (adjtimex(&tx) < 0)
            return false;
        const int status = synchronised ? tx.status & ~STA_UNSYNC : tx.status | STA_UNSYNC;
        tx = timex{};
        tx.modes = ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR;
        tx.status = status;
        tx.maxerror = static_cast<long>(std::min<timefloat>(maxerror * 1000000, 16000000));
        tx.esterror = static_cast<long>(std::min<timefloat>(esterror * 1000000, 16000000));
        if (adjtimex(&tx) < 0)
            return false;
        tx = timex{};
        return adjtimex(&tx) >= 0 && ((tx.status & STA_UNSYNC) == 0) == synchronised;
    }

    // CLOCK_MONOTONIC stops while the machine sleeps; CLOCK_BOOTTIME does not.
    bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) override
    {
        withsuspend = static_cast<int64_t>(nanoseconds(CLOCK_BOOTTIME) / 1000000);
        withoutsuspend = static_cast<int64_t>(nanoseconds(CLOCK_MONOTONIC) / 1000000);
        return true;
    }
};

constinit tposixclock realclock;

} // namespace

tplatformclock& realplatformclock()
{
    return realclock;
}
