// The machine's clock on POSIX. The tick counter and the performance counter
// both come from CLOCK_BOOTTIME, which keeps counting through a suspension as
// Windows' counters do; the system clock is CLOCK_REALTIME. There is no tick
// adjustment to report, so the smooth clock does not quantise tick readings.
// CLOCK_MONOTONIC, which stops during a suspension, beside CLOCK_BOOTTIME
// tells a sleep of the machine from a process that was merely held up.
// Scheduling is per thread here: the "priority class" carries the calling
// thread's policy and priority, and the thread-priority calls have nothing
// left to change.
#include "clock/platformclock.h"

#include <cerrno>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include "base/stampframe.h"
#include "base/systemerror.h"

namespace {

uint64_t nanoseconds(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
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

    bool tickadjustment(uint32_t&) override { return false; }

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
