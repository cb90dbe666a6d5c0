// The platform clock: every reading and setting of the machine's clocks that
// the program makes goes through one tplatformclock, so that the program can
// run on the real clock, on the dry-run clock (real counters, a simulated
// system clock that is never written to the machine) or, in tests, on a fully
// simulated clock. The active clock is chosen once at start.
#pragma once

#include <cstdint>
#include <string>

#include "base/timefloat.h"

// A calendar reading, laid out like a Windows SYSTEMTIME.
struct tclockfields {
    uint16_t year = 1601;
    uint16_t month = 1; // 1 to 12
    uint16_t dayofweek = 1; // 0 = Sunday
    uint16_t day = 1; // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// Priority values with the meanings (and numbers) of the Win32 constants.
inline constexpr uint32_t normalpriorityclass = 0x20;
inline constexpr uint32_t realtimepriorityclass = 0x100;
inline constexpr int32_t timecriticalpriority = 15;

// 100-ns units from 1601-01-01 (the FILETIME origin) to 1970-01-01.
inline constexpr uint64_t unixepochfiletime = 116444736000000000ULL;

class tplatformclock {
public:
    virtual ~tplatformclock() = default;

    // Milliseconds since the machine started, wrapping at 2^32.
    virtual uint32_t tickcount() = 0;
    // Counts per second of the performance counter; 0 if there is none.
    virtual uint64_t performancefrequency() = 0;
    // The performance counter.
    virtual uint64_t performancecounter() = 0;
    // The system clock in UTC fields, to the millisecond.
    virtual tclockfields systemtime() = 0;
    // The system clock in 100-ns units since 1601-01-01 UTC.
    virtual uint64_t systemfiletime() = 0;
    // Sets the system clock (100-ns units since 1601); false when the system
    // refused, with its reason in the system's words.
    virtual bool setsystemfiletime(uint64_t filetime, std::string& reason) = 0;
    // The period of the clock interrupt in 100-ns units, where the system
    // reports it.
    virtual bool tickadjustment(uint32_t& adjustment) = 0;
    // The local wall-clock time.
    virtual tclockfields localtime() = 0;
    // Process priority class; on POSIX the calling thread's policy and priority.
    virtual uint32_t getpriorityclass() = 0;
    // Sets what getpriorityclass returned, or realtimepriorityclass; false
    // when the system refused it or gave a lower class.
    virtual bool setpriorityclass(uint32_t priorityclass) = 0;
    // Thread priority within the class.
    virtual int32_t getthreadpriority() = 0;
    // Sets what getthreadpriority returned, or timecriticalpriority; false
    // when the system refused it.
    virtual bool setthreadpriority(int32_t priority) = 0;
    // Milliseconds since the machine started, counted with and without the
    // time it spent suspended; false where the system keeps no such pair.
    virtual bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) = 0;
};

// A system clock of its own, started at the real clock plus an offset: the
// counters and the local time are the real ones, settings move only this
// clock, and the priority calls change nothing on the machine. A refusing
// dry-run clock turns every setting down, as a system does to a program
// without the right to change the time.
class tdryrunclock final : public tplatformclock {
public:
    constexpr explicit tdryrunclock(timefloat offsetseconds = 0)
        : offset(static_cast<int64_t>(offsetseconds * 10000000 + (offsetseconds < 0 ? -0.5L : 0.5L)))
    {
    }

    // Seconds that this clock stands ahead of the real system clock.
    timefloat distancefromreal() const;

    // The text of a refused setting.
    static constexpr const char* refusaltext = "dry run: the clock refuses every setting";
    bool refusing = false;

    uint32_t tickcount() override;
    uint64_t performancefrequency() override;
    uint64_t performancecounter() override;
    tclockfields systemtime() override;
    uint64_t systemfiletime() override;
    bool setsystemfiletime(uint64_t filetime, std::string& reason) override;
    bool tickadjustment(uint32_t& adjustment) override;
    tclockfields localtime() override;
    uint32_t getpriorityclass() override;
    bool setpriorityclass(uint32_t priorityclass) override;
    int32_t getthreadpriority() override;
    bool setthreadpriority(int32_t priority) override;
    bool uptimes(int64_t& withsuspend, int64_t& withoutsuspend) override;

private:
    int64_t offset; // 100-ns units added to the real system clock
    uint32_t priorityclass = normalpriorityclass;
    int32_t threadpriority = 0;
};

// The machine's own clock. Only the program's real (not dry) run installs it.
tplatformclock& realplatformclock();

// The clock every reading goes through. Until setplatformclock is called it
// is a dry-run clock at offset 0, so that nothing sets the machine's clock
// unless the program chose the real clock on purpose.
tplatformclock& platformclock();

// Makes clock the active clock; it must outlive its use.
void setplatformclock(tplatformclock& clock);

// Calendar fields (UTC) of a count of 100-ns units since 1601.
tclockfields filetimetofields(uint64_t filetime);

// Whole days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t daysfrom1970(int32_t year, int32_t month, int32_t day);
